// A capture's metadata block read back: its time, light readings and exposure, and the position
// and attitude of the sentences or autopilot line it carries.
#include "zelproc.h"

#include "imager.h"
#include "nmeaparser.h"
#include "qvtindexproc.h"
#include "qvtprocs.h"
#include "zelplatform.h"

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

double signedDegrees(float nmea, char ref, char negative) {
    const double d = NmeaToDegrees(nmea);
    return ref == negative ? -d : d;
}

double degrees360(double d) {
    d = std::fmod(d, 360.0);
    return d < 0 ? d + 360.0 : d;
}

// The sentences of the block's text (up to its fixed part), each parsed as the camera's receiver
// parsed it: GGA and RMC with a good checksum, autopilot lines as they are. Tells which came.
struct Parsed {
    bool gga = false, rmc = false, rbt = false;
};

Parsed parseSentences(const char block[METADATASIZE]) {
    Parsed p;
    const size_t len = strnlen(block, METADATASIZE);
    const char* gt = static_cast<const char*>(memchr(block, '>', len));
    const std::string text(block, gt ? (size_t)(gt - block) : len);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        end = end == std::string::npos ? text.size() : end + 1; // the line end stays with it
        const std::string line = text.substr(at, end - at);
        at = end;
        if (line.compare(0, 4, "$RBT") == 0) {
            ParseNmea(line.c_str());
            p.rbt = true;
            continue;
        }
        const bool gga = line.compare(0, 6, "$GPGGA") == 0, rmc = line.compare(0, 6, "$GPRMC") == 0;
        if ((gga || rmc) && IsBadNMEACheckSum(line.c_str()) == 0) {
            ParseNmea(line.c_str());
            p.gga = p.gga || gga;
            p.rmc = p.rmc || rmc;
        }
    }
    return p;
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
    // The receiver's record as the camera had it: it starts empty and takes the block's sentences.
    GPSValues* gps = GetGPS();
    *gps = GPSValues();
    const Parsed p = parseSentences(block);
    MavLine mav;
    if (ReadMavLine(block, &mav)) {
        m->hasPosition = mav.latitude != 0 || mav.longitude != 0;
        m->latitude = mav.latitude;
        m->longitude = mav.longitude;
        m->hasAltitude = m->hasPosition;
        m->altitude = mav.altitude;
        m->hasRelativeAltitude = mav.relativeAltitude != 0;
        m->relativeAltitude = mav.relativeAltitude;
        m->hasHeading = TRUE;
        m->heading = degrees360(mav.heading);
        m->hasAttitude = TRUE;
        m->roll = mav.roll;
        m->pitch = mav.pitch;
    } else if ((p.gga || p.rmc || p.rbt) && (gps->gps_latitude != 0 || gps->gps_longitude != 0)) {
        m->hasPosition = TRUE;
        m->latitude = signedDegrees(gps->gps_latitude, gps->gps_lat_reference, 'S');
        m->longitude = signedDegrees(gps->gps_longitude, gps->gps_long_reference, 'W');
        m->hasAltitude = p.gga || p.rbt;
        m->altitude = gps->gps_altitude;
        // The course over ground stands for the heading.
        m->hasHeading = p.rmc || p.rbt;
        m->heading = degrees360(gps->gps_track);
    }
    if (p.gga || p.rmc) {
        m->hasGpsTime = TRUE;
        timeOfDay(gps->gps_utc_time, &m->gpsHour, &m->gpsMinute, &m->gpsSecond);
    }
    if (p.rmc) {
        m->hasSpeed = TRUE;
        m->speedKnots = gps->gps_sog;
        m->track = degrees360(gps->gps_track);
        const long date = gps->gps_rmc_date; // ddmmyy
        const int yy = (int)(date % 100);
        m->gpsDay = (int)(date / 10000);
        m->gpsMonth = (int)(date / 100 % 100);
        m->gpsYear = yy < 80 ? 2000 + yy : 1900 + yy;
        m->hasGpsDate = m->gpsDay >= 1 && m->gpsDay <= 31 && m->gpsMonth >= 1 && m->gpsMonth <= 12;
    }
}

void SetCaptureLight(const CaptureMeta& m) {
    if (!m.hasIls) return;
    U32* ils = QVTImagerGetInfo()->ILSValue; // 0 blue, 1 green, 2 red, 3 near-infrared
    ils[0] = (U32)m.blue;
    ils[1] = (U32)m.green;
    ils[2] = (U32)m.red;
    ils[3] = (U32)m.nir;
}

std::string CaptureDateText(const CaptureMeta& m, std::string* offset) {
    const time_t when = m.hasTime ? (time_t)m.time : ZelTime();
    if (offset) {
        struct tm local;
        localtime_r(&when, &local);
        const long minutes = local.tm_gmtoff / 60;
        const long a = minutes < 0 ? -minutes : minutes;
        char zone[48];
        snprintf(zone, sizeof zone, "%c%02ld:%02ld", minutes < 0 ? '-' : '+', a / 60, a % 60);
        *offset = zone;
    }
    return ExifDate(when);
}
