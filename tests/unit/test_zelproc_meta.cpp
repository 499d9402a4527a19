// zelproc's reading of a metadata block (sentences, autopilot lines, light readings) and the
// footprint it places on the ground.
#include "zelproc.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

const double kPi = 3.14159265358979323846;

std::string block(const std::string& text, const char* fixed) {
    std::string b = text + fixed;
    b.resize(1024, '\0');
    return b;
}

const char* kFixed = ">TIME:1700000000.ILS:000100 000200 000300 000400.TEMP:000072."
                     "EXPOSURE:00004000 Ticks.SERIAL:260001 EOT\n";

struct MetaCase {
    const char* what;
    std::string text;
    bool placed;
    double lat, lon, alt;
    bool hasAlt, hasHeading;
    double heading;
    bool hasAttitude, hasRelative, hasDate;
};

TEST(ZelprocMeta, PositionFromTheBlocksSentencesOrAutopilotLine) {
    const MetaCase cases[] = {
        {"GGA and RMC, south and west",
         "$GPGGA,030719.000,3747.0873,S,17518.8938,W,1,08,1.1,59.9,M,23.7,M,,0000*6F\n"
         "$GPRMC,030719.000,A,3747.0873,S,17518.8938,W,0.69,181.39,311214,,,A*6F\n",
         true, -(37 + 47.0873 / 60), -(175 + 18.8938 / 60), 59.9, true, true, 181.39, false, false,
         true},
        {"RMC alone: no height",
         "$GPRMC,093802,A,5213.1439,N,02100.6511,E,000.0,226.0,160305,004.2,E,D*15\n", true,
         52 + 13.1439 / 60, 21 + 0.6511 / 60, 0, false, true, 226.0, false, false, true},
        {"a sentence with a bad checksum is not taken",
         "$GPGGA,093802,5213.1439,N,02100.6511,E,2,10,0.9,137.2,M,36.2,M,,*44\n", false, 0, 0, 0,
         false, false, 0, false, false, false},
        {"autopilot line: signed position, height above home, attitude",
         "$MAV 1234,-455000000,-735000000,123400,45600,0,0,0,27000,1234,0.100000,-0.200000,"
         "0.0,0.0,0.0,0.0\n",
         true, -45.5, -73.5, 123.4, true, true, 270.0, true, true, false},
        {"sentences and the attitude line: signed position, the receiver's time and date",
         "$GPGGA,151230.50,3436.5000,S,05822.6000,W,1,09,0.9,25.0,M,17.0,M,,*5F\n"
         "$GPRMC,151230.50,A,3436.5000,S,05822.6000,W,12.0,123.4,181226,,,A*65\n"
         "$MAV 2116,-346083335,-583766670,25000,0,0,0,0,27800,2116,-0.000000,0.000000,0.0,0.0,"
         "0.0,0.0\n",
         true, -(34 + 36.5 / 60), -(58 + 22.6 / 60), 25.0, true, true, 278.0, true, false, true},
        {"an older camera's attitude line, without signs: north and east, as it always read",
         "$MAV 2116,346083335,583766670,25000,0,0,0,0,27800,2116,0.010000,0.020000,0.0,0.0,0.0,"
         "0.0\n",
         true, 34 + 36.5 / 60, 58 + 22.6 / 60, 25.0, true, true, 278.0, true, false, false},
        {"a receiver of several systems (u-blox M9N, NMEA 4.1): GN talker",
         "$GNGGA,223745.00,3806.62964,N,12237.61382,W,2,12,0.54,83.1,M,-29.5,M,,0000*44\n"
         "$GNRMC,223745.00,A,3806.62964,N,12237.61382,W,0.040,123.4,110720,,,D,V*24\n",
         true, 38 + 6.62964 / 60, -(122 + 37.61382 / 60), 83.1, true, true, 123.4, false, false,
         true},
        {"no receiver", "", false, 0, 0, 0, false, false, 0, false, false, false},
    };
    for (const MetaCase& c : cases) {
        const std::string b = block(c.text, kFixed);
        CaptureMeta m;
        ReadCaptureMeta(b.data(), &m);
        EXPECT_EQ(m.hasPosition != 0, c.placed) << c.what;
        EXPECT_TRUE(m.hasTime && m.time == 1700000000u) << c.what;
        EXPECT_TRUE(m.hasIls && m.nir == 100 && m.blue == 400 && m.exposure == 4000) << c.what;
        EXPECT_EQ(m.hasGpsDate != 0, c.hasDate) << c.what;
        if (!c.placed) continue;
        // ddmm.mmmm goes through the receiver's single-precision record.
        EXPECT_NEAR(m.latitude, c.lat, 2e-5) << c.what;
        EXPECT_NEAR(m.longitude, c.lon, 5e-5) << c.what;
        EXPECT_EQ(m.hasAltitude != 0, c.hasAlt) << c.what;
        if (c.hasAlt) {
            EXPECT_NEAR(m.altitude, c.alt, 1e-3) << c.what;
        }
        EXPECT_EQ(m.hasHeading != 0, c.hasHeading) << c.what;
        if (c.hasHeading) {
            EXPECT_NEAR(m.heading, c.heading, 1e-3) << c.what;
        }
        EXPECT_EQ(m.hasAttitude != 0, c.hasAttitude) << c.what;
        EXPECT_EQ(m.hasRelativeAltitude != 0, c.hasRelative) << c.what;
    }
    // The receiver's fix time, date, speed and track beside an attitude line.
    CaptureMeta m;
    ReadCaptureMeta(block(cases[4].text, kFixed).data(), &m);
    EXPECT_TRUE(m.hasGpsTime && m.gpsHour == 15 && m.gpsMinute == 12);
    EXPECT_NEAR(m.gpsSecond, 30.5, 1e-3);
    EXPECT_TRUE(m.hasGpsDate && m.gpsYear == 2026 && m.gpsMonth == 12 && m.gpsDay == 18);
    EXPECT_TRUE(m.hasSpeed);
    EXPECT_NEAR(m.speedKnots, 12.0, 1e-4);
    EXPECT_NEAR(m.track, 123.4, 1e-4);
}

