// The inertial unit drivers against the simulated devices: which unit wins, its set-up, heading,
// roll and pitch, the change limit, the gyro thread, the offsets file and the stop. Each case
// runs in a fresh process, as the driver's state lasts a whole run of the camera.
#include "BNO055.h"
#include "LSM9DS0.h"
#include "LSM9DS1.h"
#include "freshprocess.h"
#include "qvtdebug.h"
#include "sandbox.h"
#include "simhardware.h"
#include "testroot.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* kOffsets = "/home/mirovane/boschoffsets.txt";

// Fitted units (bno055, lsm9ds0, lsm9ds0-2, lsm9ds1), nothing else on the bus.
void fit(const std::vector<std::string>& units) {
    // fit returns void because ASSERT_TRUE can only stand in a void function. A failed write ends
    // fit, not the test that called it, so the checks after it run with the units written so far.
    TestRoot();
    DebugLevel = 0;
    // The bus folder is emptied first, so a second call in the same process replaces the earlier
    // units instead of adding to them; the last case of this file relies on that.
    TestResetFolder("/dev/i2c-1");
    for (const auto& u : units)
        ASSERT_TRUE(SimWriteHardware(TestRoot(), false, u));
}

// A device file is named after the unit's bus address in hex and holds its registers as bytes, so
// the register number is the index into the file. The register must lie inside the file, as the
// string index is not checked.
U8 reg(const std::string& device, int r) {
    return (U8)TestRead("/dev/i2c-1/" + device)[(size_t)r];
}

IMUState* imu() {
    return GetIMU();
}

TEST(Imu, DetectsTheFittedUnitAndSetsItUp) {
    struct Case {
        std::vector<std::string> units;
        // True when the BNO055 should win; the case then also checks the angles, which the LSM
        // cases leave to tests of their own.
        bool bosch;
        // A register the set-up writes: device file, register, value.
        const char* device;
        int reg;
        int value;
    };
    // The first case fits two units and names the BNO055 last, so neither its place in the list
    // nor the other unit's presence may decide. The two lsm9ds0 variants differ in their bus
    // addresses, 1e and 6a against 1d and 6b.
    const Case cases[] = {
        {{"lsm9ds0", "bno055"}, true, "28", BNO055_UNIT_SEL_ADDR, 0x14},
        {{"lsm9ds0"}, false, "1e", LSM9DS0_CTRL_REG1_XM, 0x67},
        {{"lsm9ds0"}, false, "6a", LSM9DS0_CTRL_REG4_G, 0x30},
        {{"lsm9ds0-2"}, false, "1d", LSM9DS0_CTRL_REG5_XM, 0xF0},
        {{"lsm9ds0-2"}, false, "6b", LSM9DS0_CTRL_REG1_G, 0x0F},
        {{"lsm9ds1"}, false, "1c", LSM9DS1_CTRL_REG1_M, 0x90},
        {{"lsm9ds1"}, false, "6a", LSM9DS1_CTRL_REG1_G, 0xB8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units.back() + " " + c.device);
        InFreshProcess([&] {
            fit(c.units);
            IMUInit();
            EXPECT_TRUE(imu()->IMUActive());
            EXPECT_FALSE(imu()->IMUNotReady());
            EXPECT_EQ(reg(c.device, c.reg), c.value);
            if (c.bosch) {
                // The BNO055's own Euler angles: 1414/900 rad is 90 degrees.
                imu()->UpdateHeading();
                // 1414 / 900 = 1.5711 rad is 90.018 degrees, hence the tolerance of 0.02. Roll and
                // pitch stay in radians: 45 counts are 0.05 and -90 counts are -0.1.
                EXPECT_NEAR(imu()->heading, 90.0, 0.02);
                EXPECT_FLOAT_EQ(imu()->roll, 45 / 900.0f);
                EXPECT_FLOAT_EQ(imu()->pitch, -90 / 900.0f);
            }
            imu()->IMUHalt();
        });
    }
}

