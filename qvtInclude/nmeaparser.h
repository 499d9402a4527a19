// The shared position record filled by the NMEA parser, and the position functions others use.
#ifndef NMEAPARSER_H
#define NMEAPARSER_H

#include "qvttypes.h"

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

// The latest position, and the position of the last distance-triggered capture.
GPSValues* GetGPS();
GPSValues* GetGpsPrevious();
// TRUE once a sentence or the autopilot gave a position.
BOOL GPSHasLatLong();
// Whole metres from `last` to `thisOne`.
U32 EquirectangularDistance(GPSValues* thisOne, GPSValues* last);
// ddmm.mmmm to decimal degrees, and back.
float NmeaToDegrees(float v);
float DegreesToNmea(float x);

#endif
