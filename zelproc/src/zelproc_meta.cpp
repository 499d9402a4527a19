// A capture's metadata block read back: its time, light readings and exposure, and the position
// and attitude of the sentences or autopilot line it carries.
#include "zelproc.h"

#include "nmeaparser.h"
#include "qvtindexproc.h"
#include "qvtprocs.h"
#include "zelplatform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// A hhmmss.ss time of day into its parts.
void timeOfDay(double t, int* h, int* m, double* s) {
    const long whole = (long)t;
    *h = (int)(whole / 10000);
    *m = (int)(whole / 100 % 100);
    *s = t - (double)(whole - whole % 100);
}

double degrees360(double d) {
    d = std::fmod(d, 360.0);
    return d < 0 ? d + 360.0 : d;
}

const size_t kMaxFixes = 8;

// The newest fix with a position; of one epoch's sentences the last in the block.
const NmeaFix* newestFix(const NmeaFix* f, size_t n) {
    const NmeaFix* best = nullptr;
    for (size_t i = 0; i < n; ++i)
        if (f[i].valid && f[i].hasTime && (!best || NmeaSecondsAfter(f[i].utcTime, best->utcTime) >= 0))
            best = &f[i];
    return best;
}

// The sentence of `kind` of the epoch of `fix`, or (with `nearest`) the newest of that kind.
const NmeaFix* ofEpoch(const NmeaFix* f, size_t n, const NmeaFix& fix, U8 kind, bool nearest) {
    const NmeaFix* found = nullptr;
    for (size_t i = 0; i < n; ++i) {
        if (f[i].kind != kind || !f[i].valid) continue;
        const double d = NmeaSecondsAfter(f[i].utcTime, fix.utcTime);
        if (d == 0) return &f[i];
        if (nearest && (!found || d > NmeaSecondsAfter(found->utcTime, fix.utcTime))) found = &f[i];
    }
    return found;
}

// The date (ddmmyy of `rmc`) of the epoch `fix`, which may lie past midnight after the RMC's.
void epochDate(const NmeaFix& rmc, const NmeaFix& fix, CaptureMeta* m) {
    const int yy = (int)(rmc.date % 100);
    struct tm day = {};
    day.tm_mday = (int)(rmc.date / 10000);
    day.tm_mon = (int)(rmc.date / 100 % 100) - 1;
    day.tm_year = (yy < 80 ? 2000 + yy : 1900 + yy) - 1900;
    if (day.tm_mday < 1 || day.tm_mday > 31 || day.tm_mon < 0 || day.tm_mon > 11) return;
    int h, min;
    double sec;
    timeOfDay(rmc.utcTime, &h, &min, &sec);
    const double at = (double)timegm(&day) + h * 3600.0 + min * 60.0 + sec +
                      NmeaSecondsAfter(fix.utcTime, rmc.utcTime);
    const time_t whole = (time_t)std::floor(at);
    struct tm utc;
    gmtime_r(&whole, &utc);
    m->hasGpsDate = TRUE;
    m->gpsYear = utc.tm_year + 1900;
    m->gpsMonth = utc.tm_mon + 1;
    m->gpsDay = utc.tm_mday;
}

// The receiver's sentences: the newest fix's position and time, the altitude, separation and
// precision of its GGA, the date, speed and course of its RMC (or of the newest RMC).
void readFixes(const NmeaFix* f, size_t n, CaptureMeta* m) {
    const NmeaFix* fix = newestFix(f, n);
    if (!fix) return;
    m->hasPosition = TRUE;
    m->latitude = fix->latitude;
    m->longitude = fix->longitude;
    m->hasGpsTime = TRUE;
    timeOfDay(fix->utcTime, &m->gpsHour, &m->gpsMinute, &m->gpsSecond);
    if (const NmeaFix* gga = ofEpoch(f, n, *fix, BLOCK_GGA, false)) {
        m->hasAltitude = gga->hasAltitude;
        m->altitude = gga->altitude;
        m->hasSeparation = gga->hasAltitude && gga->hasSeparation;
        m->separation = gga->separation;
        m->hasFixQuality = gga->hasHdop && gga->hdop > 0;
        m->hdop = gga->hdop;
        m->satellites = gga->satellites;
    }
    if (const NmeaFix* rmc = ofEpoch(f, n, *fix, BLOCK_RMC, true)) {
        m->hasSpeed = rmc->hasCourse;
        m->speedKnots = rmc->sog;
        m->track = degrees360(rmc->track);
        // The course over ground stands for the heading.
        m->hasHeading = rmc->hasCourse;
        m->heading = m->track;
        epochDate(*rmc, *fix, m);
    }
}

} // namespace

