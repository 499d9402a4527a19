// Stand-ins, one line each, for operations whose units are not written yet; each is replaced
// by its real unit and then removed from here (docs/ARCHITECTURE.md lists what is left).
#include "nmeaparser.h"
#include "qvtsignals.h"
#include "zelfuncs.h"
#include "zelio.h"
#include "zelplatform.h"

namespace {
void* idleThread() { while (!ZelSleepUs(10000)) {} return nullptr; }
IMUState stubIMU;
} // namespace

// incident light polling
void PollI2c() {}
// background processing and previews
// serial console
void InitTermios(int) {}
void ResetTermios() {}
// GPS
BOOL InitGPSPort() { return FALSE; }
void* USBListener(void*) { return idleThread(); }
GPSValues* GetGPS() { static GPSValues gps{}; return &gps; }
GPSValues* GetGpsPrevious() { static GPSValues previous{}; return &previous; }
BOOL GPSHasLatLong() { return FALSE; }
U32 EquirectangularDistance(GPSValues*, GPSValues*) { return 0; }
float NmeaToDegrees(float v) { unsigned d = (unsigned)(v / 100); return d + (v - 100.0f * d) / 60.0f; }
float DegreesToNmea(float x) { int t = (int)x; return 100.0f * t + (x - t) * 60.0f; }
// autopilot link
void parseMAVLink() {}
// inertial unit
void IMUInit() {}
IMUState* GetIMU() { return &stubIMU; }
U8 IMUIsCalibrating() { return 0; }