TEST(Imu, BoschOperatingModeFollowsTheSetting) {
    // The last pair is a mode number outside the three named ones. The register is then expected
    // to stay 0, the same value a driver that wrote nothing leaves.
    const std::pair<imuMode, int> cases[] = {
        {NDOF, 12}, {FAST_IMU, 8}, {COMPASS_IMU, 9}, {(imuMode)7, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        InFreshProcess([&] {
            fit({"bno055"});
            // The setting has to be in place before IMUInit, because the register is read straight
            // after it and nothing later would apply a new mode.
            QVTCamGetSettings()->m_imuMode = c.first;
            IMUInit();
            EXPECT_EQ(reg("28", BNO055_OPR_MODE_ADDR), c.second) << "0: no mode written";
        });
    }
}

TEST(Imu, BoschAnglesOutOfRangeKeepTheOldOnes) {
    InFreshProcess([] {
        fit({"bno055"});
        IMUInit();
        // The steps run in order in one process, and the second one's expected roll and pitch are
        // those of the first. At 900 counts a radian, pi is about 2827 counts, so 3000 (3.33 rad)
        // and -2900 (-3.22 rad) are out of range, while -2000 (-2.22 rad) is taken.
        struct Step {
            int heading, roll, pitch;
            float wantHeading, wantRoll, wantPitch;
        } steps[] = {
            {-1414, 450, -450, 270.0f, 0.5f, -0.5f},
            {0, 3000, -2900, 0.0f, 0.5f, -0.5f}, // beyond pi: roll and pitch stay
            {2827, -2000, 1000, 180.0f, -2000 / 900.0f, 1000 / 900.0f},
        };
        for (const Step& s : steps) {
            ASSERT_TRUE(SimSetEuler(TestRoot(), s.heading, s.roll, s.pitch));
            imu()->UpdateHeading();
            // A negative heading is brought into 0 to 360: -1414 counts are -90.02 degrees, so
            // 269.98 is expected to come out, within 0.05 of 270.
            EXPECT_NEAR(imu()->heading, s.wantHeading, 0.05) << s.heading;
            EXPECT_FLOAT_EQ(imu()->roll, s.wantRoll) << s.roll;
            EXPECT_FLOAT_EQ(imu()->pitch, s.wantPitch) << s.pitch;
        }
    });
}

TEST(Imu, BoschOffsetsAreSavedAtStopAndLoadedAtTheNextStart) {
    TestRoot();
    // An offsets file left by an earlier case would be loaded at the start and could pass for the
    // one saved here, so it goes first.
    TestRemove(kOffsets);
    std::string saved;
    InFreshProcess([] {
        fit({"bno055"});
        IMUInit();
        imu()->IMUHalt();
        EXPECT_EQ(reg("28", BNO055_OPR_MODE_ADDR), 0);
        EXPECT_EQ(reg("28", BNO055_PWR_MODE_ADDR), 0xE0);
    });
    saved = TestRead(kOffsets);
    std::istringstream lines(saved);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        // One decimal number a line, in register order from FIRSTBOSCHOFFSET. The simulated unit
        // fills a register r with the low byte of r x 7; a register 40, for instance, would hold
        // 280 & 0xff = 24.
        int r = FIRSTBOSCHOFFSET + n++;
        EXPECT_EQ(line, std::to_string((r * 7) & 0xff)) << "register " << r;
    }
    EXPECT_EQ(n, 21);

    // The next start: a unit that forgot its offsets gets them back from the file.
    InFreshProcess([] {
        fit({"bno055"});
        // The 22 offset registers are cleared before IMUInit. Without this the simulated unit's
        // own starting values would equal those in the file, and the check below would pass even
        // if nothing had been loaded.
        ASSERT_TRUE(
            SimWriteRegisters(TestRoot(), "28", FIRSTBOSCHOFFSET, std::vector<uint8_t>(22, 0)));
        IMUInit();
        // The upper bound is exclusive: the file has 21 lines for 22 registers, so the last
        // register keeps the zero written above.
        for (int r = FIRSTBOSCHOFFSET; r < LASTBOSCHOFFSET; ++r)
            EXPECT_EQ(reg("28", r), (r * 7) & 0xff);
        EXPECT_EQ(reg("28", LASTBOSCHOFFSET), 0) << "the radius high byte is not in the file";
    });
    // The second process loads the offsets but never calls IMUHalt, so the file must still be byte
    // for byte what the first stop wrote.
    EXPECT_EQ(TestRead(kOffsets), saved);
}

