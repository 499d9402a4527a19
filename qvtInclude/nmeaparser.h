// The shared position record filled by the NMEA parser, and the position functions others use.
#ifndef NMEAPARSER_H
#define NMEAPARSER_H

#include "qvttypes.h"

struct GPSValues {
    float gps_utc_time;
    int gps_day;
    int gps_month;
    int gps_year;
    int gps_tz;
    float gps_latitude;
    char gps_lat_reference;
    float gps_longitude;
    char gps_long_reference;
    int gps_quality;
    int gps_satellite_count;
    float gps_hdop;
    float gps_altitude;
    char gps_altitude_unit;
    float gps_separation;
    char gps_separation_unit;
    float gps_differential_age;
    int gps_differential_station_id;
    char gps_status;
    char gps_mode_indicator;
    char gps_op_mode;
    char gps_fix_mode;
    int gps_satellites_in_use[12];
    float gps_pdop;
    float gps_vdop;
    int gps_gsv_message_count;
    int gps_gsv_message_number;
    int gps_total_sats_in_view;
    int gps_prn_number[3][4];
    int gps_elevation[3][4];
    int gps_azimuth[3][4];
    int gps_snr[3][4];
    char gps_rmc_status;
    float gps_sog;
    float gps_track;
    long gps_rmc_date;
    float gps_mag_variation;
    char gps_variation_direction;
    char gps_sys_mode_indicator;
    float gps_track_magnetic;
    float gps_sog_kilometers;
    float gps_roll;
    float gps_pitch;
};

// The latest position, and the position of the last distance-triggered capture.
GPSValues* GetGPS();
GPSValues* GetGpsPrevious();
// Whole metres from `last` to `thisOne`.
U32 EquirectangularDistance(GPSValues* thisOne, GPSValues* last);

#endif
