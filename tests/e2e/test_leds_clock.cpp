// The camera's lines and battery clock around a run of zelmain, and the stop utility zelhalt.
#include "sandbox.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

std::string gpioFile(int gpio, const char* file) {
    return "/sys/class/gpio/gpio" + std::to_string(gpio) + "/" + file;
}

bool exported(const Sandbox& sb, int gpio) {
    return sb.exists("/sys/class/gpio/gpio" + std::to_string(gpio));
}

// Start-up has passed the clock and set the lines up once the selector line is an output.
bool linesReady(const Sandbox& sb) { return sb.readFile(gpioFile(22, "direction")) == "out\n"; }

ProgramResult runZelhalt(const Sandbox& sb) {
    return RunProgram({BinPath("zelhalt")}, {"ZEL_ROOT=" + sb.dir()});
}

void expectBothLedsLit(const Sandbox& sb) {
    for (int gpio : {23, 24}) {
        EXPECT_EQ(sb.readFile(gpioFile(gpio, "direction")), "out\n") << gpio;
        EXPECT_EQ(sb.readFile(gpioFile(gpio, "value")), "1\n") << gpio;
    }
}

TEST(Zelhalt, OnAFreshBoardExportsAndLightsBothLedsSilently) {
    Sandbox sb;
    ProgramResult r = runZelhalt(sb);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    expectBothLedsLit(sb);
    EXPECT_FALSE(exported(sb, 25));
}

TEST(ZelmainLines, ClockAtStartLinesAtQuitThenZelhalt) {
    Sandbox sb;
    // A battery clock holding a known count, its oscillator stopped.
    const unsigned long count = 1700000000;
    std::string regs(256, '\0');
    for (int i = 0; i < 4; ++i) regs[(size_t)i] = (char)((count >> (8 * i)) & 0xff);
    regs[4] = (char)0x80;
    sb.writeFile("/dev/i2c-1/68", regs);

    sb.start();
    ASSERT_TRUE(Sandbox::waitFor([&] { return linesReady(sb); })) << sb.stderrText();
    // The system clock was set from the battery clock, which got the same count back.
    std::string offset = sb.readFile("/sim/clockoffset");
    ASSERT_FALSE(offset.empty());
    long long expected = (long long)count - (long long)time(nullptr);
    EXPECT_LE(std::llabs(std::atoll(offset.c_str()) - expected), 60) << offset;
    std::string after = sb.readFile("/dev/i2c-1/68");
    unsigned long back = 0;
    for (int i = 0; i < 4; ++i) back |= (unsigned long)(unsigned char)after[(size_t)i] << (8 * i);
    // The clock runs: the count it got back is the count it held, and the seconds since.
    EXPECT_GE(back, count);
    EXPECT_LE(back, count + 60);
    EXPECT_EQ(after[4], 0) << "oscillator started";
    for (int gpio : {24, 23, 25, 5, 6, 22}) EXPECT_TRUE(exported(sb, gpio)) << gpio;
    EXPECT_EQ(sb.readFile(gpioFile(6, "direction")), "in\n");
    EXPECT_EQ(sb.readFile(gpioFile(25, "direction")), "in\n");
    EXPECT_EQ(sb.readFile(gpioFile(5, "direction")), "out\n");

    sb.signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(sb.waitExit(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sb.stderrText();
    for (int gpio : {25, 5, 6, 22}) EXPECT_FALSE(exported(sb, gpio)) << gpio;
    EXPECT_EQ(sb.readFile(gpioFile(24, "value")), "1\n") << "stopping: red lit";
    EXPECT_EQ(sb.readFile(gpioFile(23, "value")), "0\n") << "stopping: green dark";

    // The LED lines are still exported: zelhalt says so and lights both all the same.
    ProgramResult r = runZelhalt(sb);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "gpioExport:Error writing to 24\ngpioExport:Error writing to 23\n");
    expectBothLedsLit(sb);
}

TEST(ZelmainLines, WithoutABatteryClockStartUpLeavesTheSystemClockAlone) {
    Sandbox sb({"--no-rtc"});
    ASSERT_FALSE(sb.exists("/dev/i2c-1/68"));
    sb.start();
    ASSERT_TRUE(Sandbox::waitFor([&] { return linesReady(sb); })) << sb.stderrText();
    EXPECT_FALSE(sb.exists("/sim/clockoffset")) << "the system clock was not set";
    EXPECT_FALSE(sb.exists("/dev/i2c-1/68")) << "nothing was written for a clock that is not there";
    EXPECT_EQ(sb.stderrText().find("Setting clock"), std::string::npos);
}

} // namespace
