// Stand-ins, one line each, for operations whose units are not written yet; each is replaced
// by its real unit and then removed from here (docs/ARCHITECTURE.md lists what is left).
#include "nmeaparser.h"
#include "qvtimagelist.h"
#include "qvtsignals.h"
#include "resource.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"

namespace {
void* idleThread() { while (!ZelSleepUs(10000)) {} return nullptr; }
IMUState stubIMU;
} // namespace

// incident light polling
void PollI2c() {}
// background processing and previews
// language resources
char* GetResource(ResourceHandle h) { switch (h) { case RES_EXTRACT_INDEX_STATUS: return (char*)"Extracting Index images in file %s"; case RES_IDLE_STATUS: return (char*)"Nothing To Do."; case RES_NO_EXTRACT_SPACE: return (char*)"Out of Disk Space!"; case RES_FLATTEN_RESPONSE_STATUS: return (char*)"Making Color Planes for %s"; default: return nullptr; } }
// web link
BOOL InitSharedMemory() { return FALSE; }
void ClearAll() {}
void checkSharedMemory() {}
IndexMessage* GetIndexMsgBuff() { return nullptr; }
void doClear() { SendToFifoIn(QVTKEY_ERASE, TRUE); }
void clearImage(S16 n) { if (TheRoot.FileTotalCount > 0 && n <= TheRoot.FileTotalCount) QVTListDeleteByIndex(n, TRUE); }
// status reports
void sendInfoString() {}
// GPS
BOOL InitGPSPort() { return FALSE; }
void* USBListener(void*) { return idleThread(); }
GPSValues* GetGPS() { static GPSValues gps{}; return &gps; }
GPSValues* GetGpsPrevious() { static GPSValues previous{}; return &previous; }
U32 EquirectangularDistance(GPSValues*, GPSValues*) { return 0; }
float NmeaToDegrees(float v) { unsigned d = (unsigned)(v / 100); return d + (v - 100.0f * d) / 60.0f; }
float DegreesToNmea(float x) { int t = (int)x; return 100.0f * t + (x - t) * 60.0f; }
// autopilot link
void parseMAVLink() {}
void SaveAutoPilotData(U16 size, char*) { static U8 block[1152]; XmodemReceive(block, size < 1151 ? (int)size : 1151); }
// inertial unit
void IMUInit() {}
IMUState* GetIMU() { return &stubIMU; }
