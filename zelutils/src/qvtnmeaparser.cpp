// The NMEA parser: sentences into the shared position record, and the coordinate functions.
#include "nmeaparser.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

const int MAX_FIELDS = 50; // 49 fields and the closing null entry
const double EARTH_RADIUS_M = 6372800.0;

GPSValues GPS;
GPSValues GPSPrevious;
std::atomic<BOOL> gotLatLong{FALSE};
std::atomic<BOOL> firstTime{TRUE};

// The fields of one sentence, split in place in a private copy.
struct Fields {
    char stat_string[KEPT_SENTENCE_SIZE];
    char* field[MAX_FIELDS];
    int count = 0;

    explicit Fields(const char* sentence) {
        strncpy(stat_string, sentence, sizeof(stat_string) - 1);
        stat_string[sizeof(stat_string) - 1] = '\0';
        char* p = stat_string;
        while (count < MAX_FIELDS - 1) {
            char* comma = strchr(p, ',');
            field[count++] = p;
            if (!comma) break;
            *comma = '\0';
            p = comma + 1;
            if (*p == '\0') break; // a trailing comma adds no field
        }
        field[count] = nullptr;
    }
    // A field the sentence does not have reads as empty.
    const char* text(int n) const { return n < count ? field[n] : ""; }
    float f(int n) const { return strtof(text(n), nullptr); }
    // Whole numbers saturate at 32 bits, so a board whose long has 32 bits reads what this one
    // does.
    int i(int n) const { return (int)whole(n); }
    long l(int n) const { return (long)whole(n); }
    long long whole(int n) const {
        return std::clamp(strtoll(text(n), nullptr, 10), (long long)INT32_MIN,
                          (long long)INT32_MAX);
    }
    char c(int n) const { return text(n)[0]; }
    bool is(const char* name) const { return strcmp(text(0), name) == 0; }
};

// Where one field of a sentence goes in the position record.
struct Slot {
    int field;
    float GPSValues::*f = nullptr;
    int GPSValues::*i = nullptr;
    char GPSValues::*c = nullptr;
    long GPSValues::*l = nullptr;
    Slot(int n, float GPSValues::*m) : field(n), f(m) {}
    Slot(int n, int GPSValues::*m) : field(n), i(m) {}
    Slot(int n, char GPSValues::*m) : field(n), c(m) {}
    Slot(int n, long GPSValues::*m) : field(n), l(m) {}
};

void store(const Fields& s, std::initializer_list<Slot> slots) {
    for (const Slot& slot : slots) {
        if (slot.f) GPS.*slot.f = s.f(slot.field);
        if (slot.i) GPS.*slot.i = s.i(slot.field);
        if (slot.c) GPS.*slot.c = s.c(slot.field);
        if (slot.l) GPS.*slot.l = s.l(slot.field);
    }
}

typedef GPSValues G;

void parseGga(const Fields& s) {
    store(s, {{1, &G::gps_utc_time},
              {2, &G::gps_latitude},
              {3, &G::gps_lat_reference},
              {4, &G::gps_longitude},
              {5, &G::gps_long_reference},
              {6, &G::gps_quality},
              {7, &G::gps_satellite_count},
              {8, &G::gps_hdop},
              {9, &G::gps_altitude},
              {10, &G::gps_altitude_unit},
              {11, &G::gps_separation},
              {12, &G::gps_separation_unit},
              {13, &G::gps_differential_age},
              {14, &G::gps_differential_station_id}});
    gotLatLong = TRUE;
}

void parseGll(const Fields& s) {
    store(s, {{1, &G::gps_latitude},
              {2, &G::gps_lat_reference},
              {3, &G::gps_longitude},
              {4, &G::gps_long_reference},
              {5, &G::gps_utc_time},
              {6, &G::gps_status},
              {7, &G::gps_mode_indicator}});
    gotLatLong = TRUE;
}

void parseRmc(const Fields& s) {
    store(s, {{1, &G::gps_utc_time},
              {2, &G::gps_rmc_status},
              {3, &G::gps_latitude},
              {4, &G::gps_lat_reference},
              {5, &G::gps_longitude},
              {6, &G::gps_long_reference},
              {7, &G::gps_sog},
              {8, &G::gps_track},
              {9, &G::gps_rmc_date},
              {10, &G::gps_mag_variation},
              {11, &G::gps_variation_direction}});
    GPS.gps_sys_mode_indicator = s.count > 12 ? s.c(12) : '0';
    gotLatLong = TRUE;
}

void parseGsa(const Fields&) {}

void parseGsv(const Fields& s) {
    GPS.gps_gsv_message_count = s.i(1);
    GPS.gps_gsv_message_number = s.i(2);
    GPS.gps_total_sats_in_view = s.i(3);
    int row = GPS.gps_gsv_message_number - 1;
    if (row < 0 || row > 2) return;
    for (int slot = 0; slot < 4; ++slot) {
        int f = 4 + 4 * slot;
        GPS.gps_prn_number[row][slot] = s.i(f);
        GPS.gps_elevation[row][slot] = s.i(f + 1);
        GPS.gps_azimuth[row][slot] = s.i(f + 2);
        GPS.gps_snr[row][slot] = s.i(f + 3);
    }
}

