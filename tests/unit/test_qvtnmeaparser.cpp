// GPS sentences from a character source: checksums, malformed and foreign sentences, the kept
// GGA/RMC text and "$RBT" lines as capture metadata, the parser's fields, coordinates.
#include "freshprocess.h"
#include "nmeaparser.h"
#include "qvtdebug.h"
#include "simtrack.h"
#include "testroot.h"
#include "zelplatform.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <chrono>

namespace {

const char* kLog = "/home/mirovane/RORERE/CURRENT.LOG";
// Sentences of a Garmin 17N and a GlobalSat BU-353-S4 receiver, as they recorded them.
const std::string kGarminGga =
    "$GPGGA,093802,5213.1439,N,02100.6511,E,2,10,0.9,137.2,M,36.2,M,,*43";
const std::string kGarminRmc =
    "$GPRMC,093802,A,5213.1439,N,02100.6511,E,000.0,226.0,160305,004.2,E,D*15";
const std::string kSirfGga =
    "$GPGGA,030719.000,3747.0873,S,17518.8938,E,1,08,1.1,59.9,M,23.7,M,,0000*7D";

// A character source over a text: its bytes, then nothing.
std::string feed;
size_t fed = 0;
S16 textChr(BOOL) {
    return fed < feed.size() ? (S16)(U8)feed[fed++] : (S16)-1;
}

char receive[NMEA_BUFFER];
ListenStruct textSource = {receive, textChr};

// Hands a sentence (with its '$') to GPSGetString as a reader that has just read the '$'.
void send(const std::string& sentence) {
    feed = sentence.substr(1);
    fed = 0;
    GPSGetString(&textSource);
}

std::string metadata() {
    std::lock_guard<std::mutex> g(GPSLock);
    return metaData;
}

std::string logText() {
    WriteBufferedLogMessages(TRUE);
    return TestRead(kLog);
}

class Sentences : public ::testing::Test {
  protected:
    void SetUp() override {
        TestRoot();
        DebugLevel = 0;
        QVTCamGetSettings()->m_logEvents = 2; // bad and unknown sentences are logged too
        TestRemove(kLog);
    }
};

TEST_F(Sentences, HandlingFollowsTheKindAndChecksumOfEachSentence) {
    struct Case {
        std::string sentence;
        const char* logKind; // the log line's first word ("" for none)
        // What the position record took; no latitude when the sentence is not parsed.
        float latitude = 0, longitude = 0;
        char latRef = 0, longRef = 0;
    };
    const std::string sirfLower = kSirfGga.substr(0, kSirfGga.size() - 1) + "d";
    // A GGA whose altitude has leading zeros, so that `n` characters follow its '$'.
    auto ggaOfLength = [](size_t n) {
        std::string body = "GPGGA,120000,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,46.9,M,,";
        body.insert(body.find("545.4"), n - 3 - body.size(), '0');
        return SimNmeaSentence(body);
    };
    const std::string s200 = ggaOfLength(200), s201 = ggaOfLength(201);
    ASSERT_EQ(s200.size(), 201u);
    ASSERT_EQ(s201.size(), 202u);
    // A GGA and an RMC of `talker`, south and west.
    auto gga = [](const char* talker) {
        return SimNmeaSentence(std::string(talker) +
                               "GGA,093802.00,3747.0873,S,17518.8938,W,1,10,0.9,1,M,1,M,,") +
               "\r\n";
    };
    auto rmc = [](const char* talker) {
        return SimNmeaSentence(std::string(talker) +
                               "RMC,093802.00,A,3747.0873,S,17518.8938,W,0.5,1.0,160305,,") +
               "\r\n";
    };
    const Case cases[] = {
        {kGarminGga + "\r", "GPS", 5213.1439f, 2100.6511f, 'N', 'E'},
        {"$GPGGA,1,4000.0,N,0,E*00\r\n", "BADGPS"},      // wrong checksum
        {"$GPGGA,1,4000.0,N,00000.0,E,1\r\n", "BADGPS"}, // no checksum at all
        // Every satellite system's talker gives the same sentences.
        {gga("GN"), "GPS", 3747.0873f, 17518.8938f, 'S', 'W'},
        {gga("GL"), "GPS", 3747.0873f, 17518.8938f, 'S', 'W'},
        {gga("GA"), "GPS", 3747.0873f, 17518.8938f, 'S', 'W'},
        {gga("GB"), "GPS", 3747.0873f, 17518.8938f, 'S', 'W'},
        {gga("BD"), "GPS", 3747.0873f, 17518.8938f, 'S', 'W'},
        {gga("GQ"), "GPS", 3747.0873f, 17518.8938f, 'S', 'W'},
        {rmc("GN"), "GPS", 3747.0873f, 17518.8938f, 'S', 'W'},
        {rmc("BD"), "GPS", 3747.0873f, 17518.8938f, 'S', 'W'},
        {gga("GX"), "XGPS"}, // no satellite system's talker
        {gga("P"), "XGPS"},  // a maker's own sentence
        {SimNmeaSentence("GNGGAX,093802,4000.0,N,00100.0,E,1") + "\r\n", "XGPS"},
        // NMEA 4.1 (u-blox M9N): RMC with mode and navigation status, GGA, GSA with system.
        {"$GNRMC,223745.00,A,3806.62964,N,12237.61382,W,0.040,,110720,,,D,V*0E\r\n", "GPS",
         3806.62964f, 12237.61382f, 'N', 'W'},
        {"$GNGGA,223745.00,3806.62964,N,12237.61382,W,2,12,0.54,83.1,M,-29.5,M,,0000*44\r\n", "GPS",
         3806.62964f, 12237.61382f, 'N', 'W'},
        {"$GNGSA,A,3,29,20,18,16,51,13,44,26,,,,,0.99,0.54,0.83,1*0E\r\n", "XGPS"},
        {SimNmeaSentence("GPGSA,A,3,17,28,,,,,1.8,1.1,1.5") + "\r\n", "XGPS"},
        {sirfLower + "\n", "GPS", 3747.0873f, 17518.8938f, 'S', 'E'}, // lower-case checksum
        {s200 + "\n", "GPS", 4807.038f, 1131.0f, 'N', 'E'},           // 200 after the '$'
        {s201 + "\n", "BADGPS"},                                      // 201: malformed
        {"$GPGGA,1,4000.0\x01,N*00\r\n", "BADGPS"},                   // a control character inside
        {"$GPGGA,1,4000.0!\r\n", "BADGPS"}, // a line end after '!' is no end
        {kGarminRmc + "\r\n", "GPS", 5213.1439f, 2100.6511f, 'N', 'E'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        TestRemove(kLog);
        GPSValues* gps = GetGPS();
        gps->gps_latitude = gps->gps_longitude = 1.0f;
        gps->gps_lat_reference = gps->gps_long_reference = '?';
        send(c.sentence);
        std::string log = logText();
        EXPECT_EQ(log.substr(0, log.find(' ')), c.logKind) << log;
        if (c.latRef == 0) {
            EXPECT_EQ(gps->gps_latitude, 1.0f) << "not parsed";
            continue;
        }
        EXPECT_FLOAT_EQ(gps->gps_latitude, c.latitude);
        EXPECT_FLOAT_EQ(gps->gps_longitude, c.longitude);
        EXPECT_EQ(gps->gps_lat_reference, c.latRef);
        EXPECT_EQ(gps->gps_long_reference, c.longRef);
    }
    // The last GGA and RMC kept, each with its line end (the CR of the GGA, the CR of the RMC
    // that the LF after it no longer reaches).
    EXPECT_EQ(std::string(ggaData), s200 + "\n");
    EXPECT_EQ(std::string(rmcData), kGarminRmc + "\r");
    EXPECT_EQ(metadata(), s200 + "\n" + kGarminRmc + "\r");
    EXPECT_FLOAT_EQ(GetGPS()->gps_altitude, 545.4f) << "the RMC has no altitude; the GGA's stays";
}

// A sentence cut short on the line: the '$' of the next one starts it, so only the cut one is
// lost. As the USB reader and the console's '$' command both hand the rest of the line on.
TEST_F(Sentences, ADollarInsideStartsTheNextSentence) {
    const std::string cut = "$GPGGA,1,4000.0";
    send(cut + kSirfGga + "\r\n");
    std::string log = logText();
    EXPECT_EQ(log.substr(0, log.find('\n')).substr(log.find(' ', 7) + 7), cut) << log;
    EXPECT_EQ(log.rfind("BADGPS ", 0), 0u) << log;
    EXPECT_NE(log.find("\nGPS "), std::string::npos) << log;
    EXPECT_NE(log.find(kSirfGga + "\r"), std::string::npos) << log;
    EXPECT_EQ(std::string(ggaData), kSirfGga + "\r");
    EXPECT_FLOAT_EQ(GetGPS()->gps_longitude, 17518.8938f);
    // Two in a row, then a whole one.
    TestRemove(kLog);
    send("$GN$GNRMC,1$" + kGarminRmc.substr(1) + "\r\n");
    EXPECT_EQ(std::string(rmcData), kGarminRmc + "\r");
    log = logText();
    EXPECT_EQ(log.find("BADGPS"), 0u) << log;
    EXPECT_NE(log.find("BADGPS", 1), std::string::npos) << log;
}

// What counts as a fix: a position sentence reporting one, never the 0,0 of empty fields.
TEST_F(Sentences, OnlyRealFixesCount) {
    GPSValues fix;
    const std::string novato =
        SimNmeaSentence("GNGGA,120001.00,3806.62964,N,12237.61382,W,1,12,0.54,83.1,M,,M,,") +
        "\r\n";
    send(novato);
    ASSERT_GE(GPSLastFix(&fix), 0);
    EXPECT_LT(GPSLastFix(&fix), 5000) << "just now";
    EXPECT_FLOAT_EQ(fix.gps_longitude, 12237.61382f);
    EXPECT_EQ(fix.gps_long_reference, 'W');
    // None of these is a fix: the last one stays, and keeps its age.
    const std::string noFix[] = {
        SimNmeaSentence("GNGGA,120000.00,,,,,0,00,99.99,,,,,,") + "\r\n",
        SimNmeaSentence("GNRMC,120000.00,V,,,,,,,161226,,,N,V") + "\r\n",
        SimNmeaSentence("GPGGA,120000,0000.0000,N,00000.0000,E,1,04,9.9,0,M,0,M,,") + "\r\n",
        SimNmeaSentence("GPGGA,120000,4807.0380,N,01131.0000,E,0,00,,,M,,M,,") + "\r\n",
        SimNmeaSentence("GPRMC,120000,V,4807.0380,N,01131.0000,E,,,161226,,,N") + "\r\n",
        SimNmeaSentence("GPGGA,120000,4807.0380,,01131.0000,E,1,04,1.0,1,M,1,M,,") + "\r\n",
        SimNmeaSentence("GPZDA,201530.00,04,07,2002,-3,00") + "\r\n",
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (const std::string& s : noFix) {
        send(s);
        EXPECT_GE(GPSLastFix(&fix), 30) << s;
        EXPECT_FLOAT_EQ(fix.gps_latitude, 3806.62964f) << s;
        EXPECT_EQ(fix.gps_lat_reference, 'N') << s;
    }
    EXPECT_EQ(GetGPS()->gps_lat_reference, '\0') << "the record has the last sentence's fields";
    // A fix of another talker replaces it.
    send(SimNmeaSentence("GBRMC,120002.00,A,3747.0873,S,17518.8938,E,0.5,1.0,161226,,") + "\r\n");
    EXPECT_LT(GPSLastFix(&fix), 1000) << "a new fix";
    EXPECT_EQ(fix.gps_lat_reference, 'S');
    EXPECT_FLOAT_EQ(fix.gps_longitude, 17518.8938f);
}

TEST_F(Sentences, GgaWithEmptyDifferentialFieldsIsKeptWithItsCarriageReturn) {
    GetGPS()->gps_differential_station_id = 7;
    send(kGarminGga + "\r");
    EXPECT_EQ(IsBadNMEACheckSum(kGarminGga.c_str()), 0);
    GPSValues* gps = GetGPS();
    EXPECT_EQ(gps->gps_differential_station_id, 0) << "field 14 holds only the checksum";
    EXPECT_EQ(gps->gps_differential_age, 0.0f);
    EXPECT_FLOAT_EQ(gps->gps_latitude, 5213.1439f);
    EXPECT_EQ(gps->gps_lat_reference, 'N');
    EXPECT_FLOAT_EQ(gps->gps_altitude, 137.2f);
    EXPECT_EQ(gps->gps_quality, 2);
    EXPECT_EQ(gps->gps_satellite_count, 10);
    EXPECT_EQ(std::string(ggaData), kGarminGga + "\r");
    EXPECT_EQ(ggaLen, (int)kGarminGga.size() + 1);
    EXPECT_TRUE(GPSHasLatLong());
    // The log line carries the sentence with its own line end.
    EXPECT_NE(logText().find(" 00000 " + kGarminGga + "\r"), std::string::npos);
}

TEST_F(Sentences, NulBytesAreSkippedAndASilentSourceEndsTheWait) {
    send("$" + kGarminRmc.substr(1, 10) + std::string(1, '\0') + kGarminRmc.substr(11) + "\r");
    EXPECT_EQ(std::string(rmcData), kGarminRmc + "\r");
    // Half a sentence and then silence: given up about 250 ms later, nothing kept.
    uint64_t before = ZelMonotonicMs();
    send("$GPRMC,0938");
    uint64_t waited = ZelMonotonicMs() - before;
    EXPECT_GE(waited, 250u);
    EXPECT_LT(waited, 5000u);
    EXPECT_EQ(std::string(rmcData), kGarminRmc + "\r");
}

// The autopilot line stays the metadata for the rest of the run, so this runs in a fresh process.
void autopilotLinesReplaceTheNmeaText() {
    send(kGarminGga + "\r\n");
    ASSERT_EQ(metadata().find(kGarminGga + "\r"), 0u);

    const std::string a = "$RBT,T,0,4530.5,7315.25,88.5,123.4\n";
    send(a);
    GPSValues* gps = GetGPS();
    EXPECT_EQ(gps->gps_utc_time, 1.0f);
    EXPECT_FLOAT_EQ(gps->gps_latitude, 4530.5f);
    EXPECT_FLOAT_EQ(gps->gps_longitude, 7315.25f);
    EXPECT_FLOAT_EQ(gps->gps_track, 88.5f);
    EXPECT_FLOAT_EQ(gps->gps_track_magnetic, 88.5f);
    EXPECT_FLOAT_EQ(gps->gps_altitude, 123.4f);
    EXPECT_EQ(gps->gps_satellite_count, 1);
    EXPECT_EQ(metadata(), a);
    EXPECT_NE(logText().find("APD "), std::string::npos);

    const std::string b = "$RBT,X,1,2,3,4,5,6,7,1.5,4600.25,800.75,321.5\r";
    send(b);
    EXPECT_FLOAT_EQ(gps->gps_latitude, 4600.25f);
    EXPECT_FLOAT_EQ(gps->gps_longitude, 800.75f);
    EXPECT_FLOAT_EQ(gps->gps_hdop, 1.5f);
    EXPECT_FLOAT_EQ(gps->gps_track, 1.5f);
    EXPECT_FLOAT_EQ(gps->gps_altitude, 321.5f);
    EXPECT_EQ(metadata(), b);

    // A later GGA still moves the position, but the metadata stays the autopilot line.
    send(kGarminGga + "\r");
    EXPECT_FLOAT_EQ(gps->gps_latitude, 5213.1439f);
    EXPECT_EQ(metadata(), b);
}

TEST_F(Sentences, AutopilotLinesNeedNoChecksumAndReplaceTheNmeaText) {
    InFreshProcess(autopilotLinesReplaceTheNmeaText);
}

TEST(NmeaParser, FillsTheFieldsOfEachSentenceKind) {
    struct Case {
        std::string sentence;
        void (*check)(const GPSValues&);
    };
    const Case cases[] = {
        {"$GPGLL,4916.45,N,12311.12,W,225444,A,D*1D\r\n",
         [](const GPSValues& g) {
             EXPECT_FLOAT_EQ(g.gps_latitude, 4916.45f);
             EXPECT_EQ(g.gps_long_reference, 'W');
             EXPECT_FLOAT_EQ(g.gps_utc_time, 225444.0f);
             EXPECT_EQ(g.gps_status, 'A');
             EXPECT_EQ(g.gps_mode_indicator, 'D');
         }},
        {"$GPRMC,093802,A,5213.1439,N,02100.6511,E,000.5,226.0,160305,004.2,E*15\r",
         [](const GPSValues& g) {
             EXPECT_FLOAT_EQ(g.gps_sog, 0.5f);
             EXPECT_FLOAT_EQ(g.gps_track, 226.0f);
             EXPECT_EQ(g.gps_rmc_date, 160305);
             EXPECT_FLOAT_EQ(g.gps_mag_variation, 4.2f);
             EXPECT_EQ(g.gps_variation_direction, 'E');
             EXPECT_EQ(g.gps_sys_mode_indicator, '0') << "no mode field";
         }},
        {"$GPVTG,226,T,222,M,001.5,N,0002.8,K,D*12\r",
         [](const GPSValues& g) {
             EXPECT_FLOAT_EQ(g.gps_track, 226.0f);
             EXPECT_FLOAT_EQ(g.gps_track_magnetic, 222.0f);
             EXPECT_FLOAT_EQ(g.gps_sog, 1.5f);
             EXPECT_FLOAT_EQ(g.gps_sog_kilometers, 2.8f);
             EXPECT_EQ(g.gps_sys_mode_indicator, 'D');
         }},
        {"$GPZDA,201530.00,04,07,2002,-3,00*7D\r",
         [](const GPSValues& g) {
             EXPECT_EQ(g.gps_day, 4);
             EXPECT_EQ(g.gps_month, 7);
             EXPECT_EQ(g.gps_year, 2002);
             EXPECT_EQ(g.gps_tz, -3);
         }},
        {"$GPZDA,201531.00,05,07,2002,,*7D\r", [](const GPSValues& g) { EXPECT_EQ(g.gps_tz, -3); }},
        {"$GPGSV,3,2,12,30,23,011,29,20,17,069,20,26,09,293,23,13,07,304,10*7C\r",
         [](const GPSValues& g) {
             EXPECT_EQ(g.gps_gsv_message_count, 3);
             EXPECT_EQ(g.gps_total_sats_in_view, 12);
             EXPECT_EQ(g.gps_prn_number[1][0], 30);
             EXPECT_EQ(g.gps_elevation[1][1], 17);
             EXPECT_EQ(g.gps_azimuth[1][2], 293);
             EXPECT_EQ(g.gps_snr[1][3], 10);
         }},
        {"$GPGSV,4,4,13,99,98,97,96*7C\r",
         [](const GPSValues& g) {
             EXPECT_EQ(g.gps_gsv_message_count, 4);
             EXPECT_EQ(g.gps_gsv_message_number, 4);
             EXPECT_EQ(g.gps_total_sats_in_view, 13);
             for (int row = 0; row < 3; ++row)
                 for (int slot = 0; slot < 4; ++slot)
                     EXPECT_NE(g.gps_prn_number[row][slot], 99) << "message 4 stores no blocks";
         }},
        {"$GPGSV,3,-99999999999,13,98,97,96,95*7C\r",
         [](const GPSValues& g) {
             EXPECT_EQ(g.gps_gsv_message_number, INT32_MIN) << "saturates, stores no blocks";
             for (int row = 0; row < 3; ++row)
                 for (int slot = 0; slot < 4; ++slot)
                     EXPECT_NE(g.gps_prn_number[row][slot], 98);
         }},
        {"$GPZDA,201532.00,99999999999,-99999999999,2002,-3,00*7D\r",
         [](const GPSValues& g) {
             EXPECT_EQ(g.gps_day, INT32_MAX) << "saturates on every board";
             EXPECT_EQ(g.gps_month, INT32_MIN);
         }},
        {"$GPRMC,093802,A,5213.1439,N,02100.6511,E,000.5,226.0,4294967296160305,,*15\r",
         [](const GPSValues& g) { EXPECT_EQ(g.gps_rmc_date, INT32_MAX); }},
        {"$GNGLL,3806.62964,N,12237.61382,W,223745.00,A,D*6C\r\n",
         [](const GPSValues& g) {
             EXPECT_FLOAT_EQ(g.gps_latitude, 3806.62964f);
             EXPECT_EQ(g.gps_lat_reference, 'N');
             EXPECT_FLOAT_EQ(g.gps_longitude, 12237.61382f);
             EXPECT_EQ(g.gps_long_reference, 'W');
             EXPECT_FLOAT_EQ(g.gps_utc_time, 223745.0f);
             EXPECT_EQ(g.gps_mode_indicator, 'D');
         }},
        {"$GNVTG,,T,,M,0.040,N,0.075,K,D*3E\r\n",
         [](const GPSValues& g) {
             EXPECT_FLOAT_EQ(g.gps_sog_kilometers, 0.075f);
             EXPECT_EQ(g.gps_sys_mode_indicator, 'D');
         }},
        {"$GNZDA,223745.00,11,07,2020,00,00*7A\r\n",
         [](const GPSValues& g) {
             EXPECT_EQ(g.gps_day, 11);
             EXPECT_EQ(g.gps_year, 2020);
             EXPECT_EQ(g.gps_tz, 0);
         }},
        {"$GNRMC,223745.00,A,3806.62964,N,12237.61382,W,0.040,,110720,,,D,V*0E\r\n",
         [](const GPSValues& g) {
             EXPECT_FLOAT_EQ(g.gps_longitude, 12237.61382f);
             EXPECT_EQ(g.gps_long_reference, 'W');
             EXPECT_EQ(g.gps_rmc_date, 110720);
             EXPECT_EQ(g.gps_sys_mode_indicator, 'D') << "the mode, before the navigation status";
         }},
        {"$GPXYZ,1,2,3*00\r", [](const GPSValues& g) { EXPECT_EQ(g.gps_tz, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        c.check(*ParseNmea(c.sentence.c_str()));
    }
}

TEST(Coordinates, ConvertBetweenNmeaAndDegreesAndMeasureDistances) {
    EXPECT_FLOAT_EQ(NmeaToDegrees(830.0f), 8.5f);
    EXPECT_FLOAT_EQ(DegreesToNmea(8.5f), 830.0f);
    EXPECT_NEAR(NmeaToDegrees(DegreesToNmea(52.2190650f)), 52.2190650f, 1e-5);
    EXPECT_DOUBLE_EQ(deg2rad(180.0), 3.141592653589793);
    EXPECT_EQ(NmeaToDegrees(NAN), 0.0f);

    GPSValues a, b;
    a.gps_latitude = 5213.1439f;
    a.gps_longitude = 2100.6511f;
    EXPECT_EQ(EquirectangularDistance(&a, &a), 0u);
    // One minute of arc on a sphere of 6372.8 km is 1853.7 m; a minute of longitude at 60
    // degrees is half of that.
    struct Pair {
        float lat1, lon1, lat2, lon2;
        U32 metres;
    } pairs[] = {{5213.1439f, 2100.6511f, 5214.1439f, 2100.6511f, 1853},
                 {6000.0f, 1000.0f, 6000.0f, 1001.0f, 926},
                 {3747.0873f, 17518.8938f, 3747.0873f, 17518.8938f, 0}};
    for (const Pair& p : pairs) {
        a.gps_latitude = p.lat1;
        a.gps_longitude = p.lon1;
        b.gps_latitude = p.lat2;
        b.gps_longitude = p.lon2;
        EXPECT_NEAR((double)EquirectangularDistance(&b, &a), p.metres, 2.0);
        EXPECT_EQ(EquirectangularDistance(&b, &a), EquirectangularDistance(&a, &b));
    }
    b.gps_latitude = 1e30f;
    EXPECT_EQ(EquirectangularDistance(&b, &a), UINT32_MAX) << "nonsense is far, not undefined";
}

// Half a sentence, then a receiver that falls silent just as the clock is set an hour back; it
// speaks again (a line end) only after `kPatience` more asks, about 5 s.
const std::string kHalf = "GPRMC,0938";
const int kPatience = 5000;
int asks = 0;
S16 silentAfterClockBack(BOOL) {
    if (fed < kHalf.size()) return (S16)(U8)kHalf[fed++];
    if (asks++ == 0) ZelSetSystemClock(ZelTime() - 3600);
    if (asks > kPatience) return '\n';
    ZelSleepUs(1000);
    return -1;
}

TEST_F(Sentences, ASilentSourceIsGivenUpAfterTheClockIsSetBack) {
    ASSERT_TRUE(ZelInSandbox()); // the sandbox's clock, never the machine's
    ListenStruct source = {receive, silentAfterClockBack};
    fed = 0;
    GPSGetString(&source);
    EXPECT_LT(asks, kPatience) << "the wait for the next character followed the clock";
    EXPECT_EQ(logText().find("GPRMC,0938"), std::string::npos);
}

TEST(NmeaParser, AFixReadsInDoublePrecisionWithItsKindAndStatus) {
    NmeaFix f;
    // 5213.12345 N: single precision would lose about 0.4 m of it.
    ASSERT_TRUE(ParseNmeaFix("$GPGGA,120005.25,5213.12345,N,02100.65432,W,2,11,0.7,180.5,M,32.4,M,,*00",
                             &f));
    EXPECT_EQ(f.kind, BLOCK_GGA);
    EXPECT_TRUE(f.valid && f.hasTime && f.hasAltitude && f.hasSeparation && f.hasHdop);
    EXPECT_DOUBLE_EQ(f.utcTime, 120005.25);
    EXPECT_DOUBLE_EQ(f.latitude, 52 + 13.12345 / 60);
    EXPECT_DOUBLE_EQ(f.longitude, -(21 + 0.65432 / 60));
    EXPECT_EQ(f.quality, 2);
    EXPECT_EQ(f.satellites, 11);
    EXPECT_DOUBLE_EQ(f.altitude, 180.5);
    EXPECT_DOUBLE_EQ(f.separation, 32.4);
    ASSERT_TRUE(ParseNmeaFix("$GPRMC,120005.25,A,3747.0873,S,17518.8938,E,0.69,181.39,311214,,,A*00", &f));
    EXPECT_EQ(f.kind, BLOCK_RMC);
    EXPECT_TRUE(f.valid && f.hasCourse);
    EXPECT_DOUBLE_EQ(f.latitude, -(37 + 47.0873 / 60));
    EXPECT_DOUBLE_EQ(f.track, 181.39);
    EXPECT_EQ(f.date, 311214);
    // Without a fix: GGA quality 0, RMC void; other sentences are not fixes at all.
    ASSERT_TRUE(ParseNmeaFix("$GPGGA,120005.00,,,,,0,00,99.9,,M,,M,,*00", &f));
    EXPECT_FALSE(f.valid);
    ASSERT_TRUE(ParseNmeaFix("$GPRMC,120005.00,V,5213.1,N,02100.6,E,,,181226,,,N*00", &f));
    EXPECT_FALSE(f.valid);
    EXPECT_FALSE(ParseNmeaFix("$GPVTG,226.0,T,,M,0.0,N,0.0,K,A*00", &f));
}

TEST(NmeaParser, ABlocksNewestFixWinsWhateverItsPlace) {
    auto nmea = [](const std::string& body) { return SimNmeaSentence(body) + "\n"; };
    const std::string ggaT = nmea("GPGGA,120005.00,5213.1234,N,02100.6543,E,1,09,0.8,180.5,M,32.4,M,,");
    const std::string rmcT1 = nmea("GPRMC,120004.00,A,5213.1100,N,02100.6400,E,23.3,60.0,181226,,,A");
    const std::string tail = ">TIME:1700000000.";
    for (const std::string& text : {ggaT + rmcT1 + tail, rmcT1 + ggaT + tail}) {
        GPSValues g;
        EXPECT_EQ(ParseBlockSentences(text.c_str(), text.size(), &g), BLOCK_GGA | BLOCK_RMC);
        EXPECT_FLOAT_EQ(g.gps_latitude, 5213.1234f) << text;
        EXPECT_FLOAT_EQ(g.gps_utc_time, 120005.0f) << text;
        EXPECT_FLOAT_EQ(g.gps_altitude, 180.5f) << text;
        EXPECT_FLOAT_EQ(g.gps_track, 60.0f) << "the older RMC's course, no newer one: " << text;
    }
    EXPECT_DOUBLE_EQ(NmeaSecondsAfter(120005.5, 120004.0), 1.5);
    EXPECT_DOUBLE_EQ(NmeaSecondsAfter(1.0, 235959.0), 2.0) << "across midnight";
    EXPECT_DOUBLE_EQ(NmeaSecondsAfter(235959.0, 1.0), -2.0);
}

} // namespace
