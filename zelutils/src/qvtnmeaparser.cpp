// The NMEA parser: sentences into the shared position record, and the coordinate functions.
#include "nmeaparser.h"
#include "zelplatform.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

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
    double d(int n) const { return strtod(text(n), nullptr); }
    bool has(int n) const { return text(n)[0] != '\0'; }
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

void store(const Fields& s, GPSValues& g, std::initializer_list<Slot> slots) {
    for (const Slot& slot : slots) {
        if (slot.f) g.*slot.f = s.f(slot.field);
        if (slot.i) g.*slot.i = s.i(slot.field);
        if (slot.c) g.*slot.c = s.c(slot.field);
        if (slot.l) g.*slot.l = s.l(slot.field);
    }
}

typedef GPSValues G;

bool parseGga(const Fields& s, GPSValues& g) {
    store(s, g,
          {{1, &G::gps_utc_time},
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
    return true;
}

bool parseGll(const Fields& s, GPSValues& g) {
    store(s, g,
          {{1, &G::gps_latitude},
           {2, &G::gps_lat_reference},
           {3, &G::gps_longitude},
           {4, &G::gps_long_reference},
           {5, &G::gps_utc_time},
           {6, &G::gps_status},
           {7, &G::gps_mode_indicator}});
    return true;
}

bool parseRmc(const Fields& s, GPSValues& g) {
    store(s, g,
          {{1, &G::gps_utc_time},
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
    g.gps_sys_mode_indicator = s.count > 12 ? s.c(12) : '0';
    return true;
}

bool parseGsa(const Fields&, GPSValues&) {
    return false;
}

bool parseGsv(const Fields& s, GPSValues& g) {
    g.gps_gsv_message_count = s.i(1);
    g.gps_gsv_message_number = s.i(2);
    g.gps_total_sats_in_view = s.i(3);
    // Messages 1 to 3 fill the three rows; the number is checked before it is counted down (a
    // saturated number would overflow).
    if (g.gps_gsv_message_number < 1 || g.gps_gsv_message_number > 3) return false;
    const int row = g.gps_gsv_message_number - 1;
    for (int slot = 0; slot < 4; ++slot) {
        int f = 4 + 4 * slot;
        g.gps_prn_number[row][slot] = s.i(f);
        g.gps_elevation[row][slot] = s.i(f + 1);
        g.gps_azimuth[row][slot] = s.i(f + 2);
        g.gps_snr[row][slot] = s.i(f + 3);
    }
    return false;
}

bool parseVtg(const Fields& s, GPSValues& g) {
    store(s, g,
          {{1, &G::gps_track},
           {3, &G::gps_track_magnetic},
           {5, &G::gps_sog},
           {7, &G::gps_sog_kilometers},
           {9, &G::gps_sys_mode_indicator}});
    return false;
}

bool parseZda(const Fields& s, GPSValues& g) {
    store(s, g, {{1, &G::gps_utc_time}, {2, &G::gps_day}, {3, &G::gps_month}, {4, &G::gps_year}});
    if (s.text(5)[0] != '\0') g.gps_tz = s.i(5);
    return false;
}

// The autopilot's own sentence: variant A when field 1 is "T", variant B otherwise.
bool parseRbt(const Fields& s, GPSValues& g) {
    if (strcmp(s.text(1), "T") == 0) {
        g.gps_utc_time = 1.0f;
        g.gps_latitude = s.f(3);
        g.gps_longitude = s.f(4);
        g.gps_track = g.gps_track_magnetic = s.f(5);
        g.gps_altitude = s.f(6);
        g.gps_satellite_count = 1;
    } else {
        g.gps_latitude = s.f(10);
        g.gps_longitude = s.f(11);
        g.gps_hdop = s.f(9);
        g.gps_track = s.f(9);
        g.gps_altitude = s.f(12);
    }
    return true;
}

// Whether a position sentence, just parsed into the record, reported a fix.
bool ggaFix(const GPSValues& g) {
    return g.gps_quality > 0;
}
bool gllFix(const GPSValues& g) {
    return g.gps_status == 'A';
}
bool rmcFix(const GPSValues& g) {
    return g.gps_rmc_status == 'A';
}
bool rbtFix(const GPSValues&) {
    return true;
}

// A sentence's parser (TRUE when the sentence gives a position) and its fix test. Names are
// the sentence types without talker, but for the autopilot's "$RBT".
struct SentenceHandler {
    const char* name;
    bool (*parse)(const Fields&, GPSValues&);
    bool (*fix)(const GPSValues&);
};

const SentenceHandler handlers[] = {
    {"$RBT", parseRbt, rbtFix}, {"GGA", parseGga, ggaFix},  {"GLL", parseGll, gllFix},
    {"RMC", parseRmc, rmcFix},  {"GSA", parseGsa, nullptr}, {"GSV", parseGsv, nullptr},
    {"VTG", parseVtg, nullptr}, {"ZDA", parseZda, nullptr},
};

// Talkers whose sentences mean the same: GPS, any mix of systems, GLONASS, Galileo, BeiDou
// (both spellings), QZSS.
const char* const talkers[] = {"GP", "GN", "GL", "GA", "GB", "BD", "GQ"};

// The handler of the sentence's name (field 0, whole), or null.
const SentenceHandler* handlerOf(const char* name) {
    if (strcmp(name, handlers[0].name) == 0) return &handlers[0];
    for (const SentenceHandler& h : handlers)
        if (h.name[0] != '$' && IsNmeaSentence(name, h.name)) return &h;
    return nullptr;
}

// The last fix: its position and when it came (monotonic ms), under its own lock.
std::mutex fixLock;
GPSValues lastFix;
uint64_t lastFixMs = 0;
bool haveFix = false;

// A position the record can stand for: hemisphere letters where the sentence has them, and
// never the 0,0 an empty sentence leaves.
bool plausiblePosition(const GPSValues& g) {
    if (g.gps_latitude == 0.0f && g.gps_longitude == 0.0f) return false;
    if (!std::isfinite(g.gps_latitude) || !std::isfinite(g.gps_longitude)) return false;
    return (g.gps_lat_reference == 'N' || g.gps_lat_reference == 'S') &&
           (g.gps_long_reference == 'E' || g.gps_long_reference == 'W');
}

void noteFix(const GPSValues& g) {
    std::lock_guard<std::mutex> lock(fixLock);
    lastFix = g;
    lastFixMs = ZelMonotonicMs();
    haveFix = true;
}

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
double nmeaMagnitudeDegrees(double v) {
    double d = trunc(v / 100.0);
    return d + (v - 100.0 * d) / 60.0;
}

float nmeaMagnitudeToDegrees(float v) {
    return single(nmeaMagnitudeDegrees((double)v));
}

// A ddmm.mmmm field and its hemisphere letter as signed degrees (south and west negative).
double signedDegrees(const Fields& s, int n, char negative) {
    const double v = s.d(n);
    if (!std::isfinite(v)) return 0;
    const double d = v < 0 ? -nmeaMagnitudeDegrees(-v) : nmeaMagnitudeDegrees(v);
    return s.c(n + 1) == negative ? -d : d;
}

// The kind of a sentence a capture's block keeps (BLOCK_ bit); 0 for any other.
U8 blockKind(const std::string& sentence) {
    if (sentence.compare(0, 4, "$RBT") == 0) return BLOCK_RBT;
    // Any satellite talker's GGA and RMC.
    if (IsNmeaSentence(sentence.c_str(), "GGA")) return BLOCK_GGA;
    if (IsNmeaSentence(sentence.c_str(), "RMC")) return BLOCK_RMC;
    return 0;
}

// Calls `take` with each sentence of the block's text (up to the fixed part at the first '>') as
// the receiver's were taken: autopilot lines as they are, GGA and RMC with a good checksum.
template <class Take> void forEachBlockSentence(const char* mdata, size_t size, Take take) {
    const size_t len = strnlen(mdata, size);
    const char* gt = static_cast<const char*>(memchr(mdata, '>', len));
    const char* end = gt ? gt : mdata + len;
    for (const char* line = mdata; line < end;) {
        const char* stop = line;
        while (stop < end && *stop != '\r' && *stop != '\n')
            ++stop;
        if (stop < end) ++stop; // the line end stays with its sentence
        const std::string sentence(line, (size_t)(stop - line));
        line = stop;
        const U8 kind = blockKind(sentence);
        if (kind == BLOCK_RBT || (kind && IsBadNMEACheckSum(sentence.c_str()) == 0))
            take(sentence, kind);
    }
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

BOOL IsNmeaSentence(const char* sentence, const char* type) {
    if (sentence[0] != '$') return FALSE;
    bool known = false;
    for (const char* t : talkers)
        known = known || strncmp(sentence + 1, t, 2) == 0;
    const size_t n = strlen(type);
    if (!known || strncmp(sentence + 3, type, n) != 0) return FALSE;
    const char after = sentence[3 + n];
    return after == ',' || after == '*' || after == '\0' ? TRUE : FALSE;
}

BOOL ParseNmeaInto(GPSValues* record, const char* string) {
    Fields s(string);
    const SentenceHandler* h = handlerOf(s.text(0));
    return h && h->parse(s, *record) ? TRUE : FALSE;
}

GPSValues* ParseNmea(const char* string) {
    if (firstTime.exchange(FALSE)) GPSPrevious = GPS;
    Fields s(string);
    const SentenceHandler* h = handlerOf(s.text(0));
    if (h && h->parse(s, GPS)) {
        gotLatLong = TRUE;
        if (h->fix && h->fix(GPS) && plausiblePosition(GPS)) noteFix(GPS);
    }
    return &GPS;
}

U8 ParseBlockSentences(const char* mdata, size_t size, GPSValues* record) {
    *record = GPSValues();
    U8 seen = 0;
    std::vector<std::pair<double, std::string>> sentences; // seconds after the first, text
    double first = -1;
    forEachBlockSentence(mdata, size, [&](const std::string& sentence, U8 kind) {
        NmeaFix fix;
        double after = 0;
        if (ParseNmeaFix(sentence.c_str(), &fix) && fix.hasTime) {
            if (first < 0) first = fix.utcTime;
            after = NmeaSecondsAfter(fix.utcTime, first);
        }
        sentences.push_back({after, sentence});
        seen |= kind;
    });
    // Older fixes first, so the newest fix's position and time win over those of an older
    // sentence that follows it in the block; one fix's sentences keep their order.
    if (!(seen & BLOCK_RBT))
        std::stable_sort(sentences.begin(), sentences.end(),
                         [](const std::pair<double, std::string>& a,
                            const std::pair<double, std::string>& b) { return a.first < b.first; });
    for (const auto& s : sentences)
        ParseNmeaInto(record, s.second.c_str());
    return seen;
}

double NmeaSecondsAfter(double a, double b) {
    auto seconds = [](double t) {
        if (!(t >= 0 && t < 240000)) return 0.0; // not a time of day
        const long whole = (long)t;
        return (double)(whole / 10000) * 3600.0 + (double)(whole / 100 % 100) * 60.0 +
               (t - (double)(whole - whole % 100));
    };
    double d = seconds(a) - seconds(b);
    if (d > 43200) d -= 86400;
    if (d < -43200) d += 86400;
    return d;
}

BOOL ParseNmeaFix(const char* sentence, NmeaFix* fix) {
    *fix = NmeaFix();
    const Fields s(sentence);
    const U8 kind = blockKind(s.text(0));
    if (kind != BLOCK_GGA && kind != BLOCK_RMC) return FALSE;
    const bool gga = kind == BLOCK_GGA;
    fix->kind = kind;
    const double t = s.d(1);
    fix->hasTime = s.has(1) && t >= 0 && t < 240000; // hhmmss.ss
    fix->utcTime = fix->hasTime ? t : 0;
    const int at = gga ? 2 : 3; // the latitude's field
    fix->latitude = signedDegrees(s, at, 'S');
    fix->longitude = signedDegrees(s, at + 2, 'W');
    fix->valid = (gga ? s.i(6) > 0 : s.c(2) == 'A') && s.has(at) && s.has(at + 2) &&
                 std::fabs(fix->latitude) <= 90 && std::fabs(fix->longitude) <= 180;
    if (gga) {
        fix->quality = s.i(6);
        fix->satellites = s.i(7);
        fix->hasHdop = s.has(8);
        fix->hdop = s.d(8);
        fix->hasAltitude = s.has(9);
        fix->altitude = s.d(9);
        fix->hasSeparation = s.has(11);
        fix->separation = s.d(11);
    } else {
        fix->hasCourse = s.has(7) || s.has(8);
        fix->sog = s.d(7);
        fix->track = s.d(8);
        fix->date = s.l(9);
    }
    return TRUE;
}

size_t BlockFixes(const char* mdata, size_t size, NmeaFix* out, size_t max) {
    size_t n = 0;
    forEachBlockSentence(mdata, size, [&](const std::string& sentence, U8) {
        if (n < max && ParseNmeaFix(sentence.c_str(), &out[n])) ++n;
    });
    return n;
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
    if (plausiblePosition(GPS)) noteFix(GPS);
}

int64_t GPSLastFix(GPSValues* position) {
    std::lock_guard<std::mutex> lock(fixLock);
    if (!haveFix) return -1;
    *position = lastFix;
    return (int64_t)(ZelMonotonicMs() - lastFixMs);
}

// Negative values (never written by a receiver, which gives hemispheres as letters) keep their
// sign; anything that is not a number gives 0.
float NmeaToDegrees(float v) {
    if (!std::isfinite(v)) return 0.0f;
    return v < 0 ? -nmeaMagnitudeToDegrees(-v) : nmeaMagnitudeToDegrees(v);
}

double LatitudeDegrees(const GPSValues* g) {
    const double d = NmeaToDegrees(g->gps_latitude);
    return g->gps_lat_reference == 'S' ? -d : d;
}

double LongitudeDegrees(const GPSValues* g) {
    const double d = NmeaToDegrees(g->gps_longitude);
    return g->gps_long_reference == 'W' ? -d : d;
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
