// The data disk: mount test, stopping and restarting the threads that use it, and the clock.
#include "qvtdebug.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

BOOL diskIsMounted(const char* mString) {
    FILE* f = fopen(ZelPath(MOUNTS_FILE).c_str(), "r");
    if (!f) return FALSE;
    char line[512];
    BOOL found = FALSE;
    while (!found && fgets(line, sizeof(line), f)) {
        char device[256];
        if (sscanf(line, "%255s", device) == 1 && strcmp(device, mString) == 0) found = TRUE;
    }
    fclose(f);
    return found;
}

namespace {

void stopThread(pthread_t thread, int& iret) {
    if (iret != 0) return;
    ZelThreadStop(thread);
    iret = -1;
}

} // namespace

void endDiskThreads(BOOL shutdown) {
    if (!diskIsMounted(FATDISK)) return;
    stopThread(qvtsignal, iret1);
    if (shutdown) {
        stopThread(camStream, iret5);
        stopThread(gpioScan, iret4);
        ReleaseGpio();
    }
    stopThread(bgTasks, iret3);
    stopThread(usbGPS, iret2);
    usleep(20000);
}

void startDiskThreads() {
    iret1 = ZelThreadCreate(&qvtsignal, DecodeQVTSerial, (void*)"QVTSignals 1", "QVTSignals 1");
    if (InitGPSPort()) iret2 = ZelThreadCreate(&usbGPS, USBListener, (void*)"QVTUsbGPS 2", "QVTUsbGPS 2");
    InitGpio();
    if (iret4 != 0) iret4 = ZelThreadCreate(&gpioScan, PollGpio, (void*)"QVTPolling 4", "QVTPolling 4");
    if (QVTCamGetSettings()->m_alignPlanes > 0 && iret3 != 0)
        iret3 = ZelThreadCreate(&bgTasks, BackgroundProcs, (void*)"QVTAlign 3", "QVTAlign 3");
}

void SetSysClock(unsigned int ticks) {
    int rtc = RTCInit();
    time_t t = (time_t)ticks;
    char text[64] = "";
    ctime_r(&t, text);
    DebugMsg(2, "\rSetting clock to %d ticks %s time\n", (int)ticks, text);
    if (rtc >= 0) RTCSetClock(ticks);
    ZelSetSystemClock(t);
    gAppStartMS = GetMSTime() - 100;
}
