// The camera's lines and battery clock around a run of zelmain, its clock set from a GPS fix,
// and the stop utility zelhalt.
#include "camera.h"
#include "sandbox.h"
#include "simhardware.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <vector>
#include <thread>
#include <unistd.h>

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

// The header's GPIO chip: the legacy numbering, and kernels from 6.6 on, which number the lines
// from the chip's base (a Pi 4's, a Pi 5's RP1).
struct ChipCase {
    const char* name;
    std::vector<std::string> setup;
    int base;
    const char* label;
};

void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

class ZelhaltOnChip : public ::testing::TestWithParam<ChipCase> {};

TEST_P(ZelhaltOnChip, OnAFreshBoardExportsAndLightsBothLedsSilently) {
    const ChipCase& c = GetParam();
    Sandbox sb(c.setup);
    // The chip as the kernel shows it (older kernels: gpiochip0 of the Pi's own controller).
    const std::string chip = "/sys/class/gpio/gpiochip" + std::to_string(c.base);
    EXPECT_EQ(sb.readFile(chip + "/label"), std::string(c.label) + "\n");
    EXPECT_EQ(sb.readFile(chip + "/base"), std::to_string(c.base) + "\n");
    ProgramResult r = runZelhalt(sb);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    for (int gpio : {c.base + 23, c.base + 24}) {
        EXPECT_EQ(sb.readFile(gpioFile(gpio, "direction")), "out\n") << gpio;
        EXPECT_EQ(sb.readFile(gpioFile(gpio, "value")), "1\n") << gpio;
    }
    EXPECT_FALSE(exported(sb, c.base + 25));
    if (c.base) {
        EXPECT_FALSE(exported(sb, 24)) << "a number outside the chip";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chips, ZelhaltOnChip,
    ::testing::Values(ChipCase{"Legacy", {}, 0, "pinctrl-bcm2835"},
                      ChipCase{"Bcm2711At512", {"--gpio-base", "512", "--gpio-label", "pinctrl-bcm2711"}, 512,
                               "pinctrl-bcm2711"},
                      ChipCase{"Rp1At571", {"--gpio-base", "571", "--gpio-label", "pinctrl-rp1"}, 571, "pinctrl-rp1"}),
    [](const ::testing::TestParamInfo<ChipCase>& info) { return std::string(info.param.name); });

// A chip of another controller (a Pi 5's brcmstb block) owns 512 up: the header lines' numbers
// as wired belong to no chip, so the kernel refuses them.
TEST(ZelmainLines, LinesTheKernelRefusesAreReportedOnceAndLeftAlone) {
    Sandbox sb({"--gpio-base", "512", "--gpio-label", "gpio-brcmstb@107d508500"});
    sb.start();
    ASSERT_TRUE(sb.waitConsole("OK")) << sb.stderrText();
    ASSERT_TRUE(sb.waitStderr("GPIO 22 (sysfs number 22) cannot be exported: Invalid argument"))
        << sb.stderrText();
    // The polling thread would read the missing switch lines every 500 us: at the highest
    // debug level nothing says it tries.
    sb.writeConsole("#L0006");
    sb.writeConsole("#R0101");
    ASSERT_TRUE(sb.waitConsole("0003F7A1")) << sb.consoleText();
    sb.signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(sb.waitExit(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sb.stderrText();

    std::string err = sb.stderrText();
    // The lines are exported at start-up and again when the disk threads start: one report each.
    for (int gpio : {24, 23, 25, 5, 6, 22}) {
        std::string report = "GPIO " + std::to_string(gpio) + " (sysfs number " + std::to_string(gpio) +
                             ") cannot be exported: Invalid argument\n";
        EXPECT_EQ(CountOf(err, report), 1u) << gpio;
        EXPECT_FALSE(exported(sb, gpio)) << gpio;
    }
    EXPECT_EQ(CountOf(err, "GPIO header lines numbered as wired: no header GPIO chip found\n"), 1u) << err;
    EXPECT_EQ(CountOf(err, "gpio/get-value"), 0u);
    EXPECT_EQ(CountOf(err, "gpio set-value"), 0u);

    ProgramResult r = runZelhalt(sb);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "gpioExport:Error writing to 24\ngpioExport:Error writing to 23\n");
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
    // The lines are set up before the clock is read: wait for both.
    ASSERT_TRUE(Sandbox::waitFor([&] { return linesReady(sb) && !sb.readFile("/sim/clockoffset").empty(); }))
        << sb.stderrText();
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

// An RMC sentence of `when` (UTC) with its status letter, as a receiver sends it.
std::string rmcAt(time_t when, char status) {
    struct tm t;
    gmtime_r(&when, &t);
    char body[128];
    snprintf(body, sizeof(body),
             "GPRMC,%02d%02d%02d.00,%c,5213.1439,N,02100.6511,E,0.0,0.0,%02d%02d%02d,,,%c",
             t.tm_hour, t.tm_min, t.tm_sec, status, t.tm_mday, t.tm_mon + 1, t.tm_year % 100,
             status == 'A' ? 'A' : 'N');
    unsigned sum = 0;
    for (const char* p = body; *p; ++p)
        sum ^= (unsigned char)*p;
    char tail[8];
    snprintf(tail, sizeof(tail), "*%02X\r\n", sum);
    return std::string("$") + body + tail;
}

// The battery clock's seconds counter.
unsigned long rtcCount(const Sandbox& sb) {
    std::string regs = sb.readFile("/dev/i2c-1/68");
    unsigned long count = 0;
    for (int i = 3; i >= 0 && regs.size() >= 4; --i)
        count = count << 8 | (unsigned char)regs[(size_t)i];
    return count;
}

TEST(ZelmainClock, AFixWithADateSetsBothClocksOnceAVoidOneNothing) {
    Sandbox sb;
    sb.writeFile("/home/mirovane/RORERE/settings.txt", "281     1\n"); // the event log on
    const unsigned long battery = 1700000000; // 2023: the camera starts on a stale clock
    ASSERT_TRUE(SimWriteRegisters(sb.dir(), "68", 0,
                                  {(uint8_t)battery, (uint8_t)(battery >> 8),
                                   (uint8_t)(battery >> 16), (uint8_t)(battery >> 24)}));
    int port = SimOpenGpsPort(sb.dir());
    ASSERT_GE(port, 0);
    std::string why;
    ASSERT_TRUE(StartCamera(sb, &why)) << why;

    // The receiver's clock, days away from this machine's: first void sentences with a date of
    // their own, then a fix each second, each stamped with the time passed since the first.
    const time_t fix = time(nullptr) + 3 * 86400 + 1234;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(SimGpsSend(port, rmcAt(fix + 40 * 86400 + i, 'V'), 4800));
    const auto start = std::chrono::steady_clock::now();
    const time_t sentAt = time(nullptr);
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_until(start + std::chrono::seconds(i));
        auto passed = std::chrono::steady_clock::now() - start;
        time_t when = fix + (time_t)std::chrono::duration_cast<std::chrono::seconds>(passed).count();
        ASSERT_TRUE(SimGpsSend(port, rmcAt(when, 'A'), 4800));
    }
    const std::string kLog = "/home/mirovane/RORERE/CURRENT.LOG";
    ASSERT_TRUE(Sandbox::waitFor([&] {
        return sb.readFile(kLog).find("Clock set from GPS") != std::string::npos;
    })) << sb.stderrText();
    EXPECT_EQ(QuitCamera(sb), 0) << sb.stderrText();
    close(port);

    // One clock line, the first fix's time, after the void sentences (logged, and nothing set).
    const std::string log = sb.readFile(kLog);
    struct tm t;
    gmtime_r(&fix, &t);
    char line[64];
    strftime(line, sizeof(line), "Clock set from GPS: %Y-%m-%d %H:%M:%S UTC\n", &t);
    EXPECT_EQ(CountOf(log, "Clock set from GPS"), 1u) << log;
    size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_LT(log.find(rmcAt(fix + 40 * 86400 + 1, 'V').substr(0, 20)), at) << log;
    // The battery clock holds the fix's count; the system clock (the sandbox's offset) follows it.
    EXPECT_EQ(rtcCount(sb), (unsigned long)fix);
    const long long offset = std::atoll(sb.readFile("/sim/clockoffset").c_str());
    EXPECT_LE(std::llabs((long long)(fix - sentAt) - offset), 5) << offset;
}

} // namespace