void ReadCaptureMeta(const char block[METADATASIZE], CaptureMeta* m) {
    *m = CaptureMeta();
    U32 t;
    if (getCaptureTime(block, &t)) {
        m->hasTime = TRUE;
        m->time = t;
    }
    IlsReadings r;
    if (getIlsValues(block, &r)) {
        m->hasIls = TRUE;
        m->nir = r.nir;
        m->red = r.red;
        m->green = r.green;
        m->blue = r.blue;
        m->exposure = r.exposure;
    }
    NmeaFix fixes[kMaxFixes];
    readFixes(fixes, BlockFixes(block, METADATASIZE, fixes, kMaxFixes), m);
    MavLine mav;
    if (ReadMavLine(block, &mav)) {
        // The receiver's own fix, where the block has one, is the newer and finer position.
        if (!m->hasPosition && (mav.latitude != 0 || mav.longitude != 0)) {
            m->hasPosition = TRUE;
            m->latitude = mav.latitude;
            m->longitude = mav.longitude;
            m->hasAltitude = TRUE;
            m->altitude = mav.altitude;
        }
        m->hasRelativeAltitude = mav.relativeAltitude != 0;
        m->relativeAltitude = mav.relativeAltitude;
        m->hasHeading = TRUE;
        m->heading = degrees360(mav.heading);
        m->hasAttitude = TRUE;
        m->roll = mav.roll;
        m->pitch = mav.pitch;
        return;
    }
    GPSValues record;
    if (!m->hasPosition && (ParseBlockSentences(block, METADATASIZE, &record) & BLOCK_RBT) &&
        (record.gps_latitude != 0 || record.gps_longitude != 0)) {
        // An autopilot's "$RBT" line.
        m->hasPosition = m->hasAltitude = m->hasHeading = TRUE;
        m->latitude = LatitudeDegrees(&record);
        m->longitude = LongitudeDegrees(&record);
        m->altitude = record.gps_altitude;
        m->heading = degrees360(record.gps_track);
    }
}

BOOL EllipsoidHeight(const CaptureMeta& m, double* h) {
    if (!m.hasAltitude || !m.hasSeparation) return FALSE;
    *h = m.altitude + m.separation;
    return TRUE;
}

std::string CaptureDateText(const CaptureMeta& m) {
    const time_t when = m.hasTime ? (time_t)m.time : ZelTime();
    struct tm utc;
    gmtime_r(&when, &utc);
    char text[64];
    snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

namespace {

// A TIFF structure's numbers in its own byte order; every read is bounded by the structure.
struct TiffView {
    const U8* p;
    size_t size;
    bool big;
    bool u16(size_t at, U32* v) const {
        if (at + 2 > size) return false;
        *v = big ? (U32)(p[at] << 8 | p[at + 1]) : (U32)(p[at] | p[at + 1] << 8);
        return true;
    }
    bool u32(size_t at, U32* v) const {
        U32 a, b;
        if (!u16(at, &a) || !u16(at + 2, &b)) return false;
        *v = big ? a << 16 | b : b << 16 | a;
        return true;
    }
    // The first value of entry `tag` (SHORT or LONG) of the directory at `ifd`.
    bool entry(U32 ifd, U32 tag, U32* v) const {
        U32 count;
        if (!u16(ifd, &count)) return false;
        for (U32 i = 0; i < count; ++i) {
            const size_t at = ifd + 2 + 12 * (size_t)i;
            U32 t, type;
            if (!u16(at, &t) || !u16(at + 2, &type)) return false;
            if (t != tag) continue;
            if (type == 3) return u16(at + 8, v);
            if (type == 4) return u32(at + 8, v);
            return false;
        }
        return false;
    }
};

const U32 kExifPointer = 0x8769, kIsoTag = 0x8827;

} // namespace

int CaptureIso(const std::string& head) {
    const U8* b = reinterpret_cast<const U8*>(head.data());
    const size_t n = head.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return 0;
    // The JPEG's segments up to the scan: the EXIF one (APP1, "Exif\0\0" and a TIFF structure).
    for (size_t at = 2; at + 4 <= n && b[at] == 0xFF && b[at + 1] != 0xDA;) {
        const size_t len = (size_t)(b[at + 2] << 8 | b[at + 3]);
        if (len < 2) return 0;
        if (b[at + 1] == 0xE1 && len >= 16 && at + 4 + 6 <= n &&
            memcmp(b + at + 4, "Exif\0\0", 6) == 0) {
            const size_t start = at + 10, end = std::min(n, at + 2 + len);
            if (end < start + 8) return 0;
            const U8* t = b + start;
            TiffView tiff{t, end - start, t[0] == 'M'};
            U32 ifd0, exif, iso;
            if (!tiff.u32(4, &ifd0)) return 0;
            if (tiff.entry(ifd0, kIsoTag, &iso)) return (int)iso;
            if (tiff.entry(ifd0, kExifPointer, &exif) && tiff.entry(exif, kIsoTag, &iso))
                return (int)iso;
            return 0;
        }
        at += 2 + len;
    }
    return 0;
}
