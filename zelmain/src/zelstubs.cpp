// Stand-ins, one line each, for operations whose units are not written yet; each is replaced
// by its real unit and then removed from here (docs/ARCHITECTURE.md lists what is left).
#include "imager.h"
#include "nmeaparser.h"
#include "pinoir.h"
#include "resource.h"
#include "zelfuncs.h"
#include "zelio.h"
#include "zelplatform.h"

namespace {
void* idleThread() { while (!ZelSleepUs(10000)) {} return nullptr; }
IMUState stubIMU;
} // namespace

// camera control
BOOL QVTImagerStillInit() { return TRUE; }
BOOL QVTImagerLiveViewInit(ViewType) { return TRUE; }
BOOL StartStillStream(BOOL) { return TRUE; }
void QVTImagerDoStillCapture() {}
void StopCameraStreams() {}
void* CamCtlThread(void*) { return idleThread(); }
BOOL FilePicBusy() { return FALSE; }
ImagerInfo* QVTImagerGetInfo() { static ImagerInfo info = {820, 616, 30.0f, 3280, 2464, 3280, 2464, BG_BAYER, IMAGER_FULL_SIZE_8_BIT, 10, 8, 65535, 500, {500, 500, 500, 500}, {}}; return &info; }
// incident light polling
void PollI2c() {}
// background processing and previews
void* BackgroundProcs(void*) { return idleThread(); }
void SetNewBgStatus(const char*) {}
void MakeJpegPreview(char*, int, void*) {}
// language resources
char* GetResource(ResourceHandle h) { return h == RES_IDLE_STATUS ? (char*)"Nothing To Do." : nullptr; }
// web link
BOOL InitSharedMemory() { return FALSE; }
void ClearAll() {}
IndexMessage* GetIndexMsgBuff() { return nullptr; }
// serial console
void InitTermios(int) {}
void ResetTermios() {}
void* DecodeQVTSerial(void*) { return idleThread(); }
// capture triggers
BOOL NotInContinuousCapture() { return TRUE; }
// GPS
BOOL InitGPSPort() { return FALSE; }
void* USBListener(void*) { return idleThread(); }
GPSValues* GetGPS() { static GPSValues gps; return &gps; }
float NmeaToDegrees(float v) { unsigned d = (unsigned)(v / 100); return d + (v - 100.0f * d) / 60.0f; }
float DegreesToNmea(float x) { int t = (int)x; return 100.0f * t + (x - t) * 60.0f; }
// inertial unit
void IMUInit() {}
IMUState* GetIMU() { return &stubIMU; }
