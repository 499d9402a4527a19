// GPS sentences: collecting one from any character source, handling it (parse, keep, log) and
// the capture metadata text built from the kept sentences, all under the one GPS lock.
#include "nmeaparser.h"
#include "qvtdebug.h"
#include "qvtimagelist.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"

#include <cstdio>
#include <cstring>

#define GPS_CHAR_DEADLINE_MS 250
#define GPS_LATE_FAILURES 3 // failures after the deadline that are still waited out

std::mutex GPSLock;
char ggaData[KEPT_SENTENCE_SIZE];
int ggaLen = 0;
char rmcData[KEPT_SENTENCE_SIZE];
int rmcLen = 0;
char rbtData[AUTOPILOT_LINE_SIZE];
int rbtLen = 0;
char attitudeData[ATTITUDE_LINE_SIZE];
int attitudeLen = 0;

namespace {

BOOL imuActive() {
    IMUState* imu = GetIMU();
    return imu && imu->IMUActive && imu->IMUActive() ? TRUE : FALSE;
}

void keep(char* kept, int* keptLen, const char* sentence, int len) {
    memset(kept, 0, KEPT_SENTENCE_SIZE);
    snprintf(kept, KEPT_SENTENCE_SIZE, "%s", sentence);
    *keptLen = len;
}

// One complete sentence of `len` characters (its line end included); FALSE when it was bad.
BOOL handleSentence(const char* sentence, int len, BOOL quietBad) {
    int picture = TheRoot.nextFileNameIndex - 1;
    if (strncmp(sentence, "$RBT", 4) == 0) {
        {
            std::lock_guard<std::mutex> g(GPSLock);
            memset(rbtData, 0, sizeof(rbtData));
            ParseNmea(sentence);
            snprintf(rbtData, sizeof(rbtData), "%s", sentence);
            rbtLen = len;
            updateMetaData();
        }
        DebugMsg(4, "\rRBT %s Received\r\n", sentence);
        LogTickMessage(APDATA, 0, picture, sentence);
        DebugMsg(4, "\rGPS %s OK\n", sentence);
        return TRUE;
    }
    if (IsBadNMEACheckSum(sentence) != 0) {
        DebugMsg(quietBad ? 5 : 2, "\rGPS %s\n bad checksum\n", sentence);
        if (!quietBad) LogTickMessage(BADGPS, 0, picture, sentence);
        return FALSE;
    }
    // Every satellite system's talker: a receiver of several sends "$GNGGA".
    bool gga = IsNmeaSentence(sentence, "GGA");
    if (!gga && !IsNmeaSentence(sentence, "RMC")) {
        DebugMsg(3, "\rGPS %s unknown\n", sentence);
        LogTickMessage(XGPS, 0, picture, sentence);
        return TRUE;
    }
    uint64_t fixMs = 0;
    BOOL fix = FALSE;
    {
        std::lock_guard<std::mutex> g(GPSLock);
        ParseNmea(sentence);
        if (!gga) fix = GpsFixTimeMs(GetGPS(), &fixMs);
        // Kept with an inertial unit too: its attitude line carries no time, date, speed or
        // track of the receiver.
        if (gga)
            keep(ggaData, &ggaLen, sentence, len);
        else
            keep(rmcData, &rmcLen, sentence, len);
        ZelSleepUs(50);
        updateMetaData();
    }
    // With an inertial unit the log has the attitude line every 500 ms instead.
    if (!imuActive()) LogTickMessage(GPSSTRING, 0, picture, sentence);
    // The camera's clock follows the receiver's (the lock is not held: the clock's I2C waits).
    if (fix) SetClockFromGps(fixMs);
    DebugMsg(4, "\rGPS exit %s\n", sentence);
    return TRUE;
}

void malformed(const char* text, int len, BOOL quietBad) {
    DebugMsg(quietBad ? 5 : 2, "\r\nGPS %s\n  error len=%u recv=%0x rxData=%0x\n", text,
             (unsigned)len, (unsigned)(len - 1), 0u);
    if (!quietBad) LogTickMessage(BADGPS, 0, TheRoot.nextFileNameIndex - 1, text);
}

} // namespace

BOOL GPSGetString(ListenStruct* Listen) {
    char* buf = Listen->receiveBuffer;
    int len = 1;
    buf[0] = '$';
    buf[1] = '\0';
    char previous = '$';
    int wait = 0;
    for (;;) {
        uint64_t deadline = ZelMonotonicMs() + GPS_CHAR_DEADLINE_MS;
        S16 c;
        while ((c = Listen->getCfunc(TRUE)) < 0) {
            if (ZelMonotonicMs() < deadline) continue;
            if (wait >= GPS_LATE_FAILURES) {
                DebugMsg(2, "\rGPS %s timeout\n", buf);
                return FALSE;
            }
            ++wait;
        }
        wait = 0;
        char ch = (char)c;
        if (ch == '\0') {
            previous = '\0';
            continue;
        }
        if ((ch == '\r' || ch == '\n') && previous != '!') {
            buf[len++] = ch;
            buf[len] = '\0';
            break;
        }
        // A sentence cut short on the line: the '$' is the start of the next one.
        if (ch == '$') {
            malformed(buf, len, Listen->quietBad);
            len = 1;
            buf[1] = '\0';
            previous = '$';
            continue;
        }
        buf[len++] = ch;
        buf[len] = '\0';
        if ((U8)ch < 0x20 || len - 1 > NMEA_MAX) {
            malformed(buf, len, Listen->quietBad);
            return FALSE;
        }
        previous = ch;
    }
    return handleSentence(buf, len, Listen->quietBad);
}

void updateMetaData() {
    memset(metaData, 0, sizeof(metaData));
    if (ggaLen != 0) strncat(metaData, ggaData, sizeof(metaData) - 1 - strlen(metaData));
    if (rmcLen != 0) strncat(metaData, rmcData, sizeof(metaData) - 1 - strlen(metaData));
    // Readers take the position from the attitude line and the rest from the sentences.
    if (attitudeLen != 0) strncat(metaData, attitudeData, sizeof(metaData) - 1 - strlen(metaData));
    // An autopilot line takes precedence over the NMEA sentences and the attitude line.
    if (rbtLen != 0) {
        // The line is cut to what the metadata holds.
        memset(metaData, 0, sizeof(metaData));
        memcpy(metaData, rbtData, strnlen(rbtData, sizeof(metaData) - 1));
    }
    DebugMsg(4, "\r%s\n", metaData);
}

void SaveMavMsg(const char* msg) {
    std::lock_guard<std::mutex> g(GPSLock);
    snprintf(rbtData, sizeof(rbtData), "%s\n", msg);
    rbtLen = (int)strlen(rbtData);
    updateMetaData();
}

void SaveAttitudeLine(const char* line) {
    std::lock_guard<std::mutex> g(GPSLock);
    snprintf(attitudeData, sizeof(attitudeData), "%s\n", line);
    attitudeLen = (int)strlen(attitudeData);
    updateMetaData();
}
