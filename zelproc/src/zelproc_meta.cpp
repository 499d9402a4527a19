// A capture's metadata block read back: its time, light readings and exposure, and the position
// and attitude of the sentences or autopilot line it carries.
#include "zelproc.h"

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

double degrees360(double d) {
    d = std::fmod(d, 360.0);
    return d < 0 ? d + 360.0 : d;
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
    GPSValues record;
    const GPSValues* gps = &record;
    const U8 seen = ParseBlockSentences(block, METADATASIZE, &record);
    const bool gga = seen & BLOCK_GGA, rmc = seen & BLOCK_RMC, rbt = seen & BLOCK_RBT;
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
    } else if ((gga || rmc || rbt) && (gps->gps_latitude != 0 || gps->gps_longitude != 0)) {
        m->hasPosition = TRUE;
        m->latitude = LatitudeDegrees(gps);
        m->longitude = LongitudeDegrees(gps);
        m->hasAltitude = gga || rbt;
        m->altitude = gps->gps_altitude;
        // The course over ground stands for the heading.
        m->hasHeading = rmc || rbt;
        m->heading = degrees360(gps->gps_track);
    }
    if (gga || rmc) {
        m->hasGpsTime = TRUE;
        timeOfDay(gps->gps_utc_time, &m->gpsHour, &m->gpsMinute, &m->gpsSecond);
    }
    if (rmc) {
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
