// zelproc's reading of a metadata block (sentences, autopilot lines, light readings) and the
// footprint it places on the ground.
#include "simtrack.h"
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
        // Double precision from the sentence's text; an autopilot line holds 1e-7 degrees.
        const bool line = c.text.compare(0, 4, "$MAV") == 0;
        EXPECT_NEAR(m.latitude, c.lat, line ? 2e-7 : 1e-10) << c.what;
        EXPECT_NEAR(m.longitude, c.lon, line ? 4e-7 : 1e-10) << c.what;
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

std::string nmea(const std::string& body) { return SimNmeaSentence(body) + "\n"; }

TEST(ZelprocMeta, PositionTimeAndAltitudeComeFromTheNewestFixAlone) {
    // 5213.12345' N is 52.2187241666..., which single precision cannot hold to the centimetre.
    const std::string ggaT = nmea("GPGGA,120005.00,5213.12345,N,02100.65432,E,1,09,0.8,180.5,M,"
                                  "32.4,M,,"),
                      rmcT1 = nmea("GPRMC,120004.00,A,5213.11000,N,02100.64000,E,23.3,60.0,"
                                   "181226,,,A"),
                      ggaT1 = nmea("GPGGA,120004.00,5213.11000,N,02100.64000,E,1,09,0.8,168.6,M,"
                                   "32.4,M,,"),
                      rmcT = nmea("GPRMC,120005.00,A,5213.12345,N,02100.65432,E,23.3,61.0,181226,,,A");
    const double lat = 52 + 13.12345 / 60, lon = 21 + 0.65432 / 60;
    const double metresPerDegree = 6371008.8 * kPi / 180;
    struct EpochCase {
        const char* what;
        std::string text;
        bool hasAltitude;
        double track;
    } cases[] = {
        {"GGA(t) then RMC(t-1): the GGA's position, time and altitude", ggaT + rmcT1, true, 60.0},
        {"RMC(t-1) then GGA(t)", rmcT1 + ggaT, true, 60.0},
        {"RMC(t) then GGA(t-1): no altitude of another epoch", rmcT + ggaT1, false, 61.0},
        {"GGA(t) and RMC(t)", ggaT + rmcT, true, 61.0},
    };
    for (const EpochCase& c : cases) {
        CaptureMeta m;
        ReadCaptureMeta(block(c.text, kFixed).data(), &m);
        ASSERT_TRUE(m.hasPosition) << c.what;
        EXPECT_NEAR((m.latitude - lat) * metresPerDegree, 0, 0.01) << c.what;
        EXPECT_NEAR((m.longitude - lon) * metresPerDegree * std::cos(lat * kPi / 180), 0, 0.01)
            << c.what;
        EXPECT_TRUE(m.hasGpsTime && m.gpsHour == 12 && m.gpsMinute == 0) << c.what;
        EXPECT_NEAR(m.gpsSecond, 5.0, 1e-9) << c.what;
        EXPECT_EQ(m.hasAltitude != 0, c.hasAltitude) << c.what;
        if (c.hasAltitude) {
            EXPECT_NEAR(m.altitude, 180.5, 1e-9) << c.what;
            double h;
            ASSERT_TRUE(EllipsoidHeight(m, &h)) << c.what;
            EXPECT_NEAR(h, 212.9, 1e-9) << c.what;
            EXPECT_TRUE(m.hasFixQuality && m.satellites == 9) << c.what;
            EXPECT_NEAR(m.hdop, 0.8, 1e-9) << c.what;
        }
        EXPECT_NEAR(m.track, c.track, 1e-9) << c.what;
        EXPECT_TRUE(m.hasGpsDate && m.gpsYear == 2026 && m.gpsMonth == 12 && m.gpsDay == 18)
            << c.what;
    }

    // Across midnight: the fix just after it is the newer, and its date the next day.
    CaptureMeta m;
    ReadCaptureMeta(block(nmea("GPGGA,000000.50,5213.12345,N,02100.65432,E,1,09,0.8,180.5,M,"
                               "32.4,M,,") +
                              nmea("GPRMC,235959.50,A,5213.11000,N,02100.64000,E,23.3,60.0,"
                                   "311226,,,A"),
                          kFixed)
                        .data(),
                    &m);
    EXPECT_NEAR((m.latitude - lat) * metresPerDegree, 0, 0.01);
    EXPECT_TRUE(m.hasGpsTime && m.gpsHour == 0 && m.gpsMinute == 0);
    EXPECT_TRUE(m.hasGpsDate && m.gpsYear == 2027 && m.gpsMonth == 1 && m.gpsDay == 1);

    // A receiver without a fix (GGA quality 0, RMC void) places nothing.
    ReadCaptureMeta(block(nmea("GPGGA,120005.00,,,,,0,00,99.9,,M,,M,,") +
                              nmea("GPRMC,120005.00,V,,,,,,,181226,,,N"),
                          kFixed)
                        .data(),
                    &m);
    EXPECT_FALSE(m.hasPosition);
    EXPECT_FALSE(m.hasGpsTime);
    EXPECT_FALSE(m.hasAltitude);
}

