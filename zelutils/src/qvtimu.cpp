// Inertial unit drivers: detection of a BNO055 or an LSM9DS0/LSM9DS1, their set-up, heading,
// roll and pitch, the LSM9 gyro sampling thread, and the BNO055 calibration offsets file.
#include "BNO055.h"
#include "LSM9DS0.h"
#include "LSM9DS1.h"
#include "qvtdebug.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

// ZelPath is applied to this name wherever it is opened. The file holds one decimal number per
// line, in register order from FIRSTBOSCHOFFSET.
#define boschFile "/home/mirovane/boschoffsets.txt"
#define MAXCHANGE 32
#define G_GAIN 0.07
// Seconds integrated per gyro pass. It has to agree with GYRO_PERIOD_MS (20 ms = 0.02 s), because
// sampleGyro integrates with this constant, not with the measured time.
#define LP 0.02
// Share of the integrated gyro angle in the filter; the remaining 0.03 comes from the
// accelerometer angle.
#define AA .97
#define RAD_TO_DEG 57.29578
#define GYRO_PERIOD_MS 20
#define READ_GAP_US 500
// Rounds of three accelerometer reads tried before the previous values are kept.
#define ACC_READ_ROUNDS 5

namespace {

const double kPi = 3.141592653589793;

// Set once a BNO055 has been found, so it also tells which kind of unit is in use.
std::atomic<BOOL> imuReady{FALSE};
// Set by both halt functions, by exhausted compass retries and by a gyro thread that cannot start.
// Nothing here sets it back to FALSE, so later IMUInit calls probe nothing.
std::atomic<BOOL> disableIMU{FALSE};
std::atomic<BOOL> haveCompass{FALSE}, haveAcc{FALSE}, haveGyro{FALSE}, haveGyroThread{FALSE};
BOOL LSM9DS0 = FALSE, LSM9DS1 = FALSE;
// Lets the first compass reading through without changeLimit, as there is no earlier reading to
// measure it against.
BOOL firstUpdate = TRUE;
U16 prnHeadStatus = 0;
U16 dS0MagAddress = LSM9DS0_MAG_ADDRESS, dS0AccAddress = LSM9DS0_ACC_ADDRESS,
    dS0GyrAddress = LSM9DS0_GYR_ADDRESS;
// Compass set-up failures tolerated: the first three find 3, 2 and 1 here and go on, the fourth
// finds 0 and sets disableIMU.
int imuRetries = 3;
pthread_t gyroThread;
// The main thread and the gyro thread both update the accelerometer and its old values.
std::mutex accLock;

BOOL boschIMUNotReady();
BOOL boschIMUActive();
void boschIMUHalt();
void boschUpdateHeading();
BOOL lsmIMUNotReady();
BOOL lsmIMUActive();
void lsmIMUHalt();
void lsmUpdateHeading();

// Until a unit is detected the LSM9 set stands in: it reports no unit.
IMUState imuState = [] {
    IMUState s{};
    s.IMUNotReady = lsmIMUNotReady;
    s.IMUActive = lsmIMUActive;
    s.IMUHalt = lsmIMUHalt;
    s.UpdateHeading = lsmUpdateHeading;
    return s;
}();

// Exchanges only the four function pointers. The readings stay, and a pointer obtained from GetIMU
// stays valid.
void installBosch() {
    imuState.IMUNotReady = boschIMUNotReady;
    imuState.IMUActive = boschIMUActive;
    imuState.IMUHalt = boschIMUHalt;
    imuState.UpdateHeading = boschUpdateHeading;
}

void installLsm() {
    imuState.IMUNotReady = lsmIMUNotReady;
    imuState.IMUActive = lsmIMUActive;
    imuState.IMUHalt = lsmIMUHalt;
    imuState.UpdateHeading = lsmUpdateHeading;
}

int writeReg(U8 address, U8 reg, U8 value) {
    return I2cWriteByte(IMU_I2C_PORT, address, reg, value);
}

// A BNO055 register pair, little-endian; high bytes 0x80-0xBF keep their low six bits.
bool readBoschPair(U8 lsb, S16* value) {
    // Kept as int until checked, since a negative result marks a failed read.
    int lo = I2cReadByte(IMU_I2C_PORT, BNO055_ADDR, lsb);
    int hi = I2cReadByte(IMU_I2C_PORT, BNO055_ADDR, (U16)(lsb + 1));
    // On failure *value is left untouched, so a caller must test the result or preset the
    // variable.
    if (lo < 0 || hi < 0) return false;
    // With a low byte of 0x10, a high byte of 0x85 becomes 0x05 and gives 1296, while 0xFF is kept
    // and gives -240.
    if ((hi & 0xC0) == 0x80) hi &= 0x3F;
    *value = (S16)(U16)(lo | (hi << 8));
    return true;
}

// Three little-endian signed axes from a block read; false when the read failed.
bool readAxes(U8 address, U8 reg, int axes[3]) {
    U8 b[6] = {};
    // A short read counts as a failure too, and leaves axes as the caller set them.
    if (I2cReadMultiple(IMU_I2C_PORT, address, reg, b, 6) != 6) return false;
    // The cast through U16 to S16 restores the sign: bytes 0xFE, 0xFF join to 65534, which becomes
    // -2.
    for (int i = 0; i < 3; ++i)
        axes[i] = (S16)(U16)(b[2 * i] | (b[2 * i + 1] << 8));
    return true;
}

// Three reads 500 us apart, averaged (truncated toward zero); the result of the last read.
bool readAveraged(U8 address, U8 reg, int avg[3]) {
    int sum[3] = {0, 0, 0};
    bool last = false;
    for (int n = 0; n < 3; ++n) {
        if (n > 0) ZelSleepUs(READ_GAP_US);
        int axes[3] = {0, 0, 0};
        last = readAxes(address, reg, axes);
        for (int i = 0; i < 3; ++i)
            sum[i] += axes[i];
    }
    for (int i = 0; i < 3; ++i)
        avg[i] = sum[i] / 3;
    return last;
}

// A reading may move at most MAXCHANGE counts away from the previous one.
int changeLimit(int value, int old) {
    // A large jump is spread over several updates: from 100 towards 180 the results are 132, 164
    // and then 180.
    if (value - old < -MAXCHANGE) return old - MAXCHANGE;
    if (value - old > MAXCHANGE) return old + MAXCHANGE;
    return value;
}

// Reads the accelerometer, limits the change per axis and derives the normalized X and Y that
// lsmUpdateHeading turns into tilt. The old values start at 0 and the first reading gets no
// exemption, so a steady 320 is reached on the tenth update.
void updateAcc() {
    U8 address = LSM9DS1 ? LSM9DS1_ACC_ADDRESS : (U8)dS0AccAddress;
    // The auto-increment flag makes the block read step through the six output registers.
    U8 reg = (U8)((LSM9DS1 ? LSM9DS1_OUT_X_L_XL : LSM9DS0_OUT_X_L_A) | LSM9DS0_AUTO_INCREMENT);
    // Held across the bus reads as well as the update, so the step from the old values to the new
    // ones belongs to one thread. The other thread may wait for as many as ACC_READ_ROUNDS rounds.
    std::lock_guard<std::mutex> g(accLock);
    int avg[3];
    bool ok = false;
    for (int round = 0; round < ACC_READ_ROUNDS && !ok; ++round)
        ok = readAveraged(address, reg, avg);
    if (!ok) return; // a bus that keeps failing leaves the previous values
    IMUState& s = imuState;
    s.accXAxis = (S16)changeLimit(-avg[0], s.oldAccXAxis);
    s.accYAxis = (S16)changeLimit(-avg[1], s.oldAccYAxis);
    s.accZAxis = (S16)changeLimit(avg[2], s.oldAccZAxis);
    // The limited value is remembered, not the raw one, so the next step is measured from what was
    // last reported.
    s.oldAccXAxis = s.accXAxis;
    s.oldAccYAxis = s.accYAxis;
    s.oldAccZAxis = s.accZAxis;
    float x = s.accXAxis, y = s.accYAxis, z = s.accZAxis;
    float v = sqrtf(x * x + y * y + z * z);
    // All three axes at 0 give no direction: the previous tilt stays.
    if (v == 0.0f) return;
    // Dividing by the vector's length removes the scale: 3, 4, 12 has length 13 and gives 0.231
    // and 0.308. Z is not stored because the tilt needs only these two.
    s.accXNorm = x / v;
    s.accYNorm = y / v;
}

float degrees(float radians) {
    return (float)(radians * 180.0 / kPi);
}

// Rounding, or the division by cosf(pitch), can carry a value just past 1, where asinf would
// return NaN.
float clampUnit(float v) {
    return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
}

void printMagnetometer(float heading) {
    S16 mx = 0, my = 0, mz = 0;
    // The results can be ignored here: an axis that fails to read prints as its preset 0.
    readBoschPair(BNO055_MAG_DATA_X_LSB_ADDR, &mx);
    readBoschPair(BNO055_MAG_DATA_Y_LSB_ADDR, &my);
    readBoschPair(BNO055_MAG_DATA_Z_LSB_ADDR, &mz);
    DebugMsg(3, "\r%04d IMU: h=%7.3f roll=%7.3f pitch=%7.3f mx=%d my=%d mz=%d\r", prnHeadStatus,
             heading, degrees(imuState.roll), degrees(imuState.pitch), mx, my, mz);
}

void printTilt() {
    DebugMsg(4, "\rroll/pitch: %7.3f %7.3f\n", degrees(imuState.roll), degrees(imuState.pitch));
    DebugMsg(4, "\rcompensated mag heading: %7.3f \n", imuState.heading);
}

// ---------------------------------------------------------------- BNO055

BOOL boschIMUNotReady() {
    return imuReady ? FALSE : TRUE;
}
// Ready and active are the same flag for this unit, as it has no sampling thread to wait for.
BOOL boschIMUActive() {
    return imuReady.load();
}

// Reads the three Euler angles, which arrive as 900 counts per radian. Each is stored only if its
// own read succeeded, so one failure leaves just that angle at its previous value.
void boschUpdateHeading() {
    S16 h, r, p;
    bool haveH = readBoschPair(BNO055_EULER_H_LSB_ADDR, &h);
    ZelSleepUs(2000);
    bool haveR = readBoschPair(BNO055_EULER_R_LSB_ADDR, &r);
    ZelSleepUs(2000);
    bool haveP = readBoschPair(BNO055_EULER_P_LSB_ADDR, &p);
    // haveR must be tested first, since r is unset after a failed read. Angles of pi or more are
    // dropped: 2827 counts pass, 2828 do not.
    if (haveR && fabs(r / 900.0) < kPi) imuState.roll = (float)(r / 900.0);
    if (haveP && fabs(p / 900.0) < kPi) imuState.pitch = (float)(p / 900.0);
    if (haveH) {
        // For example, 1414 counts are 1.571 rad or about 90 degrees, and -900 counts are -57.3
        // degrees, which becomes 302.7.
        float heading = (float)(h / 900.0 * 180.0 / kPi);
        if (heading < 0) heading += 360;
        if (heading > 360) heading -= 360;
        imuState.heading = heading;
    }
    // The counter stands left of the && so that it advances even with debugging off. The first
    // update prints, then every twentieth.
    if (prnHeadStatus++ % 20 == 0 && DEBUGLVL4) {
        printMagnetometer(imuState.heading);
        printTilt();
    }
}

// Puts the offsets saved by boschIMUHalt back into the unit. Without a file the registers keep
// what they hold, and a short file fills only the first ones.
void loadBoschOffsets() {
    FILE* f = fopen(ZelPath(boschFile).c_str(), "r");
    if (!f) return;
    char line[20];
    for (int reg = FIRSTBOSCHOFFSET; reg < LASTBOSCHOFFSET && fgets(line, sizeof(line), f); ++reg)
        writeReg(BNO055_ADDR, (U8)reg, (U8)(atoi(line) & 0xff));
    fclose(f);
}

// Saves the offsets in the order and format loadBoschOffsets expects, then powers the unit down.
void boschIMUHalt() {
    disableIMU = TRUE;
    // Has to precede the reads below: the chip gives access to its offset registers in
    // configuration mode, which is mode 0.
    writeReg(BNO055_ADDR, BNO055_OPR_MODE_ADDR, 0);
    if (FILE* f = fopen(ZelPath(boschFile).c_str(), "w")) {
        for (int reg = FIRSTBOSCHOFFSET; reg < LASTBOSCHOFFSET; ++reg)
            fprintf(f, "%d\n", I2cReadByte(IMU_I2C_PORT, BNO055_ADDR, (U16)reg) & 0xff);
        fclose(f);
    }
    // Comes last, because the offsets must be read before the power mode changes.
    if (writeReg(BNO055_ADDR, BNO055_PWR_MODE_ADDR, 0xE0) < 0)
        DebugMsg(2, "\rError shutting down IMU\n");
}

// Loads the offsets and the unit and axis settings first and selects the operating mode last. A
// failed write is logged, but imuReady stays TRUE.
void setUpBosch(imuMode mode) {
    static const U8 operatingMode[] = {8, 9, 10, 11, 12};
    imuReady = TRUE;
    ZelSleepUs(10000);
    loadBoschOffsets();
    bool failed = false;
    // The divisor 900 in boschUpdateHeading depends on the angle unit selected here. The |= does
    // not short-circuit, so each write is tried even after an earlier one failed.
    failed |= writeReg(BNO055_ADDR, BNO055_UNIT_SEL_ADDR, 0x14) < 0;
    failed |= writeReg(BNO055_ADDR, MAG_CONFIG, 0x1D) < 0;
    failed |= writeReg(BNO055_ADDR, BNO055_AXIS_MAP_CONFIG_ADDR, 0x21) < 0;
    failed |= writeReg(BNO055_ADDR, BNO055_AXIS_MAP_SIGN_ADDR, 0x07) < 0;
    // The mode is the index into operatingMode, so this range check also guards the array. Any
    // other mode leaves the register as it is.
    if (mode >= FAST_IMU && mode <= NDOF)
        failed |= writeReg(BNO055_ADDR, BNO055_OPR_MODE_ADDR, operatingMode[mode]) < 0;
    if (failed) DebugMsg(2, "\rError in  IMU init.\n");
}

// ---------------------------------------------------------------- LSM9DS0 / LSM9DS1

BOOL lsmIMUNotReady() {
    return haveAcc && haveCompass ? (haveGyroThread ? FALSE : TRUE) : TRUE;
}
// Tests the gyro set-up where lsmIMUNotReady tests the thread: if the set-up failed but the thread
// runs, the unit is ready but not active.
BOOL lsmIMUActive() {
    return haveAcc && haveCompass && haveGyro ? TRUE : FALSE;
}

// Averages the magnetometer, limits its change, takes the tilt from the accelerometer, rotates the
// magnetic vector level with it and finally corrects for the mounting.
void lsmUpdateHeading() {
    IMUState& s = imuState;
    QVTSettings* settings = QVTCamGetSettings();
    int avg[3];
    bool ok =
        LSM9DS1 ? readAveraged(LSM9DS1_MAG_ADDRESS, LSM9DS1_OUT_X_L_M | LSM9DS1_AUTO_INCREMENT, avg)
                : readAveraged((U8)dS0MagAddress, LSM9DS0_OUT_X_L_M | LSM9DS0_AUTO_INCREMENT, avg);
    if (!ok) DebugMsg(4, "\rError Reading Compass Axis\n");
    // The adjustment is added before the sign is turned: an average of 100 with an adjustment of
    // 20 gives -120.
    int mag[3] = {avg[0], -(avg[1] + settings->m_imuYAdj), avg[2]};
    if (!firstUpdate) {
        mag[0] = changeLimit(mag[0], s.oldMagXAxis);
        mag[1] = changeLimit(mag[1], s.oldMagYAxis);
        mag[2] = changeLimit(mag[2], s.oldMagZAxis);
    }
    firstUpdate = FALSE;
    s.magXAxis = (S16)mag[0];
    s.magYAxis = (S16)mag[1];
    s.magZAxis = (S16)mag[2];
    s.oldMagXAxis = s.magXAxis;
    s.oldMagYAxis = s.magYAxis;
    s.oldMagZAxis = s.magZAxis;

    // Must run before the tilt is computed, since it refreshes accXNorm and accYNorm.
    updateAcc();
    float pitch = asinf(clampUnit(s.accXNorm));
    // The normalized Y is the sine of roll scaled by the cosine of pitch, hence the division. With
    // X at 0 and Y at 0.5, pitch is 0 and roll is -30 degrees.
    float roll = -asinf(clampUnit(s.accYNorm / cosf(pitch)));
    float mx = s.magXAxis, my = s.magYAxis, mz = s.magZAxis;
    // These two are the horizontal parts of the magnetic vector. With pitch and roll at 0 they
    // reduce to mx and my.
    s.magXComp = mx * cosf(pitch) + mz * sinf(pitch);
    s.magYComp = mx * sinf(roll) * sinf(pitch) + my * cosf(roll) - mz * sinf(roll) * cosf(pitch);
    float heading = (float)(atan2f(s.magYComp, s.magXComp) * 180.0 / kPi);
    if (heading < 0) heading += 360;

    // The unit is mounted upside down and turned; the correction depends on the board.
    if (HavePi3()) {
        // A heading of 30 becomes -60 and is brought back to 300.
        heading -= 90;
        if (heading < 0) heading += 360;
        // Both new values come from the old pair, so neither may be overwritten first: pitch 10
        // and roll 5 become pitch -5 and roll -10.
        float newPitch = -roll, newRoll = -pitch;
        pitch = newPitch;
        roll = newRoll;
    } else if (LSM9DS1) {
        heading += 90;
        if (heading > 360) heading -= 360;
        pitch = -pitch;
        roll = -roll;
    } else {
        pitch = -pitch;
    }
    // The only writer of heading, roll and pitch for these units (see sampleGyro).
    s.heading = heading;
    s.pitch = pitch;
    s.roll = roll;

    // The counter is compared before it is raised and then reset, so every 22nd update prints.
    if (prnHeadStatus++ > 20) {
        prnHeadStatus = 0;
        DebugMsg(3, "\rMag: h=%7.3f rh=%f X=%d Y=%d roll=%f pitch=%f\r", heading,
                 (float)(atan2f(my, mx) * 180.0 / kPi), s.magXAxis, s.magYAxis, degrees(roll),
                 degrees(pitch));
        printTilt();
    }
}

// Thread body: about every 20 ms it reads the gyro, refreshes the accelerometer and blends both
// into the CFangle values. A failed gyro read skips the whole step and leaves the angles
// unchanged.
void* sampleGyro(void*) {
    IMUState& s = imuState;
    U8 address = LSM9DS1 ? LSM9DS1_GYR_ADDRESS : (U8)dS0GyrAddress;
    U8 reg = (U8)(LSM9DS1 ? (LSM9DS1_OUT_X_L_G | LSM9DS1_AUTO_INCREMENT)
                          : (LSM9DS0_OUT_X_L_G | LSM9DS0_AUTO_INCREMENT));
    for (unsigned pass = 1;; ++pass) {
        uint64_t start = ZelMonotonicMs();
        int raw[3];
        if (!readAxes(address, reg, raw)) {
            DebugMsg(4, "\rError Reading Raw Gyro array\n");
        } else {
            s.gyroXRaw = (S16)raw[0];
            s.gyroYRaw = (S16)raw[1];
            s.gyroZRaw = (S16)raw[2];
            float rate[3];
            for (int i = 0; i < 3; ++i)
                rate[i] = (float)(raw[i] * G_GAIN);
            s.gyroXRate = rate[0];
            s.gyroYRate = rate[1];
            s.gyroZRate = rate[2];
            updateAcc();
            double ax = s.accXAxis, ay = s.accYAxis, az = s.accZAxis;
            // Adding pi moves the range to 0 to 360. A level unit (0, 0, positive Z) gives 180
            // here, and 270 - 90 = 180 for accY.
            float accX = (float)((atan2(ay, az) + kPi) * RAD_TO_DEG);
            float accY = (float)((atan2(az, ax) + kPi) * RAD_TO_DEG);
            float accZ = (float)((atan2(ax, ay) + kPi) * RAD_TO_DEG);
            if (accX > 180) accX -= 360;
            accY -= 90;
            if (accY > 180) accY -= 360;
            // Complementary filter: the gyro supplies the quick changes and the accelerometer
            // slowly pulls out the drift. With angle 10, rate 50 and accX 20 the result is 0.97 *
            // 11 + 0.03 * 20 = 11.27.
            s.CFangleX = (float)(AA * (s.CFangleX + rate[0] * LP) + (1 - AA) * accX);
            s.CFangleY = (float)(AA * (s.CFangleY + rate[1] * LP) + (1 - AA) * accY);
            s.CFangleZ = (float)(AA * (s.CFangleZ + rate[2] * LP) + (1 - AA) * accZ);
            // Roll and pitch are not written here: the filter's angles are off by 180 degrees
            // and lack the mounting correction, and the heading is tilt-compensated with the
            // main thread's accelerometer tilt, so that tilt alone is the unit's attitude.
        }
        if (pass % 50 == 0)
            DebugMsg(4, "\rx angle: %f, y angle: %f, z angle:%f, roll: %f, pitch: %f\n", s.CFangleX,
                     s.CFangleY, s.CFangleZ, (float)(s.CFangleY * kPi / 180.0),
                     (float)(s.CFangleX * kPi / 180.0));
        uint64_t spent = ZelMonotonicMs() - start;
        // Only the rest of the period is slept: after 6 ms of work, 14 ms. A nonzero result from
        // the sleep ends the thread; a pass that overran does not sleep, so it has to ask for the
        // stop request itself.
        if (spent < GYRO_PERIOD_MS) {
            if (ZelSleepUs((U32)(GYRO_PERIOD_MS - spent) * 1000)) return nullptr;
        } else if (ZelStopRequested()) {
            return nullptr;
        }
    }
}

void lsmIMUHalt() {
    // The thread goes first, because it reads the same unit whose registers are written below.
    if (haveGyroThread) {
        ZelThreadStop(gyroThread);
        haveGyroThread = FALSE;
    }
    disableIMU = TRUE;
    int rc = 0;
    if (LSM9DS0) {
        writeReg((U8)dS0AccAddress, LSM9DS0_CTRL_REG1_XM, 0x07);
        rc = writeReg((U8)dS0GyrAddress, LSM9DS0_CTRL_REG1_G, 0x07);
    } else if (LSM9DS1) {
        writeReg(LSM9DS1_ACC_ADDRESS, LSM9DS1_CTRL_REG8, 0x05);
        rc = writeReg(LSM9DS1_MAG_ADDRESS, LSM9DS1_CTRL_REG2_M, 0x0C);
    }
    if (rc < 0) DebugMsg(5, "\rError shutting down IMU\n");
}

// One register set-up write.
struct RegWrite {
    U8 address;
    U8 reg;
    U8 value;
};

// Writes them in order; the result of the last one, *failed set when any failed.
int writeAll(std::initializer_list<RegWrite> writes, bool* failed = nullptr) {
    int rc = 0;
    // A failure does not stop the remaining writes. setUpCompass passes on the returned last
    // result, while setUpGyro relies on *failed.
    for (const RegWrite& w : writes) {
        rc = writeReg(w.address, w.reg, w.value);
        if (rc < 0 && failed) *failed = true;
    }
    return rc;
}

// The compass and accelerometer registers; the result of the last write.
int setUpCompass() {
    if (LSM9DS0) {
        U8 acc = (U8)dS0AccAddress, mag = (U8)dS0MagAddress;
        writeAll({{acc, LSM9DS0_CTRL_REG0_XM, 0x00},
                  {acc, LSM9DS0_CTRL_REG1_XM, 0x67},
                  {acc, LSM9DS0_CTRL_REG2_XM, 0x20}});
        // Clears the magnetometer offsets one byte at a time, which relies on the registers from X
        // low to Z high being consecutive.
        for (U8 reg = LSM9DS0_OFFSET_X_L_M; reg <= LSM9DS0_OFFSET_Z_H_M; ++reg)
            writeReg(acc, reg, 0);
        return writeAll({{mag, LSM9DS0_CTRL_REG3_XM, 0x00},
                         {mag, LSM9DS0_CTRL_REG4_XM, 0x00},
                         {mag, LSM9DS0_CTRL_REG5_XM, 0xF0},
                         {mag, LSM9DS0_CTRL_REG6_XM, 0x60},
                         {mag, LSM9DS0_CTRL_REG7_XM, 0x00}});
    }
    // Reached whenever LSM9DS0 is FALSE, so detectLsm9 must have found a unit first.
    const U8 acc = LSM9DS1_ACC_ADDRESS, mag = LSM9DS1_MAG_ADDRESS;
    // The same two values lsmIMUHalt writes. The pause lets them take effect before the
    // configuration, which sets LSM9DS1_CTRL_REG2_M again.
    writeAll({{acc, LSM9DS1_CTRL_REG8, 0x05}, {mag, LSM9DS1_CTRL_REG2_M, 0x0C}});
    ZelSleepUs(100000);
    return writeAll({{acc, LSM9DS1_CTRL_REG5_XL, 0x38},
                     {acc, LSM9DS1_CTRL_REG6_XL, 0x28},
                     {acc, LSM9DS1_CTRL_REG9, 0x40},
                     {mag, LSM9DS1_CTRL_REG1_M, 0x90},
                     {mag, LSM9DS1_CTRL_REG2_M, 0x00},
                     {mag, LSM9DS1_CTRL_REG3_M, 0x00},
                     {mag, LSM9DS1_CTRL_REG4_M, 0x00},
                     {mag, LSM9DS1_CTRL_REG5_M, 0x40}});
}

// TRUE when every gyroscope write was acknowledged.
bool setUpGyro() {
    bool failed = false;
    if (LSM9DS0) {
        U8 gyr = (U8)dS0GyrAddress;
        writeAll({{gyr, LSM9DS0_CTRL_REG1_G, 0x0F},
                  {gyr, LSM9DS0_CTRL_REG2_G, 0x00},
                  {gyr, LSM9DS0_CTRL_REG3_G, 0x00},
                  {gyr, LSM9DS0_CTRL_REG4_G, 0x30},
                  {gyr, LSM9DS0_CTRL_REG5_G, 0x00},
                  {gyr, LSM9DS0_REFERENCE_G, 0x00}},
                 &failed);
    } else {
        const U8 gyr = LSM9DS1_GYR_ADDRESS;
        writeAll({{gyr, LSM9DS1_CTRL_REG4, 0x38},
                  {gyr, LSM9DS1_CTRL_REG1_G, 0xB8},
                  {gyr, LSM9DS1_ORIENT_CFG_G, 0x00}},
                 &failed);
    }
    return !failed;
}

// Which LSM9 part answers, first match wins; false when none does.
bool detectLsm9() {
    // All three addresses are asked before any is judged. A failed read is negative and matches no
    // identity.
    int primary = I2cReadByte(IMU_I2C_PORT, LSM9DS0_ACC_ADDRESS, LSM9DS0_WHO_AM_I_XM);
    int ds1 = I2cReadByte(IMU_I2C_PORT, LSM9DS1_MAG_ADDRESS, LSM9DS1_WHO_AM_I_M);
    int secondary = I2cReadByte(IMU_I2C_PORT, LSM9DS0_ACC_ADDRESS2, LSM9DS0_WHO_AM_I_XM);
    if (primary == LSM9DS0_WHO_AM_I_XM_RSP) {
        LSM9DS0 = TRUE;
        DebugMsg(2, "\r#####   BerryIMUv1/LSM9DS0  DETECTED    #####\n");
    } else if (secondary == LSM9DS0_WHO_AM_I_XM_RSP) {
        LSM9DS0 = TRUE;
        // The three addresses change together, as every later LSM9DS0 access goes through these
        // variables.
        dS0MagAddress = LSM9DS0_MAG_ADDRESS2;
        dS0AccAddress = LSM9DS0_ACC_ADDRESS2;
        dS0GyrAddress = LSM9DS0_GYR_ADDRESS2;
        DebugMsg(2, "\r#####   BerryIMUv1/LSM9DS0-2  DETECTED    #####\n");
    } else if (ds1 == LSM9DS1_WHO_AM_I_M_RSP) {
        LSM9DS1 = TRUE;
        DebugMsg(2, "\r#####   BerryIMUv1/LSM9DS1 at old address  DETECTED    #####\n");
    } else {
        return false;
    }
    return true;
}

// Detects the unit, sets up compass and accelerometer, then the gyro, and starts the sampling
// thread. When nothing answers, no flag is set and the unit goes on being reported as not ready.
void setUpLsm9() {
    IMUState& s = imuState;
    s.oldMagXAxis = s.oldMagYAxis = s.oldMagZAxis = 0;
    s.oldAccXAxis = s.oldAccYAxis = s.oldAccZAxis = 0;
    if (!detectLsm9()) return;

    int rc = setUpCompass();
    if (rc < 0) {
        DebugMsg(2, "\rError in Compass Init s:%d 1:%d 0:%d\n", rc, LSM9DS1, LSM9DS0);
        // With retries left, the gyro is still set up, but haveCompass stays FALSE after a first
        // failure, so the unit is not ready until a later IMUInit succeeds.
        if (imuRetries-- == 0) {
            disableIMU = TRUE;
            return;
        }
    } else {
        DebugMsg(2, "\r%s Compass Init Successful.\n", LSM9DS0 ? "LSM9DS0" : "LSM9DS1");
        haveCompass = TRUE;
        haveAcc = TRUE;
    }
    s.gyroXAngle = s.gyroYAngle = s.gyroZAngle = 0;
    if (disableIMU) return;

    if (setUpGyro()) {
        DebugMsg(2, "\rGyro Init Successful.\n");
        haveGyro = TRUE;
    } else {
        DebugMsg(2, "\rError in Gyro Init\n");
    }
    // A repeated set-up keeps the running thread and does not clear the record under it.
    if (!haveGyroThread) {
        // The readings are zeroed, but the function pointers are carried over because callers
        // reach the driver through this record. It has to happen before the thread starts writing
        // to it.
        IMUState cleared{};
        cleared.IMUNotReady = s.IMUNotReady;
        cleared.IMUActive = s.IMUActive;
        cleared.IMUHalt = s.IMUHalt;
        cleared.UpdateHeading = s.UpdateHeading;
        s = cleared;
        if (ZelThreadCreate(&gyroThread, sampleGyro, (void*)"Gyro Sample Thread", "Gyro Sample") ==
            0)
            haveGyroThread = TRUE;
        else
            disableIMU = TRUE;
    }
}

} // namespace

