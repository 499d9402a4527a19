// Stand-ins, one line each, for operations whose units are not written yet; each is replaced
// by its real unit and then removed from here (docs/ARCHITECTURE.md lists what is left).
#include "imager.h"
#include "pinoir.h"
#include "qvtimagelist.h"
#include "resource.h"
#include "zelfuncs.h"
#include "zelio.h"
#include "zelplatform.h"

namespace {
void* idleThread() { while (!ZelSleepUs(10000)) {} return nullptr; }
IMUState stubIMU;
} // namespace

// image store list
BOOL QVTListInit() { return TRUE; }
QVTImageNode* QVTListAddNode(const char*) { return nullptr; }
QVTImageNode* QVTListDeleteNode(QVTImageNode*, BOOL) { return nullptr; }
void QVTListDelete(BOOL) {}
int QVTListSort(sortStyle) { return 0; }
QVTImageNode* QVTListGetNodeByIndex(int) { return nullptr; }
// space accounting
void calculatePicSpace() {}
unsigned int SysGetFreeDiskSpace() { return 0; }
// event log
void InitLogFile() {}
void startLogging() {}
// control files
void checkFileUpdates() {}
void saveControlFiles() {}
void restoreControlFiles() {}
// camera control
BOOL QVTImagerStillInit() { return TRUE; }
BOOL QVTImagerLiveViewInit(ViewType) { return TRUE; }
void QVTImagerDoStillCapture() {}
void StopCameraStreams() {}
void* CamCtlThread(void*) { return idleThread(); }
BOOL FilePicBusy() { return FALSE; }
ImagerInfo* QVTImagerGetInfo() { static ImagerInfo info = {820, 616, 30.0f, 3280, 2464, 3280, 2464, BG_BAYER, IMAGER_FULL_SIZE_8_BIT, 10, 8, 65535, 500, {500, 500, 500, 500}, {}}; return &info; }
// I2C bus and clock
int RTCInit() { return -1; }
U32 RTCGetClock() { return 0; }
void RTCSetClock(U32) {}
// GPIO lines, switches and LEDs
void InitGpio() {}
void ReleaseGpio() {}
void SetReady(BOOL) {}
void* PollGpio(void*) { return idleThread(); }
// incident light polling
void PollI2c() {}
// background processing and previews
void* BackgroundProcs(void*) { return idleThread(); }
void SetNewBgStatus(const char*) {}
int GetIndexTiffSize() { return 0; }
void MakeJpegPreview(char*, int, void*) {}
// language resources
char* GetResource(ResourceHandle h) { return h == RES_IDLE_STATUS ? (char*)"Nothing To Do." : nullptr; }
// web link
BOOL InitSharedMemory() { return FALSE; }
void ClearAll() {}
// serial console
void InitTermios(int) {}
void ResetTermios() {}
void* DecodeQVTSerial(void*) { return idleThread(); }
// capture triggers
BOOL NotInContinuousCapture() { return TRUE; }
// GPS
BOOL InitGPSPort() { return FALSE; }
void* USBListener(void*) { return idleThread(); }
// inertial unit
void IMUInit() {}
IMUState* GetIMU() { return &stubIMU; }