TEST(Imu, BoschCalibrationStatus) {
    // With both top bits set the answer is 0, whatever the other six say (0xFF, 0xC0). Otherwise
    // the whole register comes back, top bits included: 0x7F stays 0x7F.
    const std::pair<int, int> cases[] = {{0x3F, 0x3F}, {0xFF, 0}, {0xC0, 0}, {0x7F, 0x7F}};
    for (const auto& c : cases) {
        InFreshProcess([&] {
            fit({"bno055"});
            IMUInit();
            // Written after IMUInit, so the status has to be read from the unit at the call and
            // not remembered from the start.
            ASSERT_TRUE(
                SimWriteRegisters(TestRoot(), "28", BNO055_CALIB_STAT_ADDR, {(uint8_t)c.first}));
            EXPECT_EQ(IMUIsCalibrating(), c.second) << c.first;
        });
    }
    InFreshProcess([] {
        fit({"lsm9ds1"});
        IMUInit();
        EXPECT_EQ(IMUIsCalibrating(), 0) << "no BNO055";
        imu()->IMUHalt();
    });
}

TEST(Imu, LsmMagnetometerMovesAtMost32CountsACall) {
    InFreshProcess([] {
        fit({"lsm9ds0"});
        QVTCamGetSettings()->m_imuYAdj = 10;
        IMUInit();
        imu()->UpdateHeading();
        EXPECT_EQ(imu()->magXAxis, 400) << "the first reading is taken as it is";
        EXPECT_EQ(imu()->magYAxis, -(-60 + 10)) << "Y is turned and adjusted";
        EXPECT_EQ(imu()->magZAxis, -300);
        ASSERT_TRUE(SimSetLsmAxes(TestRoot(), "lsm9ds0", "mag", 500, -60, -400));
        // From 400 to 500 takes three full steps of 32 (432, 464, 496) and a last one of 4. Z goes
        // the same way downwards from -300 to -400, so the limit holds in both directions and the
        // value does not overshoot.
        const int wantX[] = {432, 464, 496, 500}, wantZ[] = {-332, -364, -396, -400};
        for (int i = 0; i < 4; ++i) {
            imu()->UpdateHeading();
            EXPECT_EQ(imu()->magXAxis, wantX[i]);
            EXPECT_EQ(imu()->magZAxis, wantZ[i]);
        }
        EXPECT_TRUE(imu()->heading >= 0 && imu()->heading < 360) << imu()->heading;
        imu()->IMUHalt();
    });
}

