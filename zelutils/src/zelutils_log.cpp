// The event log: record lines, the buffer for frequent records, rolling by image range, clock marks.
#include "qvtimagelist.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>

uint64_t (*LogClock)() = GetMSTime;

namespace {

const int GPSBUFSIZE = 0x2000;
const int flushPoint = GPSBUFSIZE / 2;
const size_t NUMPOS = 17; // "IMG ", 12 time digits, a blank

// Guards the buffer, its length and every write to the log file.
std::mutex logLock;
char gpsMsgBuf[GPSBUFSIZE];
int gpsBufLen = 0;

std::string formatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string formatText(const char* fmt, ...) {
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0) vsnprintf(&s[0], (size_t)n + 1, fmt, again);
    va_end(again);
    return s;
}

std::string composeLine(TickMsg type, int arg1, int picNum, const char* text) {
    unsigned t = (unsigned)(LogClock() & 0xffffffffu);
    switch (type) {
    case GPSSTRING: return formatText("GPS %012u %05d %s", t, picNum, text);
    case IMAGECAPTURE: return formatText("IMG %012u %05d\n", t, picNum);
    case CLOCKTICKS: return formatText("CLK %012u %s\n", t, text);
    case EXTEVENT: return formatText("EXT %012u %s\n", t, text);
    case BADGPS: return formatText("BADGPS %012u %05d %s\n", t, picNum, text);
    case XGPS: return formatText("XGPS %012u %05d %s", t, picNum, text);
    case APDATA: return formatText("APD %012u %05d %s\n", t, picNum, text);
    case MAVLINK: return formatText("MAV %012u %05d %s\n", t, picNum, text);
    case MAVV: return formatText("MAVV %012u %05d %s\n", (unsigned)arg1, picNum, text);
    case MAVS: return formatText("MAVS %012u %05d %s\n", (unsigned)arg1, picNum, text);
    default: return ""; // XPWR and the light-sensor kinds write no line
    }
}

// Kinds written only when m_logEvents is 2 or more.
bool detailedOnly(TickMsg type) {
    return type == BADGPS || type == XGPS || type == XPWR || type == MAVV;
}

std::string clockMarkText() {
    time_t now = ZelTime();
    struct tm tm;
    localtime_r(&now, &tm);
    return formatText("Date/Time: %02d/%02d/%04d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

BOOL scanLocked(int* first, int* last) {
    std::ifstream log(ZelPath(LOGFILE));
    if (!log || log.peek() == std::ifstream::traits_type::eof()) return FALSE;
    *first = -1;
    *last = -1;
    std::string line;
    // Whole lines, so that the rest of a long line is never taken for a line of its own.
    while (std::getline(log, line)) {
        if (line.compare(0, 3, "IMG") != 0 || line.size() <= NUMPOS) continue;
        long n = strtol(line.c_str() + NUMPOS, nullptr, 10);
        int number = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : (int)n;
        if (*first < 0) *first = number;
        *last = number;
    }
    return *first >= 0 ? TRUE : FALSE;
}

void appendFile(const std::string& from, const std::string& to) {
    FILE* in = fopen(from.c_str(), "rb");
    FILE* out = in ? fopen(to.c_str(), "ab") : nullptr;
    char buf[8192];
    size_t n;
    while (out && (n = fread(buf, 1, sizeof(buf), in)) > 0) fwrite(buf, 1, n, out);
    if (out) fclose(out);
    if (in) fclose(in);
}

// The log for appending; a missing one is made only while the data disk is mounted, since it would
// otherwise land in the system card's folder. NULL when there is none.
FILE* openLogForAppend() {
    const std::string path = ZelPath(LOGFILE);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && DataDiskMounted())
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    FILE* f = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (fd >= 0 && !f) close(fd);
    return f;
}

void initLogFileLocked() {
    if (QVTCamGetSettings()->m_logEvents == 0 || !DataDiskMounted()) return;
    std::string path = ZelPath(LOGFILE);
    int first = 0, last = 0;
    if (access(path.c_str(), F_OK) == 0 && scanLocked(&first, &last)) {
        std::string target = ZelPath(TheRoot.imageFolder) + formatText("/%05d-%05d.LOG", first, last);
        // A log of the same range from an earlier run (numbers reused after an erase) is kept:
        // the new one is added to it instead of replacing it.
        if (access(target.c_str(), F_OK) == 0)
            appendFile(path, target);
        else
            rename(path.c_str(), target.c_str()); // a failure only means the log is emptied
    }
    if (FILE* f = fopen(path.c_str(), "w")) fclose(f);
}

} // namespace