TEST(ZelprocMeta, FootprintFromHeightAboveTheGround) {
    CaptureMeta m;
    m.hasPosition = m.hasAltitude = m.hasHeading = TRUE;
    m.latitude = 10;
    m.longitude = 20;
    m.altitude = 300;
    m.heading = 0;
    double c[4][2];
    // The ground at 200 m: 100 m up, the long side (62.2 degrees) across the heading (north).
    ASSERT_TRUE(Footprint(m, 200, c));
    const double r = 6371008.8, toM = kPi / 180 * r;
    const double across = 100 * std::tan(31.1 * kPi / 180),
                 along = 100 * std::tan(24.4 * kPi / 180);
    EXPECT_NEAR((c[0][1] - 10) * toM, along, 0.01);                             // front ...
    EXPECT_NEAR((c[0][0] - 20) * toM * std::cos(10 * kPi / 180), across, 0.01); // ... right
    EXPECT_NEAR((c[2][1] - 10) * toM, -along, 0.01);                            // back left
    EXPECT_NEAR((c[2][0] - 20) * toM * std::cos(10 * kPi / 180), -across, 0.01);
    // The height above home of an autopilot comes first.
    m.hasRelativeAltitude = TRUE;
    m.relativeAltitude = 50;
    ASSERT_TRUE(Footprint(m, 1000, c));
    EXPECT_NEAR((c[0][1] - 10) * toM, along / 2, 0.01);
    // No height above the ground, no heading or no position: no footprint.
    m.hasRelativeAltitude = FALSE;
    EXPECT_FALSE(Footprint(m, 300, c));
    m.hasHeading = FALSE;
    EXPECT_FALSE(Footprint(m, 0, c));
}

TEST(ZelprocMeta, NamesSortByCaptureAndBand) {
    EXPECT_EQ(ExtractionNameOf("QVA00012.JPG"), "QVX00012.TIF");
    EXPECT_EQ(ExtractionNameOf("flight7.jpg"), "flight7.TIF");
    EXPECT_EQ(SurveyNameOf("QVA00012.JPG", 0), "QVS00012_1_NIR.TIF");
    EXPECT_EQ(SurveyNameOf("QVR00012_1.JPG", 2), "QVS00012_1_3_Green.TIF");
    // Processed and unprocessed captures sort together by number.
    EXPECT_LT(SurveyNameOf("QVR00011.JPG", 2), SurveyNameOf("QVA00012.JPG", 0));
    const std::string b = block("", kFixed);
    EXPECT_EQ(CaptureUuid("QVA00012.JPG", b.data(), 100),
              CaptureUuid("QVA00012.JPG", b.data(), 100));
    EXPECT_NE(CaptureUuid("QVA00012.JPG", b.data(), 100),
              CaptureUuid("QVA00013.JPG", b.data(), 100));
}

} // namespace
