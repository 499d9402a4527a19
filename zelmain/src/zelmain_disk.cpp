// The data disk: mount test, room for captures, stopping and restarting the threads that use it,
// and the clock.
#include "nmeaparser.h"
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
#include <mutex>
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
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int year, int month, int day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Serialises the look at the clock and its setting: the USB receiver and the console both
// deliver sentences.
std::mutex gpsClockLock;

} // namespace

BOOL GpsFixTimeMs(const GPSValues* gps, uint64_t* ms) {
    if (gps->gps_rmc_status != 'A') return FALSE;
    const long date = gps->gps_rmc_date; // ddmmyy
    const int day = (int)(date / 10000), month = (int)(date / 100 % 100), yy = (int)(date % 100);
    // Receivers without a real date yet send none, or the last century's.
    if (date <= 0 || day < 1 || day > 31 || month < 1 || month > 12 || yy >= 80) return FALSE;
    const double hhmmss = gps->gps_utc_time;
    if (!(hhmmss >= 0 && hhmmss < 240000)) return FALSE;
    const long whole = (long)hhmmss;
    const int hour = (int)(whole / 10000), minute = (int)(whole / 100 % 100);
    const int second = (int)(whole % 100);
    if (minute > 59 || second > 60) return FALSE;
    const int64_t seconds = daysFromCivil(2000 + yy, month, day) * 86400 + hour * 3600 +
                            minute * 60 + second;
    *ms = (uint64_t)seconds * 1000 + (uint64_t)((hhmmss - (double)whole) * 1000.0);
    return TRUE;
}

BOOL SetClockFromGps(uint64_t fixMs) {
    std::lock_guard<std::mutex> g(gpsClockLock);
    const uint64_t now = GetMSTime();
    if ((now > fixMs ? now - fixMs : fixMs - now) <= 1000) return FALSE;
    const time_t t = (time_t)(fixMs / 1000);
    SetSysClock((unsigned int)t);
    struct tm utc;
    gmtime_r(&t, &utc);
    char text[64];
    snprintf(text, sizeof(text), "Clock set from GPS: %04d-%02d-%02d %02d:%02d:%02d UTC",
             utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    DebugMsg(2, "\r%s\n", text);
    LogTickMessage(CLOCKTICKS, (int)t, TheRoot.FileTotalCount, text);
    return TRUE;
}
