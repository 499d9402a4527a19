// The shared position record filled by the NMEA parser, and the position functions others use.
#ifndef NMEAPARSER_H
#define NMEAPARSER_H

#include "qvttypes.h"

#include <cstdint>
#include <mutex>

// The member initialisers are the values before the first sentence.
struct GPSValues {
    float gps_utc_time = 0;
    int gps_day = 0;
    int gps_month = 0;
    int gps_year = 0;
    int gps_tz = 0;
    float gps_latitude = 0;
    char gps_lat_reference = 'N';
    float gps_longitude = 0;
    char gps_long_reference = 'W';
    int gps_quality = 0;
    int gps_satellite_count = 0;
    float gps_hdop = 0;
    float gps_altitude = 0;
    char gps_altitude_unit = 'M';
    float gps_separation = 0;
    char gps_separation_unit = 'M';
    float gps_differential_age = 0;
    int gps_differential_station_id = 0;
    char gps_status = 'A';
    char gps_mode_indicator = 'S';
    char gps_op_mode = 'A';
    char gps_fix_mode = 'F';
    int gps_satellites_in_use[12] = {};
    float gps_pdop = 0;
    float gps_vdop = 0;
    int gps_gsv_message_count = 0;
    int gps_gsv_message_number = 0;
    int gps_total_sats_in_view = 0;
    int gps_prn_number[3][4] = {};
    int gps_elevation[3][4] = {};
    int gps_azimuth[3][4] = {};
    int gps_snr[3][4] = {};
    char gps_rmc_status = 'A';
    float gps_sog = 0;
    float gps_track = 0;
    long gps_rmc_date = 0;
    float gps_mag_variation = 0;
    char gps_variation_direction = 'F';
    char gps_sys_mode_indicator = 'E';
    float gps_track_magnetic = 0;
    float gps_sog_kilometers = 0;
    float gps_roll = 0;
    float gps_pitch = 0;
};

#define NMEA_MAX 200 // longest sentence body accepted after the '$'
// Bytes a receive buffer of GPSGetString must hold: '$', NMEA_MAX characters, line end, NUL.
#define NMEA_BUFFER (NMEA_MAX + 3)
#define KEPT_SENTENCE_SIZE 1024
#define AUTOPILOT_LINE_SIZE 1152
#define ATTITUDE_LINE_SIZE 256

// A character source for GPSGetString (the USB GPS port, the serial console, a test's text).
// `getCfunc` returns the next byte (0-255) or a negative value when none could be read; it
// should wait a little (a few milliseconds) before giving up, since GPSGetString asks again
// until its deadline. `receiveBuffer` holds at least NMEA_BUFFER bytes.
// `quietBad`: bad sentences are line noise not worth logging (a port whose rate is searched).
struct ListenStruct {
    char* receiveBuffer;
    S16 (*getCfunc)(BOOL noSleep);
    BOOL quietBad = FALSE;
};

// The GPS lock. It is held over the handling of one complete sentence (parse, keep, rebuild
// the metadata) and by every writer and reader of `metaData` and of the kept sentences below:
// the capture's copy, the attitude line of the sensor poll, the autopilot links. Readers of
// single fields of the position record do not take it. Lock order: the GPS lock before the
// event-log lock; nothing else is taken while it is held.
extern std::mutex GPSLock;

// Latest accepted sentences, guarded by GPSLock; each text ends in its line-end character.
extern char ggaData[KEPT_SENTENCE_SIZE];
extern int ggaLen;
extern char rmcData[KEPT_SENTENCE_SIZE];
extern int rmcLen;
// The last autopilot line ("$RBT" sentence, "$MAV" line or data block); it replaces the NMEA
// text.
extern char rbtData[AUTOPILOT_LINE_SIZE];
extern int rbtLen;
// The inertial unit's last attitude line ("$MAV" with signed degrees); it follows the NMEA text,
// which keeps the receiver's hemispheres, time, date, speed and track in every capture.
extern char attitudeData[ATTITUDE_LINE_SIZE];
extern int attitudeLen;