// East and north metres of a corner from the capture.
void cornerMetres(const CaptureMeta& m, const double c[2], double* east, double* north) {
    const double toM = kPi / 180 * 6371008.8;
    *north = (c[1] - m.latitude) * toM;
    *east = (c[0] - m.longitude) * toM * std::cos(m.latitude * kPi / 180);
}

TEST(ZelprocMeta, FootprintTurnsWithTheHeadingAndTiltsWithTheAttitude) {
    CaptureMeta m;
    m.hasPosition = m.hasAltitude = m.hasHeading = TRUE;
    m.latitude = 10;
    m.longitude = 20;
    m.altitude = 100;
    m.heading = 90; // flying east: ahead is east, right is south
    const double across = 100 * std::tan(31.1 * kPi / 180),
                 along = 100 * std::tan(24.4 * kPi / 180);
    double c[4][2], e[4], n[4];
    ASSERT_TRUE(Footprint(m, 0, c));
    for (int i = 0; i < 4; ++i)
        cornerMetres(m, c[i], &e[i], &n[i]);
    const double want[4][2] = {// east, north: front right, front left, back left, back right
                               {along, -across},
                               {along, across},
                               {-along, across},
                               {-along, -across}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(e[i], want[i][0], 0.01) << "corner " << i;
        EXPECT_NEAR(n[i], want[i][1], 0.01) << "corner " << i;
        // Right angles at every corner.
        const int a = (i + 3) % 4, b = (i + 1) % 4;
        EXPECT_NEAR((e[a] - e[i]) * (e[b] - e[i]) + (n[a] - n[i]) * (n[b] - n[i]), 0, 0.01);
    }

    // Right side down by 10 degrees: the camera looks left of the track (north when flying
    // east); the centre of the view moves by the height times tan(10 degrees).
    m.hasAttitude = TRUE;
    m.roll = 10 * kPi / 180;
    m.pitch = 0;
    double centreE, centreN;
    // The footprint's corners and centre in metres from the capture.
    auto project = [&] {
        centreE = centreN = 0;
        if (!Footprint(m, 0, c)) return false;
        for (int i = 0; i < 4; ++i) {
            cornerMetres(m, c[i], &e[i], &n[i]);
            centreE += e[i] / 4;
            centreN += n[i] / 4;
        }
        return true;
    };
    ASSERT_TRUE(project());
    EXPECT_NEAR(centreE, 0, 0.01);
    EXPECT_GT(centreN, 100 * std::tan(10 * kPi / 180)); // a trapezium: its far side is longer
    EXPECT_GT(std::fabs(e[1] - e[2]), std::fabs(e[0] - e[3])) << "the far (left) side is longer";
    // Nose up by 10 degrees: the view moves ahead (east).
    m.roll = 0;
    m.pitch = 10 * kPi / 180;
    ASSERT_TRUE(project());
    EXPECT_GT(centreE, 100 * std::tan(10 * kPi / 180));
    EXPECT_NEAR(centreN, 0, 0.01);
    // Tilted until the view reaches the horizon: no footprint.
    m.pitch = 70 * kPi / 180;
    EXPECT_FALSE(project());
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
    // The identifier of a capture is fixed: the same on every run and every machine, a version
    // 8 identifier of RFC 9562, and another for another name, block or size.
    const std::string b = block("", kFixed);
    const std::string id = CaptureUuid("QVA00012.JPG", b.data(), 100);
    EXPECT_EQ(id, "1286cc7d-4831-8266-9782-ba4e3558e25c");
    EXPECT_EQ(id[14], '8');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_NE(CaptureUuid("QVA00013.JPG", b.data(), 100), id);
    EXPECT_NE(CaptureUuid("QVA00012.JPG", b.data(), 101), id);
    std::string other = b;
    other[1000] = 'x';
    EXPECT_NE(CaptureUuid("QVA00012.JPG", other.data(), 100), id);
}

} // namespace
