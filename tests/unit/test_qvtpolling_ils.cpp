// The sensor poll against the simulated light sensors and inertial unit: the medians of each
// band with their decay, silent sensors, and the attitude line that becomes the metadata.
#include "freshprocess.h"
#include "imager.h"
#include "nmeaparser.h"
#include "qvtdebug.h"
#include "simhardware.h"
#include "testroot.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace {

enum { RGB = 0, NIR = 1 };

// The light sensors (and `imu`) on the bus, the selector line exported.
void fit(const std::string& imu = "none") {
    TestRoot();
    DebugLevel = 0;
    TestResetFolder("/dev/i2c-1");
    TestResetFolder("/sys/class/gpio");
    ASSERT_TRUE(SimWriteHardware(TestRoot(), false, imu));
    gpioExport(VISHAY_SELECTOR);
    gpioSetDir(VISHAY_SELECTOR, 1);
}

// Readings of the four bands: blue, green, red (RGB sensor) and near-infrared (NIR's white).
void light(unsigned blue, unsigned green, unsigned red, unsigned nir) {
    ASSERT_TRUE(SimSetLight(TestRoot(), RGB, VISHAY_BLUE_REG, blue));
    ASSERT_TRUE(SimSetLight(TestRoot(), RGB, VISHAY_GREEN_REG, green));
    ASSERT_TRUE(SimSetLight(TestRoot(), RGB, VISHAY_RED_REG, red));
    ASSERT_TRUE(SimSetLight(TestRoot(), NIR, VISHAY_WHITE_REG, nir));
}

std::vector<U32> ils() {
    U32* v = QVTImagerGetInfo()->ILSValue;
    return {v[0], v[1], v[2], v[3]};
}

void samples(int n) {
    for (int i = 0; i < n; ++i)
        updateIlsValues();
}

std::string metadata() {
    std::lock_guard<std::mutex> g(GPSLock);
    return metaData;
}

TEST(LightSensors, FirstPollPublishesEachSampleDividedBy4) {
    InFreshProcess([] {
        fit();
        pi3 = 4;
        light(3, 4001, 1000, 65535);
        PollI2c();
        EXPECT_EQ(ils(), (std::vector<U32>{0, 1000, 250, 16383}));
        // Both sensors got the four-processor board's configuration word.
        for (int sensor : {RGB, NIR})
            EXPECT_EQ(TestRead(sensor ? "/dev/i2c-1/10-1" : "/dev/i2c-1/10-0")[VISHAY_CONF_REG],
                      0x20);
    });
}

TEST(LightSensors, MedianOfManySamplesAndTheDecayOfOldOnes) {
    fit();
    QVTSettings* s = QVTCamGetSettings();
    s->m_ilsSensitivity = 100;
    light(1000, 1000, 1000, 1000);
    resetILSHistogram();
    samples(30);
    computeIlsAvg();
    EXPECT_EQ(ils(), (std::vector<U32>{250, 250, 250, 250}));

    // 101 samples at bin 100 are halved to 50 at the computation, 100 are not: 60 samples at
    // bin 200 then hold the majority only in the first case.
    struct Case {
        int first;
        U32 median;
    } cases[] = {{101, 200}, {100, 100}};
    for (const Case& c : cases) {
        resetILSHistogram();
        light(400, 400, 400, 400);
        samples(c.first);
        computeIlsAvg();
        EXPECT_EQ(ils()[2], 100u);
        light(800, 800, 800, 800);
        samples(60);
        computeIlsAvg();
        EXPECT_EQ(ils(), std::vector<U32>(4, c.median)) << c.first << " samples";
    }

    // At sensitivity 0 every computation halves: a single sample is gone at the next one.
    s->m_ilsSensitivity = 0;
    resetILSHistogram();
    samples(1);
    computeIlsAvg();
    EXPECT_EQ(ils()[3], 200u);
    computeIlsAvg();
    EXPECT_EQ(ils()[3], 16384u) << "an empty band";
    samples(3);
    computeIlsAvg();
    EXPECT_EQ(ils()[3], 200u) << "3 halved to 1";
    computeIlsAvg();
    EXPECT_EQ(ils()[3], 200u);
    computeIlsAvg();
    EXPECT_EQ(ils()[3], 16384u);
}

