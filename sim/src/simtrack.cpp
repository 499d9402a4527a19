// Straight-line flights as a GPS receiver reports them: GGA and RMC sentences with checksums.
#include "simtrack.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

const double kEarthRadius = 6371008.8;
const double kPi = 3.14159265358979323846;

// ddmm.mmmm or dddmm.mmmm with its hemisphere letter.
std::string nmeaAngle(double degrees, int degreeDigits, char positive, char negative) {
    const double a = std::fabs(degrees);
    int whole = (int)a;
    double minutes = (a - whole) * 60.0;
    // From here on %07.4f would print 60.0000, which is no valid minute. 47.9999995 degrees has
    // 59.99997 minutes and so becomes 4800.0000.
    if (minutes >= 59.99995) { // rounds up to the next degree
        ++whole;
        minutes = 0;
    }
    char text[40];
    // Padding keeps the field widths fixed: -8.5 with three degree digits gives "00830.0000,W".
    snprintf(text, sizeof text, "%0*d%07.4f,%c", degreeDigits, whole, minutes,
             degrees < 0 ? negative : positive);
    return text;
}

std::string utcTime(long long t) {
    // The second modulo brings times before 1970 into the day: -1 becomes 86399, printed as
    // 235959.00.
    const long long day = ((t % 86400) + 86400) % 86400;
    char text[16];
    snprintf(text, sizeof text, "%02lld%02lld%02lld.00", day / 3600, day / 60 % 60, day % 60);
    return text;
}

} // namespace

std::string SimNmeaSentence(const std::string& body) {
    // The checksum is the XOR of the characters between '$' and '*', so `body` must come without
    // either: "A" gives "$A*41".
    unsigned sum = 0;
    for (char c : body)
        sum ^= (unsigned char)c;
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X", sum & 0xFF);
    return "$" + body + tail;
}

void SimMove(double lat, double lon, double courseDeg, double metres, double* outLat,
             double* outLon) {
    // The course runs clockwise from north, so its cosine moves the latitude and its sine the
    // longitude. Degrees of longitude shrink with the cosine of the latitude: at 60 degrees the
    // same way east changes the longitude twice as much as at the equator.
    const double c = courseDeg * kPi / 180.0;
    *outLat = lat + metres * std::cos(c) / kEarthRadius * 180.0 / kPi;
    *outLon =
        lon + metres * std::sin(c) / (kEarthRadius * std::cos(lat * kPi / 180.0)) * 180.0 / kPi;
}

std::vector<SimFix> SimTrack(double lat, double lon, double altitude, double courseDeg,
                             double speedMps, int seconds, long long unixTime) {
    std::vector<SimFix> fixes;
    for (int s = 0; s < seconds; ++s) {
        SimFix f{0, 0, altitude, courseDeg, speedMps, unixTime + s};
        // Computed from the start and not from the previous fix, so rounding errors do not add up.
        // Fix 0 is the start itself; at 50 m/s fix 3 lies 150 m on.
        SimMove(lat, lon, courseDeg, speedMps * s, &f.latitude, &f.longitude);
        fixes.push_back(f);
    }
    return fixes;
}

std::string SimGgaSentence(const SimFix& f) {
    char alt[32];
    snprintf(alt, sizeof alt, "%.1f", f.altitude);
    return SimNmeaSentence("GPGGA," + utcTime(f.unixTime) + "," +
                           nmeaAngle(f.latitude, 2, 'N', 'S') + "," +
                           nmeaAngle(f.longitude, 3, 'E', 'W') + ",1,08,1.0," + alt + ",M,0.0,M,,");
}

std::string SimRmcSentence(const SimFix& f) {
    const time_t t = (time_t)f.unixTime;
    struct tm utc;
    gmtime_r(&t, &utc);
    char rest[64];
    // RMC wants knots, and one knot is 0.514444 m/s: 51.4444 m/s prints as 100.00. The date is
    // ddmmyy; tm_mon counts from 0 and tm_year from 1900, so 124 gives 24.
    snprintf(rest, sizeof rest, "%.2f,%.2f,%02d%02d%02d,,,A", f.speedMps / 0.514444, f.courseDeg,
             utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
    return SimNmeaSentence("GPRMC," + utcTime(f.unixTime) + ",A," +
                           nmeaAngle(f.latitude, 2, 'N', 'S') + "," +
                           nmeaAngle(f.longitude, 3, 'E', 'W') + "," + rest);
}

int SimTrackTool(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: zelsim track LAT LON ALT COURSE SPEED SECONDS [--start UNIXTIME] "
                        "[--pace MS]\n");
        return 2;
    }
    long long start = (long long)time(nullptr);
    int paceMs = 0;
    // Options follow the six fixed values. An unknown word, or an option at the end without its
    // value, is passed over.
    for (int i = 6; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--start") == 0)
            start = atoll(argv[++i]);
        else if (strcmp(argv[i], "--pace") == 0)
            paceMs = atoi(argv[++i]);
    }
    // Each fix leaves at its own time after the first (not a pause after each), so a long
    // flight's fixes keep in step with the clock they name.
    struct timespec first;
    // The monotonic clock does not jump when the system time is set.
    clock_gettime(CLOCK_MONOTONIC, &first);
    long long n = 0;
    for (const SimFix& f : SimTrack(atof(argv[0]), atof(argv[1]), atof(argv[2]), atof(argv[3]),
                                    atof(argv[4]), atoi(argv[5]), start)) {
        if (printf("%s\n%s\n", SimGgaSentence(f).c_str(), SimRmcSentence(f).c_str()) < 0) return 1;
        // Flushed at every fix, so a reader on a pipe gets each pair when it is due.
        if (fflush(stdout) != 0) return 1;
        if (paceMs <= 0) continue;
        // The wait after the n-th fix ends at first + n * paceMs: with --pace 200 the third fix
        // leaves 400 ms after the first.
        const long long due = (long long)first.tv_sec * 1000000000LL + first.tv_nsec +
                              ++n * (long long)paceMs * 1000000LL;
        struct timespec at = {(time_t)(due / 1000000000LL), (long)(due % 1000000000LL)};
        // The wake-up time is absolute, so a wait cut short by a signal is simply repeated. A time
        // already past returns at once, which lets a delayed run catch up.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
    }
    return 0;
}