void parseVtg(const Fields& s) {
    store(s, {{1, &G::gps_track},
              {3, &G::gps_track_magnetic},
              {5, &G::gps_sog},
              {7, &G::gps_sog_kilometers},
              {9, &G::gps_sys_mode_indicator}});
}

void parseZda(const Fields& s) {
    store(s, {{1, &G::gps_utc_time}, {2, &G::gps_day}, {3, &G::gps_month}, {4, &G::gps_year}});
    if (s.text(5)[0] != '\0') GPS.gps_tz = s.i(5);
}

// The autopilot's own sentence: variant A when field 1 is "T", variant B otherwise.
void parseRbt(const Fields& s) {
    gotLatLong = TRUE;
    if (strcmp(s.text(1), "T") == 0) {
        GPS.gps_utc_time = 1.0f;
        GPS.gps_latitude = s.f(3);
        GPS.gps_longitude = s.f(4);
        GPS.gps_track = GPS.gps_track_magnetic = s.f(5);
        GPS.gps_altitude = s.f(6);
        GPS.gps_satellite_count = 1;
    } else {
        GPS.gps_latitude = s.f(10);
        GPS.gps_longitude = s.f(11);
        GPS.gps_hdop = s.f(9);
        GPS.gps_track = s.f(9);
        GPS.gps_altitude = s.f(12);
    }
}

struct SentenceHandler {
    const char* name;
    void (*parse)(const Fields&);
};

const SentenceHandler handlers[] = {
    {"$RBT", parseRbt},   {"$GPGGA", parseGga}, {"$GPGLL", parseGll}, {"$GPRMC", parseRmc},
    {"$GPGSA", parseGsa}, {"$GPGSV", parseGsv}, {"$GPVTG", parseVtg}, {"$GPZDA", parseZda},
};

// A hexadecimal digit as the checksum reads it: letters of either case are raised by 9.
U8 nibble(char c) {
    return (U8)(((U8)c > 0x40 ? (U8)c + 9 : (U8)c) & 0x0f);
}

// A result back in single precision; nonsense beyond its range becomes infinite, not undefined.
float single(double v) {
    if (v > FLT_MAX) return HUGE_VALF;
    if (v < -FLT_MAX) return -HUGE_VALF;
    return (float)v;
}

// ddmm.mmmm to degrees for a magnitude; trunc keeps values beyond any integer type defined.
float nmeaMagnitudeToDegrees(float v) {
    double d = trunc((double)v / 100.0);
    return single(d + ((double)v - 100.0 * d) / 60.0);
}

} // namespace

S16 IsBadNMEACheckSum(const char* input) {
    const char* star = strchr(input, '*');
    if (!star) return 1;
    U8 sum = 0;
    if (star[1] != '\0')
        sum = (U8)((nibble(star[1]) << 4) | (star[2] != '\0' ? nibble(star[2]) : 0));
    const char* p = input[0] == '$' ? input + 1 : input;
    for (; p < star; ++p)
        sum ^= (U8)*p;
    return (S16)sum;
}

GPSValues* ParseNmea(const char* string) {
    if (firstTime.exchange(FALSE)) GPSPrevious = GPS;
    Fields s(string);
    for (const SentenceHandler& h : handlers) {
        if (s.is(h.name)) {
            h.parse(s);
            break;
        }
    }
    return &GPS;
}

GPSValues* GetGPS() {
    return &GPS;
}
GPSValues* GetGpsPrevious() {
    return &GPSPrevious;
}
BOOL GPSHasLatLong() {
    return gotLatLong.load();
}
void MavGotLatLong() {
    gotLatLong = TRUE;
}

// Negative values (never written by a receiver, which gives hemispheres as letters) keep their
// sign; anything that is not a number gives 0.
float NmeaToDegrees(float v) {
    if (!std::isfinite(v)) return 0.0f;
    return v < 0 ? -nmeaMagnitudeToDegrees(-v) : nmeaMagnitudeToDegrees(v);
}

float DegreesToNmea(float x) {
    if (!std::isfinite(x)) return 0.0f;
    double t = trunc((double)x);
    return single(100.0 * t + ((double)x - t) * 60.0);
}

double deg2rad(double x) {
    return x * 3.141592653589793 / 180.0;
}

U32 EquirectangularDistance(GPSValues* thisOne, GPSValues* last) {
    float latThis = NmeaToDegrees(thisOne->gps_latitude);
    float latLast = NmeaToDegrees(last->gps_latitude);
    float lonThis = NmeaToDegrees(thisOne->gps_longitude);
    float lonLast = NmeaToDegrees(last->gps_longitude);
    double meanLat = deg2rad((double)(latThis + latLast)) * 0.5;
    float x = (float)(cos(meanLat) * deg2rad((double)(lonLast - lonThis)));
    float y = (float)deg2rad((double)(latThis - latLast));
    float metres = fabsf(sqrtf(x * x + y * y) * (float)EARTH_RADIUS_M);
    // Beyond the range of the result (nonsense positions) the distance is as large as it goes.
    if (!(metres < 4294967295.0f)) return UINT32_MAX;
    return (U32)metres;
}
