// The sandbox's GPIO and I2C hardware as the host layer plays it, and the clock working on it.
#include "testroot.h"
#include "zelfuncs.h"
#include "zelio.h"
#include "zelplatform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Drives the host layer's GPIO and I2C calls, the chip lookup and the clock functions against
// plain files under the test root. A test plants a device by writing a file, makes the calls and
// reads files back to see the effect. Device state lives in those files and outlasts a test, so
// the fixture first confirms the sandbox and then puts the shared files back to a known state.
// Exported lines, chip folders and the register file of the clock are the state that carries from
// one step to the next.
std::string gpioFile(int gpio, const char* file) {
    return "/sys/class/gpio/gpio" + std::to_string(gpio) + "/" + file;
}

// Two results come back: the return value is the byte count of the write, and openResult, if
// given, takes the code of the call itself, which is negative when the line's file cannot be
// opened. The count starts at -2, so a call that stored nothing is not mistaken for a failed
// write, which gives -1.
ssize_t gpioWrite(const std::string& cameraPath, const std::string& text, int* openResult = nullptr) {
    ssize_t written = -2;
    int rc = ZelGpioWrite(cameraPath.c_str(), text.data(), text.size(), &written);
    if (openResult) *openResult = rc;
    return written;
}

// Register i holds first + i, cut to a byte, so a value read tells which register it came from.
// regs(256) holds 0x10 at 0x10; regs(2, 7) holds 7 and 8.
std::string regs(int count, U8 first = 0) {
    std::string r((size_t)count, '\0');
    for (int i = 0; i < count; ++i) r[(size_t)i] = (char)(first + i);
    return r;
}

class HardwareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestRoot(); // first: it names the sandbox
        // A fatal failure in SetUp makes gtest skip the test body, so outside the sandbox no GPIO,
        // I2C or clock call of a test is reached.
        ASSERT_TRUE(ZelInSandbox()) << "these tests must never reach the machine's own hardware";
        // The sandbox's sysfs GPIO folder and I2C bus, as `zelsim setup` makes them.
        TestWrite("/sys/class/gpio/export", "");
        TestWrite("/sys/class/gpio/unexport", "");
        for (int gpio : {5, 6, 12, 22, 23, 24, 25}) TestRemove("/sys/class/gpio/gpio" + std::to_string(gpio));
        TestWrite("/dev/i2c-1/68", std::string(256, '\0'));
    }
};