// Degrees between two directions, whichever way round is shorter.
double angleBetween(double a, double b) {
    // The result is 0 to 180. A heading of 359.98 against 0 gives 0.02, and 270 against an
    // expected -90 differs by 360, which fmod turns into 0; the expected headings below may thus
    // be negative.
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

TEST(Imu, LsmHeadingRollAndPitchOfKnownReadings) {
    // Readings in the parts' own axes (accelerometer 1 g = 1024 counts), and the heading, roll
    // and pitch before the mounting correction, worked out by hand: tilt from the accelerometer
    // (X and Y turned), the magnetometer (Y turned) compensated by it, atan2(Y, X).
    struct Reading {
        const char* what;
        int acc[3], mag[3];
        double heading, roll, pitch;
    };
    // For the rolled case Y turned is 100, and 100 x cos 30 = 86.6, so atan2(86.6, 400) = 12.217
    // degrees. For the pitched case X becomes 300 x 0.866 - 300 x 0.5 = 109.8 and Y is 200, giving
    // 61.22 degrees.
    const Reading readings[] = {
        {"level, magnetic north along X", {0, 0, 1024}, {400, 0, -300}, 0, 0, 0},
        {"level, magnetic north along -Y", {0, 0, 1024}, {0, -400, -300}, 90, 0, 0},
        {"rolled 30 degrees", {0, -512, 887}, {400, -100, 0}, 12.217, -29.995, 0},
        {"pitched 30 degrees", {-512, 0, 887}, {300, -200, -300}, 61.223, 0, 29.995},
    };
    // The mounting correction of each board and part.
    struct Mount {
        const char* unit;
        int cpus;
        double turn;
        bool swapTilt;
        int rollSign, pitchSign;
    };
    // turn is added to the heading in degrees. With swapTilt the trade comes before the sign: the
    // reading rolled by -29.995 gives roll 0 and pitch +29.995 on four processors.
    const Mount mounts[] = {
        {"lsm9ds0", 1, 0, false, 1, -1},
        {"lsm9ds1", 1, 90, false, -1, -1},
        {"lsm9ds0", 4, -90, true, -1, -1}, // four processors: roll and pitch trade places
        {"lsm9ds1", 4, -90, true, -1, -1},
    };
    for (const Mount& mount : mounts) {
        for (const Reading& r : readings) {
            SCOPED_TRACE(std::string(mount.unit) + " on " + std::to_string(mount.cpus) +
                         " processors, " + r.what);
            InFreshProcess([&] {
                fit({mount.unit});
                pi3 = mount.cpus;
                QVTCamGetSettings()->m_imuYAdj = 0;
                ASSERT_TRUE(
                    SimSetLsmAxes(TestRoot(), mount.unit, "acc", r.acc[0], r.acc[1], r.acc[2]));
                ASSERT_TRUE(
                    SimSetLsmAxes(TestRoot(), mount.unit, "mag", r.mag[0], r.mag[1], r.mag[2]));
                IMUInit();
                // The accelerometer moves 32 counts a reading: read until it has arrived.
                auto settled = [&] {
                    return imu()->accXAxis == -r.acc[0] && imu()->accYAxis == -r.acc[1] &&
                           imu()->accZAxis == r.acc[2];
                };
                // 1024 counts take 32 steps of 32, so 2000 rounds are ample; the bound makes a
                // value that never arrives fail at the next line instead of hanging the test.
                for (int i = 0; i < 2000 && !settled(); ++i)
                    imu()->UpdateHeading();
                ASSERT_TRUE(settled());
                // The gyro thread also moves the accelerometer values, so settled() can turn true
                // between two updates. One more update works the angles out from the final values.
                imu()->UpdateHeading();
                const double roll = mount.swapTilt ? r.pitch : r.roll;
                const double pitch = mount.swapTilt ? r.roll : r.pitch;
                EXPECT_NEAR(angleBetween(imu()->heading, r.heading + mount.turn), 0, 0.05)
                    << imu()->heading;
                EXPECT_TRUE(imu()->heading >= 0 && imu()->heading < 360) << imu()->heading;
                EXPECT_NEAR(imu()->roll * 180 / M_PI, mount.rollSign * roll, 0.05);
                EXPECT_NEAR(imu()->pitch * 180 / M_PI, mount.pitchSign * pitch, 0.05);
                // The gyro thread's samples leave the attitude alone.
                const float heading = imu()->heading, rolled = imu()->roll, pitched = imu()->pitch;
                // No UpdateHeading is called from here on, so what changes comes from the gyro
                // thread. The wait shows that a sample arrived, the non-zero CFangleX that it was
                // worked on, and the exact comparisons that heading, roll and pitch were not
                // written.
                for (int rate : {3000, -3000}) {
                    ASSERT_TRUE(SimSetLsmAxes(TestRoot(), mount.unit, "gyro", rate, rate, rate));
                    EXPECT_TRUE(Sandbox::waitFor([&] { return imu()->gyroXRaw == rate; }));
                }
                EXPECT_NE(imu()->CFangleX, 0.0f);
                EXPECT_EQ(imu()->heading, heading);
                EXPECT_EQ(imu()->roll, rolled);
                EXPECT_EQ(imu()->pitch, pitched);
                imu()->IMUHalt();
            });
        }
    }
}

TEST(Imu, LsmGyroThreadSamplesUntilTheStop) {
    InFreshProcess([] {
        fit({"lsm9ds1"});
        IMUInit();
        ASSERT_TRUE(SimSetLsmAxes(TestRoot(), "lsm9ds1", "gyro", 1000, -200, 0));
        EXPECT_TRUE(
            Sandbox::waitFor([] { return imu()->gyroXRaw == 1000 && imu()->gyroYRaw == -200; }));
        // 1000 raw counts are expected to give a rate of 70, so one count is 0.07.
        EXPECT_FLOAT_EQ(imu()->gyroXRate, 70.0f);
        // The accelerometer approaches 1 g on Z in steps of 32 counts, each sample one step.
        EXPECT_TRUE(Sandbox::waitFor([] { return imu()->accZAxis >= 320; }));
        imu()->IMUHalt();
        EXPECT_TRUE(imu()->IMUNotReady()) << "no gyro thread after the stop";
        // The raw value is kept after the stop and the device then given another one. A thread
        // still running would pick up the 5 within the 100 ms.
        S16 raw = imu()->gyroXRaw;
        ASSERT_TRUE(SimSetLsmAxes(TestRoot(), "lsm9ds1", "gyro", 5, 5, 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(imu()->gyroXRaw, raw) << "the thread has ended";
        EXPECT_EQ(reg("6a", LSM9DS1_CTRL_REG8), 0x05);
        EXPECT_EQ(reg("1c", LSM9DS1_CTRL_REG2_M), 0x0C);
    });
}

TEST(Imu, LsmAccelerometerThatStopsAnsweringKeepsItsValues) {
    InFreshProcess([] {
        fit({"lsm9ds0"});
        IMUInit();
        imu()->UpdateHeading();
        // The device file ends before the accelerometer registers: they no longer answer.
        std::string regs = TestRead("/dev/i2c-1/1e");
        // The cut keeps the registers below LSM9DS0_OUT_X_L_A, among them the magnetometer's and
        // the control registers, which is why the heading update and the power-down checks at the
        // end still work on this file.
        TestWrite("/dev/i2c-1/1e", regs.substr(0, LSM9DS0_OUT_X_L_A));
        // The pause lets the gyro thread finish a sample begun before the cut; the values
        // remembered after it should then no longer move.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        S16 z = imu()->accZAxis;
        float norm = imu()->accXNorm;
        auto before = std::chrono::steady_clock::now();
        imu()->UpdateHeading();
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
        EXPECT_EQ(imu()->accZAxis, z);
        EXPECT_EQ(imu()->accXNorm, norm);
        EXPECT_EQ(imu()->magXAxis, 400) << "the magnetometer still answers";
        imu()->IMUHalt();
        EXPECT_EQ(reg("1e", LSM9DS0_CTRL_REG1_XM), 0x07);
        EXPECT_EQ(reg("6a", LSM9DS0_CTRL_REG1_G), 0x07);
    });
}

TEST(Imu, WithoutAUnitNothingIsActiveAndTheStopOnlyDisables) {
    InFreshProcess([] {
        fit({});
        TestRemove(kOffsets);
        IMUInit();
        EXPECT_FALSE(imu()->IMUActive());
        EXPECT_TRUE(imu()->IMUNotReady());
        imu()->IMUHalt();
        EXPECT_FALSE(TestExists(kOffsets));
        // A unit that appears later is not taken up once the driver was stopped.
        fit({"lsm9ds0"});
        // The device file is compared whole before and after the second IMUInit, so a single
        // set-up register written by it would show.
        std::string before = TestRead("/dev/i2c-1/1e");
        IMUInit();
        EXPECT_FALSE(imu()->IMUActive());
        EXPECT_EQ(TestRead("/dev/i2c-1/1e"), before);
    });
}

} // namespace