// Can be called repeatedly: a disabled unit is not probed, a BNO055 already set up is only
// reinstalled, and otherwise the BNO055 is tried before the LSM9 parts.
void IMUInit() {
    if (disableIMU) {
        installLsm();
        return;
    }
    if (imuReady) {
        installBosch();
        return;
    }
    int id = I2cReadByte(IMU_I2C_PORT, BNO055_ADDR, BNO055_CHIP_ID_ADDR);
    if (id == BNO055_ID) {
        DebugMsg(2, "\rfound Bosch BNO55 IMU ID = %d\n", id);
        setUpBosch(QVTCamGetSettings()->m_imuMode);
        installBosch();
        return;
    }
    DebugMsg(2, "\rBosch IMU not found\n");
    imuReady = FALSE;
    setUpLsm9();
    // Installed even when no unit was found, so the record's function pointers can be called in
    // any case.
    installLsm();
}

// Never null, and the same static record on each call. On LSM9 units the gyro thread goes on
// changing it while the caller reads.
IMUState* GetIMU() {
    return &imuState;
}

U8 IMUIsCalibrating() {
    if (!imuReady) return 0;
    U8 status = (U8)I2cReadByte(IMU_I2C_PORT, BNO055_ADDR, BNO055_CALIB_STAT_ADDR);
    // Only the system level in the top two bits decides: 0xC0 gives 3 and returns 0, while 0x3F
    // has system level 0 and is returned as 63.
    if ((status >> 6) == 3) return 0;
    DebugMsg(3, "\rSys=%d, Gyr=%d, Acc=%d, Mag=%d\n", status >> 6, (status >> 4) & 3,
             (status >> 2) & 3, status & 3);
    return status;
}