TEST(LightSensors, ASensorThatNeverAnswersReportsZero) {
    fit();
    QVTCamGetSettings()->m_ilsSensitivity = 1000;
    light(2000, 2000, 2000, 2000);
    TestRemove("/dev/i2c-1/10-1");
    resetILSHistogram();
    samples(5);
    computeIlsAvg();
    EXPECT_EQ(ils(), (std::vector<U32>{500, 500, 500, 0}));
    EXPECT_EQ(GetVishayData(NIR, 3), 0);
    EXPECT_EQ(GetVishayData(RGB, 3), 30000) << "the RGB sensor's own white channel";
}

TEST(LightSensors, ReadingsKeepFollowingTheLightAfterTheClockIsSetBack) {
    InFreshProcess([] {
        fit();
        QVTCamGetSettings()->m_ilsSensitivity = 1000;
        light(1000, 1000, 1000, 1000);
        PollI2c();
        ASSERT_EQ(ils(), (std::vector<U32>{250, 250, 250, 250}));
        // The clock page (or the GPS) sets the sandbox's clock an hour back.
        ASSERT_TRUE(ZelInSandbox());
        ASSERT_EQ(ZelSetSystemClock(ZelTime() - 3600), 0);
        light(2000, 4000, 6000, 8000);
        // Polled as the main loop does until the medians follow: within a few averaging periods.
        const std::vector<U32> expected{500, 1000, 1500, 2000};
        for (uint64_t until = ZelMonotonicMs() + 20000; ils() != expected;) {
            ASSERT_LT(ZelMonotonicMs(), until) << "readings held by the clock";
            PollI2c();
        }
    });
}

TEST(SensorPoll, AttitudeLineBecomesTheMetadataWhileAUnitIsActive) {
    InFreshProcess([] {
        fit("bno055");
        QVTCamGetSettings()->m_logEvents = 1;
        QVTCamGetSettings()->m_fileIndex = 17;
        gAppStartMS = ZelMonotonicMs() - 5000;
        IMUInit();
        GPSValues* gps = GetGPS();
        gps->gps_latitude = 5213.1439f;
        gps->gps_lat_reference = 'N';
        gps->gps_longitude = 2100.6511f;
        gps->gps_long_reference = 'E';
        gps->gps_altitude = 137.2f;
        PollI2c();
        std::string line = metadata();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(
            line, m,
            std::regex("\\$MAV ([0-9]+),([0-9]+),([0-9]+),([0-9]+),0,0,0,0,([0-9]+),([0-9]+),"
                       "(-?[0-9.]+),(-?[0-9.]+),0\\.0,0\\.0,0\\.0,0\\.0\n")))
            << line;
        EXPECT_NEAR(std::stoull(m[1]), 5000, 2000);
        EXPECT_EQ(m[1], m[6]);
        EXPECT_NEAR(std::stol(m[2]), 522190650, 100);
        EXPECT_NEAR(std::stol(m[3]), 210108518, 100);
        EXPECT_NEAR(std::stol(m[4]), 137200, 1);
        EXPECT_EQ(m[5], "9000") << "heading in whole degrees, times 100";
        EXPECT_EQ(m[7], "0.050000");
        EXPECT_EQ(m[8], "-0.100000");
        EXPECT_NEAR(gps->gps_track_magnetic, 9001.6, 0.5);
        EXPECT_FLOAT_EQ(gps->gps_roll, 0.05f);
        WriteBufferedLogMessages(TRUE);
        EXPECT_NE(TestRead("/home/mirovane/RORERE/CURRENT.LOG")
                      .find(" 00017 " + line.substr(0, line.size() - 1)),
                  std::string::npos);

        // The next line only after 500 ms; GGA sentences meanwhile are parsed but not kept.
        SimSetEuler(TestRoot(), 2827, 0, 0);
        PollI2c();
        EXPECT_EQ(metadata(), line);
        uint64_t until = ZelMonotonicMs() + 520;
        while (ZelMonotonicMs() < until)
            PollI2c();
        EXPECT_NE(metadata(), line);
        EXPECT_NE(metadata().find(",17900,"), std::string::npos) << metadata();
    });
}