TEST_F(HardwareTest, ExportCreatesTheLineFilesAndAnExportedLineIsBusy) {
    // A successful write returns the length of the text, 2 for "23" and 1 for "6", not the line
    // number.
    EXPECT_EQ(gpioWrite("/sys/class/gpio/export", "23"), 2);
    EXPECT_EQ(TestRead(gpioFile(23, "direction")), "in\n");
    EXPECT_EQ(TestRead(gpioFile(23, "value")), "0\n");
    // The switch lines are pulled up: released until the world presses them.
    EXPECT_EQ(gpioWrite("/sys/class/gpio/export", "6"), 1);
    EXPECT_EQ(gpioWrite("/sys/class/gpio/export", "25"), 2);
    EXPECT_EQ(TestRead(gpioFile(6, "value")), "1\n");
    EXPECT_EQ(TestRead(gpioFile(25, "value")), "1\n");

    // Cleared first, so that an errno left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(gpioWrite("/sys/class/gpio/export", "23"), -1);
    EXPECT_EQ(errno, EBUSY);

    EXPECT_EQ(gpioWrite("/sys/class/gpio/unexport", "23"), 2);
    EXPECT_FALSE(TestExists("/sys/class/gpio/gpio23"));
    errno = 0;
    EXPECT_EQ(gpioWrite("/sys/class/gpio/unexport", "23"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(gpioWrite("/sys/class/gpio/export", "x1"), -1);
}

TEST_F(HardwareTest, DirectionAndValueReadBackAsTheKernelShowsThem) {
    gpioWrite("/sys/class/gpio/export", "24");
    // The camera writes the texts with their terminators.
    EXPECT_EQ(gpioWrite(gpioFile(24, "value"), std::string("1\0", 2)), 2);
    // The explicit length 4 keeps the terminator in the string; built from the literal alone it
    // would end at "out". The sandbox must count the terminator as written but not show it when
    // the file is read back.
    EXPECT_EQ(gpioWrite(gpioFile(24, "direction"), std::string("out\0", 4)), 4);
    EXPECT_EQ(TestRead(gpioFile(24, "direction")), "out\n");
    EXPECT_EQ(TestRead(gpioFile(24, "value")), "0\n") << "an output starts low";
    EXPECT_EQ(gpioWrite(gpioFile(24, "value"), std::string("1\0", 2)), 2);
    EXPECT_EQ(TestRead(gpioFile(24, "value")), "1\n");
    EXPECT_EQ(gpioWrite(gpioFile(24, "direction"), std::string("in\0", 3)), 3);
    EXPECT_EQ(TestRead(gpioFile(24, "direction")), "in\n");
    // The line is an input again, and "1" was accepted on an input above, so it is the text "7"
    // that is refused and not the direction.
    EXPECT_EQ(gpioWrite(gpioFile(24, "value"), "7"), -1);

    char text[8] = "";
    ssize_t got = 0;
    // The call returns 0 for success and gives the length through got: the digit and the newline,
    // 2 of the 3 bytes there is room for.
    EXPECT_EQ(ZelGpioRead(gpioFile(24, "value").c_str(), text, 3, &got), 0);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(std::string(text, 2), "1\n");

    // Lines that are not exported cannot be opened.
    int openResult = 0;
    gpioWrite(gpioFile(17, "value"), "1", &openResult);
    EXPECT_LT(openResult, 0);
    EXPECT_LT(ZelGpioRead(gpioFile(17, "value").c_str(), text, 3, &got), 0);
}

// A sysfs GPIO folder's chips: name, label ("" for none: an unreadable label) and base.
struct ChipEntry {
    const char* name;
    const char* label;
    const char* base;
};

struct ChipLookupCase {
    const char* what;
    std::vector<ChipEntry> chips;
    // Kept apart from the base because 0 is a real base, as in the Pi 3 case, and cannot stand for
    // "not found".
    bool found;
    int base;
    const char* name;
};

TEST_F(HardwareTest, TheHeaderChipIsFoundByItsLabelAndGivesItsBase) {
    const ChipLookupCase cases[] = {
        {"no chip folder (older sandbox)", {}, false, 0, ""},
        {"legacy kernel, Pi 3",
         {{"gpiochip0", "pinctrl-bcm2835", "0"}, {"gpiochip504", "raspberrypi-exp-gpio", "504"}},
         true, 0, "gpiochip0"},
        {"6.6 kernel, Pi 4",
         {{"gpiochip512", "pinctrl-bcm2711", "512"}, {"gpiochip570", "raspberrypi-exp-gpio", "570"}},
         true, 512, "gpiochip512"},
        {"6.6 kernel, Pi 5: the RP1 after the SoC's own chips",
         {{"gpiochip512", "gpio-brcmstb@107d508500", "512"},
          {"gpiochip544", "gpio-brcmstb@107d517c00", "544"},
          {"gpiochip550", "raspberrypi-exp-gpio", "550"},
          {"gpiochip571", "pinctrl-rp1", "571"}},
         true, 571, "gpiochip571"},
        {"another controller only", {{"gpiochip512", "gpio-brcmstb@107d508500", "512"}}, false, 0, ""},
        {"an unreadable label is passed over",
         {{"gpiochip512", "", "512"}, {"gpiochip600", "pinctrl-bcm2711", "600"}},
         true, 600, "gpiochip600"},
        {"an unreadable label alone", {{"gpiochip512", "", "512"}}, false, 0, ""},
        {"a base that is no number", {{"gpiochip512", "pinctrl-bcm2711", "x"}}, false, 0, ""},
        {"names that are no chip", {{"gpiochipx", "pinctrl-bcm2711", "7"}, {"gpio518", "pinctrl-bcm2711", "9"}},
         false, 0, ""},
    };
    // A folder of its own for each case keeps the chips of one case out of the next lookup.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = "/chips/" + std::to_string(n++);
        TestResetFolder(folder);
        TestWrite(folder + "/export", "");
        for (const auto& chip : c.chips) {
            std::string at = folder + "/" + chip.name;
            if (*chip.label) TestWrite(at + "/label", std::string(chip.label) + "\n");
            else TestResetFolder(at + "/label"); // a folder: reading it fails
            TestWrite(at + "/base", std::string(chip.base) + "\n");
        }
        // The lookup takes a real path, so the test root is put in front; TestWrite and
        // TestResetFolder take the camera path.
        ZelGpioChip found = ZelFindGpioChip(TestRoot() + folder);
        EXPECT_EQ(found.found, c.found ? TRUE : FALSE);
        // Checked for the failing cases too: a lookup that finds nothing must leave base 0 and an
        // empty name.
        EXPECT_EQ(found.base, c.base);
        EXPECT_EQ(found.name, c.found ? c.name : "");
    }
    TestRemove("/chips");
}

TEST_F(HardwareTest, TheSandboxRefusesNumbersNoChipOwns) {
    // Without chip folders every number is some chip's; with them, only their ranges.
    EXPECT_EQ(gpioWrite("/sys/class/gpio/export", "6"), 1);
    // Base 100 with 8 lines covers 100 to 107. So 5 is now refused, 108 is the first number past
    // the end and 107 the last one inside.
    TestWrite("/sys/class/gpio/gpiochip100/label", "other\n");
    TestWrite("/sys/class/gpio/gpiochip100/base", "100\n");
    TestWrite("/sys/class/gpio/gpiochip100/ngpio", "8\n");
    errno = 0;
    EXPECT_EQ(gpioWrite("/sys/class/gpio/export", "5"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(gpioWrite("/sys/class/gpio/export", "108"), -1);
    EXPECT_EQ(gpioWrite("/sys/class/gpio/export", "107"), 3);
    EXPECT_TRUE(TestExists(gpioFile(107, "value")));
    // SetUp does not remove chip folders. Left in place, this one would make the exports of later
    // tests fail with EINVAL.
    TestRemove("/sys/class/gpio/gpiochip100");
    TestRemove("/sys/class/gpio/gpio107");
}

TEST_F(HardwareTest, RegisterFilesAnswerAsDevicesOnTheBus) {
    TestWrite("/dev/i2c-1/1e", regs(256));
    int fd = ZelI2cOpen("/dev/i2c-1");
    ASSERT_GE(fd, 0);
    // The address picks the file: 0x1e is answered by the file named 1e in the bus folder.
    ASSERT_EQ(ZelI2cSelect(fd, 0x1e), 0);
    union i2c_smbus_data d;
    ASSERT_EQ(ZelI2cSmbus(fd, I2C_SMBUS_READ, 0x10, I2C_SMBUS_BYTE_DATA, &d), 0);
    EXPECT_EQ(d.byte, 0x10);
    ASSERT_EQ(ZelI2cSmbus(fd, I2C_SMBUS_READ, 0x20, I2C_SMBUS_WORD_DATA, &d), 0);
    EXPECT_EQ(d.word, 0x2120) << "words are little-endian";
    // The low byte goes to the lower register: 0x5a to 0x30 and 0xa5 to 0x31. The block read below
    // starts one register earlier, at 0x2f, to show that its neighbours are untouched.
    d.word = 0xA55A;
    ASSERT_EQ(ZelI2cSmbus(fd, I2C_SMBUS_WRITE, 0x30, I2C_SMBUS_WORD_DATA, &d), 0);
    // For a block transfer, block[0] holds the length wanted on the way in and the length read on
    // the way out; the data starts at block[1].
    d.block[0] = 5;
    ASSERT_EQ(ZelI2cSmbus(fd, I2C_SMBUS_READ, 0x2f, I2C_SMBUS_I2C_BLOCK_DATA, &d), 0);
    EXPECT_EQ(d.block[0], 5);
    const U8 block[5] = {0x2f, 0x5a, 0xa5, 0x32, 0x33};
    EXPECT_EQ(memcmp(&d.block[1], block, 5), 0);
    // The old block read always asks for the largest block, as i2c-dev does.
    d.block[0] = 3;
    ASSERT_EQ(ZelI2cSmbus(fd, I2C_SMBUS_READ, 0x40, I2C_SMBUS_I2C_BLOCK_BROKEN, &d), 0);
    EXPECT_EQ(d.block[0], 32);
    // The 32nd data byte, read from register 0x5f.
    EXPECT_EQ(d.block[32], 0x40 + 31);
    // Bit 7 of the register number asks an ST inertial part to read on: 0xa8 reads from 0x28.
    d.block[0] = 2;
    ASSERT_EQ(ZelI2cSmbus(fd, I2C_SMBUS_READ, 0xa8, I2C_SMBUS_I2C_BLOCK_DATA, &d), 0);
    EXPECT_EQ(d.block[1], 0x28);
    EXPECT_EQ(d.block[2], 0x29);

    // No file at an address: no answer. A short file: its missing registers do not answer.
    ASSERT_EQ(ZelI2cSelect(fd, 0x29), 0);
    errno = 0;
    EXPECT_EQ(ZelI2cSmbus(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE_DATA, &d), -1);
    EXPECT_EQ(errno, ENXIO);
    // The descriptor stays open and selected while the file appears, so the next transfer must
    // look for the device afresh.
    TestWrite("/dev/i2c-1/29", regs(2, 7));
    EXPECT_EQ(ZelI2cSmbus(fd, I2C_SMBUS_READ, 1, I2C_SMBUS_BYTE_DATA, &d), 0);
    EXPECT_EQ(d.byte, 8);
    EXPECT_EQ(ZelI2cSmbus(fd, I2C_SMBUS_READ, 2, I2C_SMBUS_BYTE_DATA, &d), -1);
    d.byte = 1;
    EXPECT_EQ(ZelI2cSmbus(fd, I2C_SMBUS_WRITE, 5, I2C_SMBUS_BYTE_DATA, &d), -1);
    EXPECT_EQ(TestRead("/dev/i2c-1/29").size(), 2u) << "a failed write does not grow the device";
    ZelI2cClose(fd);

    EXPECT_EQ(TestRead("/dev/i2c-1/1e").substr(0x30, 2), "\x5a\xa5");
    EXPECT_LT(ZelI2cOpen("/dev/i2c-0"), 0) << "the sandbox has bus 1 only";
}

TEST_F(HardwareTest, GpioLine22PicksWhichLightSensorAnswers) {
    // 16-bit registers: register 0x0b is bytes 0x16 and 0x17.
    std::string rgb(256, '\0'), nir(256, '\0');
    rgb[0x16] = 0x11;
    nir[0x16] = 0x22;
    nir[0x17] = 0x01;
    // Both sensors share one bus address. The number after the dash is the level of the selector
    // line at which that file answers.
    TestWrite("/dev/i2c-1/10-0", rgb);
    TestWrite("/dev/i2c-1/10-1", nir);
    gpioExport(VISHAY_SELECTOR);
    gpioSetDir(VISHAY_SELECTOR, 1);
    // No value has been set yet: the line starts low as an output, so the -0 file answers.
    EXPECT_EQ(I2cReadWord(1, VISHAY_SLAVE_ADDR, 0x0b), 0x11);
    gpioSetValue(VISHAY_SELECTOR, 1);
    // Low byte 0x22 and high byte 0x01 make 0x122, where the other sensor gave 0x11.
    EXPECT_EQ(I2cReadWord(1, VISHAY_SLAVE_ADDR, 0x0b), 0x122);
    // A write must follow the selector as well: only the -1 file may change while the line is
    // high.
    EXPECT_EQ(I2cWriteWord(1, VISHAY_SLAVE_ADDR, 0, 0x20), 0);
    EXPECT_EQ(TestRead("/dev/i2c-1/10-1")[0], 0x20);
    EXPECT_EQ(TestRead("/dev/i2c-1/10-0")[0], 0);
    gpioSetValue(VISHAY_SELECTOR, 0);
    EXPECT_EQ(I2cReadWord(1, VISHAY_SLAVE_ADDR, 0x0b), 0x11);
}

TEST_F(HardwareTest, ClockOnTheBus) {
    std::string clock(256, '\0');
    clock[MAXIM_EOSC_REG] = (char)0x80;
    TestWrite("/dev/i2c-1/68", clock);
    EXPECT_EQ(RTCInit(), 0);
    RTCSetClock(0x12345678);
    std::string after = TestRead("/dev/i2c-1/68");
    // The count is stored low byte first in registers 0 to 3. The length 5 is needed because the
    // text holds a zero byte, which would otherwise end it.
    EXPECT_EQ(after.substr(0, 5), std::string("\x78\x56\x34\x12\x00", 5));
    // The subtraction is unsigned, so a reading below the count that was set wraps to a huge
    // number and fails too.
    EXPECT_LE(RTCGetClock() - 0x12345678u, 60u) << "the count as set, counting on from there";

    // The clock keeps counting while the camera is off: set 1000 s ago, it reads 1000 s later.
    const std::string path = TestRoot() + "/dev/i2c-1/68";
    struct timespec then[2];
    clock_gettime(CLOCK_REALTIME, &then[0]);
    then[0].tv_sec -= 1000;
    // Both the access and the modification time go back 1000 s. The age of the register file is
    // what stands for the time the camera was off.
    then[1] = then[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), then, 0), 0);
    EXPECT_GE(RTCGetClock(), 0x12345678u + 1000);
    EXPECT_LE(RTCGetClock(), 0x12345678u + 1060);
    // Starting the oscillator (as every start does) does not set the count back.
    EXPECT_EQ(RTCInit(), 0);
    EXPECT_GE(RTCGetClock(), 0x12345678u + 1000);

    // A clock whose registers 2 and 3 do not answer.
    TestWrite("/dev/i2c-1/68", std::string("\x78\x56", 2));
    // Registers 0 and 1 give the low half, 0x5678; a register that does not answer leaves 0xFF in
    // its byte.
    EXPECT_EQ(RTCGetClock(), 0xFFFF5678u);
    TestRemove("/dev/i2c-1/68");
    EXPECT_LT(RTCInit(), 0);
    EXPECT_EQ(RTCGetClock(), 0xFFFFFFFFu) << "no answer: every transfer failed";
}

TEST_F(HardwareTest, SettingTheClockWithAndWithoutABatteryClock) {
    ASSERT_TRUE(ZelInSandbox());
    const unsigned int ticks = 1700000000;
    SetSysClock(ticks);
    EXPECT_LE(std::llabs((long long)ZelTime() - ticks), 60);
    EXPECT_LE(RTCGetClock() - ticks, 60u) << "the clock gets the same count";

    TestRemove("/dev/i2c-1/68");
    // One day on, far outside the 60 s allowed, so the time set first cannot pass for the new one.
    SetSysClock(ticks + 86400);
    EXPECT_LE(std::llabs((long long)ZelTime() - (ticks + 86400)), 60) << "the system clock is set";
    EXPECT_FALSE(TestExists("/dev/i2c-1/68")) << "and nothing is written to a clock that is not there";
}

} // namespace