// Collects one sentence from `Listen` (the caller has consumed the leading '$') and handles it:
// "$RBT" lines, GGA and RMC sentences become the capture metadata; every sentence is logged.
// A '$' inside ends the broken sentence before it and starts the next. Returns after the line
// end, a malformed sentence, or about 250 ms without a character: TRUE when the sentence was
// whole (a good checksum, or an autopilot line).
BOOL GPSGetString(ListenStruct* Listen);
// Rebuilds `metaData` from the kept sentences; the caller holds GPSLock.
void updateMetaData();
// Makes `msg` plus a line feed the autopilot line and the metadata (takes GPSLock).
void SaveMavMsg(const char* msg);
// Makes `line` plus a line feed the attitude line and rebuilds the metadata (takes GPSLock).
void SaveAttitudeLine(const char* line);

// 0 when the "*hh" checksum of the sentence is right; 1 when there is no '*'; else the residue.
S16 IsBadNMEACheckSum(const char* input);
// Parses one sentence into the position record and returns it.
GPSValues* ParseNmea(const char* string);
// Parses one sentence into `record` alone; TRUE when the sentence gives a position.
BOOL ParseNmeaInto(GPSValues* record, const char* string);
// TRUE when `sentence` is the NMEA sentence `type` ("GGA") of any satellite talker (GP, GN,
// GL, GA, GB, BD, GQ): receivers of several systems name the same sentence differently.
BOOL IsNmeaSentence(const char* sentence, const char* type);
// The receiver's record as a capture's metadata block (`size` bytes, its text up to the fixed
// part at the first '>') describes it: a fresh record with the block's GGA and RMC sentences
// (good checksums) parsed from the oldest fix to the newest by their time of day (in the block's
// order within one fix), so the newest fix's position and time are never an older sentence's;
// autopilot "$RBT" lines in order. The kinds of sentence found (BLOCK_ bits); 0 when none.
#define BLOCK_GGA 1
#define BLOCK_RMC 2
#define BLOCK_RBT 4
U8 ParseBlockSentences(const char* mdata, size_t size, GPSValues* record);
// One GGA or RMC sentence as its own fix, in double precision from the text (single precision
// loses up to half a metre of a ddmm.mmmm position), so that a reader can tell its epochs apart.
struct NmeaFix {
    U8 kind = 0;          // BLOCK_GGA or BLOCK_RMC
    BOOL hasTime = FALSE; // the UTC time of day hhmmss.ss
    double utcTime = 0;
    BOOL valid = FALSE;                 // a fix (GGA quality above 0, RMC status A) with a position
    double latitude = 0, longitude = 0; // signed degrees, south and west negative
    int quality = 0, satellites = 0;    // GGA
    BOOL hasHdop = FALSE, hasAltitude = FALSE, hasSeparation = FALSE;
    double hdop = 0, altitude = 0, separation = 0; // metres above sea level; geoid above ellipsoid
    BOOL hasCourse = FALSE;                        // RMC
    double sog = 0, track = 0;                     // knots, degrees
    long date = 0;                                 // ddmmyy
};
// FALSE when the sentence is neither GGA nor RMC.
BOOL ParseNmeaFix(const char* sentence, NmeaFix* fix);
// Seconds from UTC time of day `b` to `a` (hhmmss.ss), within half a day either way: a fix just
// after midnight follows one just before it.
double NmeaSecondsAfter(double a, double b);
// The block's GGA and RMC sentences (those ParseBlockSentences takes), each its own fix, in the
// block's order; at most `max` of them.
size_t BlockFixes(const char* mdata, size_t size, NmeaFix* out, size_t max);

// The latest position, and the position of the last distance-triggered capture.
GPSValues* GetGPS();
GPSValues* GetGpsPrevious();
// TRUE once a sentence or the autopilot gave a position.
BOOL GPSHasLatLong();
void MavGotLatLong();
// The last fix (a position sentence that reported one, never 0,0; or the autopilot's position)
// into `position`, and its age in ms on the monotonic clock; -1 when there has been none.
int64_t GPSLastFix(GPSValues* position);
// A fix older than this is shown as lost.
#define GPS_FIX_FRESH_MS 5000
// Whole metres from `last` to `thisOne`.
U32 EquirectangularDistance(GPSValues* thisOne, GPSValues* last);
// ddmm.mmmm to decimal degrees, and back.
float NmeaToDegrees(float v);
float DegreesToNmea(float x);
// The record's position in decimal degrees, negative south and west of the hemisphere letters.
double LatitudeDegrees(const GPSValues* g);
double LongitudeDegrees(const GPSValues* g);
double deg2rad(double x);

#endif