// A character source over a text, for GPSGetString: its bytes, then nothing.
std::string feed;
size_t fed = 0;
S16 textChr(BOOL) {
    return fed < feed.size() ? (S16)(U8)feed[fed++] : (S16)-1;
}

void receive(const std::string& body) {
    unsigned sum = 0;
    for (char c : body)
        sum ^= (unsigned char)c;
    char tail[8];
    snprintf(tail, sizeof(tail), "*%02X\n", sum);
    static char buffer[NMEA_BUFFER];
    ListenStruct source = {buffer, textChr};
    feed = body + tail; // GPSGetString's caller has read the '$'
    fed = 0;
    GPSGetString(&source);
}

TEST(SensorPoll, AttitudeLineFollowsTheReceiversSentencesInSignedDegrees) {
    InFreshProcess([] {
        fit("lsm9ds1");
        QVTCamGetSettings()->m_logEvents = 1;
        IMUInit();
        ASSERT_TRUE(GetIMU()->IMUActive());
        // 34 deg 36.5' S 58 deg 22.6' W, 12 knots on 123.4 degrees.
        const std::string gga = "GPGGA,151230.50,3436.5000,S,05822.6000,W,1,09,0.9,25.0,M,17.0,M,,",
                          rmc = "GPRMC,151230.50,A,3436.5000,S,05822.6000,W,12.0,123.4,181226,,,A";
        receive(gga);
        receive(rmc);
        PollI2c();
        const std::string text = metadata();
        // The kept sentences first, then the attitude line.
        ASSERT_EQ(text.compare(0, 1, "$"), 0) << text;
        const size_t mav = text.find("$MAV ");
        ASSERT_NE(mav, std::string::npos) << text;
        EXPECT_EQ(text.compare(0, gga.size() + 1, "$" + gga), 0) << text;
        EXPECT_NE(text.find("$" + rmc), std::string::npos) << text;
        std::smatch m;
        const std::string line = text.substr(mav);
        ASSERT_TRUE(std::regex_match(line, m,
                                     std::regex("\\$MAV [0-9]+,(-?[0-9]+),(-?[0-9]+),25000,"
                                                "0,0,0,0,[0-9]+,[0-9]+,.*\n")))
            << line;
        EXPECT_NEAR(std::stol(m[1]), -346083333, 100);
        EXPECT_NEAR(std::stol(m[2]), -583766666, 100);

        // A block of this text gives the receiver's hemispheres, time, date, speed and track.
        GPSValues fromBlock;
        const std::string block = text + ">TIME:0000000001 EOT\n";
        EXPECT_EQ(ParseBlockSentences(block.c_str(), block.size(), &fromBlock),
                  BLOCK_GGA | BLOCK_RMC);
        EXPECT_EQ(fromBlock.gps_lat_reference, 'S');
        EXPECT_EQ(fromBlock.gps_long_reference, 'W');
        EXPECT_FLOAT_EQ(fromBlock.gps_utc_time, 151230.5f);
        EXPECT_EQ(fromBlock.gps_rmc_date, 181226);
        EXPECT_FLOAT_EQ(fromBlock.gps_sog, 12.0f);
        EXPECT_FLOAT_EQ(fromBlock.gps_track, 123.4f);

        // The log keeps the attitude lines, not the sentences, while the unit is active.
        WriteBufferedLogMessages(TRUE);
        const std::string log = TestRead("/home/mirovane/RORERE/CURRENT.LOG");
        EXPECT_NE(log.find(line.substr(0, line.size() - 1)), std::string::npos) << log;
        EXPECT_EQ(log.find("GPGGA"), std::string::npos) << log;
        GetIMU()->IMUHalt();
    });
}

TEST(SensorPoll, WithoutAUnitTheMetadataStaysAsTheGpsMadeIt) {
    fit();
    {
        std::lock_guard<std::mutex> g(GPSLock);
        snprintf(metaData, sizeof(metaData), "%s", "NO GPS DATA AVAILABLE.");
    }
    for (int i = 0; i < 3; ++i)
        PollI2c();
    EXPECT_EQ(metadata(), "NO GPS DATA AVAILABLE.");
}

} // namespace