BOOL LogTickMessage(TickMsg msgType, int arg1, int picNum, const char* msgString) {
    BOOL level = QVTCamGetSettings()->m_logEvents;
    if (level == 0 || (level == 1 && detailedOnly(msgType))) return TRUE;
    std::string line = composeLine(msgType, arg1, picNum, msgString ? msgString : "");

    if (msgType == IMAGECAPTURE || msgType == CLOCKTICKS) {
        std::lock_guard<std::mutex> g(logLock);
        std::string path = ZelPath(LOGFILE);
        if (access(path.c_str(), F_OK) != 0) initLogFileLocked();
        FILE* f = openLogForAppend();
        if (!f) return FALSE;
        fwrite(gpsMsgBuf, 1, (size_t)gpsBufLen, f);
        fwrite(line.data(), 1, line.size(), f);
        fclose(f);
        gpsBufLen = 0;
        return TRUE;
    }
    {
        std::lock_guard<std::mutex> g(logLock);
        if ((size_t)gpsBufLen + line.size() + 1 >= (size_t)GPSBUFSIZE) return TRUE; // dropped
        memcpy(gpsMsgBuf + gpsBufLen, line.data(), line.size());
        gpsBufLen += (int)line.size();
    }
    WriteBufferedLogMessages(FALSE);
    return TRUE;
}

void WriteBufferedLogMessages(BOOL forceFlush) {
    {
        std::lock_guard<std::mutex> g(logLock);
        if (gpsBufLen <= flushPoint && (gpsBufLen == 0 || !forceFlush)) return;
        FILE* f = openLogForAppend();
        if (!f) return;
        fwrite(gpsMsgBuf, 1, (size_t)gpsBufLen, f);
        gpsBufLen = 0;
        fclose(f);
    }
    LogTickMessage(CLOCKTICKS, (int)ZelTime(), TheRoot.FileTotalCount, clockMarkText().c_str());
}

int HighestLoggedNumber() {
    int highest = 0;
    {
        std::lock_guard<std::mutex> g(logLock);
        std::ifstream log(ZelPath(LOGFILE));
        std::string line;
        while (std::getline(log, line)) {
            if (line.compare(0, 3, "IMG") != 0 || line.size() <= NUMPOS) continue;
            long n = strtol(line.c_str() + NUMPOS, nullptr, 10);
            if (n > highest && n <= INT_MAX) highest = (int)n;
        }
    }
    // Earlier runs' logs, rolled beside the pictures as FIRST-LAST.LOG.
    if (DIR* dir = opendir(ZelPath(TheRoot.imageFolder).c_str())) {
        while (struct dirent* e = readdir(dir)) {
            int first = 0, last = 0;
            char tail[8] = "";
            if (sscanf(e->d_name, "%d-%d.%4s", &first, &last, tail) == 3 &&
                strcmp(tail, "LOG") == 0 && last > highest)
                highest = last;
        }
        closedir(dir);
    }
    return highest;
}

BOOL scan4Images(int* first, int* last) {
    std::lock_guard<std::mutex> g(logLock);
    return scanLocked(first, last);
}

void InitLogFile() {
    std::lock_guard<std::mutex> g(logLock);
    initLogFileLocked();
}

void startLogging() {
    std::string text = clockMarkText();
    for (int i = 0; i < 5; ++i)
        LogTickMessage(CLOCKTICKS, (int)ZelTime(), TheRoot.FileTotalCount, text.c_str());
}
