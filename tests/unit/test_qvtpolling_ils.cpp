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

TEST(SensorPoll, AttitudeLineBecomesTheMetadataWhileAUnitIsActive) {
    InFreshProcess([] {
        fit("bno055");
        QVTCamGetSettings()->m_logEvents = 1;
        QVTCamGetSettings()->m_fileIndex = 17;
        gAppStartMS = GetMSTime() - 5000;
        IMUInit();
        GPSValues* gps = GetGPS();
        gps->gps_latitude = 5213.1439f;
        gps->gps_longitude = 2100.6511f;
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
        uint64_t until = GetMSTime() + 520;
        while (GetMSTime() < until)
            PollI2c();
        EXPECT_NE(metadata(), line);
        EXPECT_NE(metadata().find(",17900,"), std::string::npos) << metadata();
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
