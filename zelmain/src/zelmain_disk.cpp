// The data disk: mount test, room for captures, stopping and restarting the threads that use it,
// and the clock.
#include "qvtdebug.h"
#include "qvtimagelist.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

int (*DiskStatFunction)(const char* path, struct statvfs* figures) = statvfs;

BOOL folderIsMounted(const char* cameraPath) {
    std::ifstream table(ZelPath(MOUNTS_FILE));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string device, folder;
        if (words >> device >> folder && folder == cameraPath) return TRUE;
    }
    return FALSE;
}

BOOL diskIsMounted(const char* mString) {
    std::ifstream table(ZelPath(MOUNTS_FILE));
    std::string line;
    // Whole lines: a long entry must not be split into a false device name.
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string device;
        if (words >> device && device == mString) return TRUE;
    }
    return FALSE;
}

BOOL DataDiskMounted() {
    return diskIsMounted(FATDISK);
}

namespace {

// Bytes one capture takes on the data disk, its index files included.
long long bytesPerCapture() {
    const QVTSettings* s = QVTCamGetSettings();
    long long bytes;
    if (s->m_alignPlanes > 0 && s->m_disableRawData != 0)
        bytes = 104096;
    else
        bytes = s->m_resFactor == 1 ? 2696864 : 10338464;
    return bytes + (long long)GetIndexTiffSize();
}

} // namespace

void calculatePicSpace() {
    struct statvfs fs;
    if (DiskStatFunction(ZelPath(QVTDISK).c_str(), &fs) != 0) {
        DebugMsg(2, "\rError getting FAT stat!\n");
        return;
    }
    // f_bavail counts fragments of f_frsize bytes; f_bsize stands in where that is not given.
    unsigned long blockSize = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    double usable = (double)fs.f_bavail * 90.0 / 100.0; // a 10 % reserve
    long long blocksPerCapture = blockSize ? bytesPerCapture() / (long long)blockSize : 0;
    QVTListSetRoomLeft(blocksPerCapture > 0 ? (float)(usable / (double)blocksPerCapture) : 0.0f);
}

unsigned int SysGetFreeDiskSpace() {
    struct statvfs fs;
    if (DiskStatFunction(ZelPath(TheRoot.imageFolder).c_str(), &fs) != 0) return 0;
    return fs.f_bavail > UINT_MAX ? UINT_MAX : (unsigned int)fs.f_bavail;
}

namespace {

// Stops one thread with a bound; one that does not end in time keeps its running mark (so no
// second one is started) and is waited for again at the next stop.
void stopThread(pthread_t thread, int& iret, const char* label, U32 timeoutMs = ZEL_STOP_WAIT_MS) {
    if (iret != 0) return;
    if (ZelThreadStop(thread, timeoutMs))
        iret = -1;
    else
        DebugMsg(1, "\r%s did not stop within %u ms\n", label, (unsigned)timeoutMs);
}

} // namespace

void endDiskThreads(BOOL shutdown) {
    if (!diskIsMounted(FATDISK)) return;
    stopThread(qvtsignal, iret1, "QVTSignals 1");
    if (shutdown) {
        stopThread(camStream, iret5, "CamStream 5");
        stopThread(gpioScan, iret4, "QVTPolling 4");
        ReleaseGpio();
    }
    stopThread(bgTasks, iret3, "QVTAlign 3", BG_STOP_WAIT_MS);
    stopThread(usbGPS, iret2, "QVTUsbGPS 2");
    usleep(20000);
}

// A thread still running (endDiskThreads does nothing without a mounted disk) is not started
// a second time: two readers of one port would share its bytes.
void startDiskThreads() {
    if (iret1 != 0) iret1 = ZelThreadCreate(&qvtsignal, DecodeQVTSerial, (void*)"QVTSignals 1", "QVTSignals 1");
    if (iret2 != 0 && InitGPSPort())
        iret2 = ZelThreadCreate(&usbGPS, USBListener, (void*)"QVTUsbGPS 2", "QVTUsbGPS 2");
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
