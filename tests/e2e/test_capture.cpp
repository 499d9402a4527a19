// Captures in a sandbox: shutter presses through the GPIO line, the capture files with their
// metadata blocks and log lines, timed capture from the switch, and a camera program that hangs.
#include "camera.h"
#include "sandbox.h"
#include "simprocs.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

const std::string kImages = "/home/mirovane/RORERE/ZELJPGS";
const size_t kRawBlock = 10270208;

void startCamera(Sandbox& sb) {
    std::string why;
    ASSERT_TRUE(StartCamera(sb, &why)) << why;
}

void pressShutter(Sandbox& sb) {
    ASSERT_TRUE(Sandbox::waitFor([&] { return sb.exists(sb.gpioFile(6, "value")); })) << "no GPIO 6 in the sandbox";
    PressShutter(sb);
}

std::string capture(int number) {
    char name[32];
    snprintf(name, sizeof(name), "/QVR%05d.JPG", number);
    return kImages + name;
}


void quit(Sandbox& sb) {
    sb.signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(sb.waitExit(&status)) << sb.stderrText();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(SandboxProcesses(sb.dir(), "raspistill").empty());
}

// The header's GPIO chip: the legacy numbering, and a kernel from 6.6 on that numbers the lines
// from the chip's base.
struct ChipCase {
    const char* name;
    std::vector<std::string> setup;
    int base;
};

void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

class CaptureOnChip : public ::testing::TestWithParam<ChipCase> {};

// A header line's file, by its sysfs number.
std::string lineFile(int number, const char* file) {
    return "/sys/class/gpio/gpio" + std::to_string(number) + "/" + file;
}

TEST_P(CaptureOnChip, ShutterPressesMakeNumberedCapturesWithMetadataAndLogLines) {
    const ChipCase& c = GetParam();
    Sandbox sb(c.setup);
    sb.writeFile("/home/mirovane/RORERE/settings.txt", "281     1\n291     0\n");
    startCamera(sb);
    // The lines are exported at the chip's numbers: the shutter's is base + 6.
    ASSERT_TRUE(Sandbox::waitFor([&] { return sb.exists(lineFile(c.base + 6, "value")); }));
    EXPECT_EQ(sb.readFile(lineFile(c.base + 6, "direction")), "in\n");
    if (c.base) {
        EXPECT_FALSE(sb.exists(lineFile(6, "value"))) << "a line outside the chip";
    }
    // An empty image folder numbers the first capture 2.
    pressShutter(sb);
    ASSERT_TRUE(WaitCapture(sb, 2)) << sb.stderrText();
    pressShutter(sb);
    ASSERT_TRUE(WaitCapture(sb, 3)) << sb.stderrText();

    std::string file = sb.readFile(capture(2));
    ASSERT_GE(file.size(), 10000000u);
    EXPECT_EQ(file.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(file.compare(file.size() - 1024 - kRawBlock, 6, std::string("BRCMo\0", 6)), 0);
    std::string block = file.substr(file.size() - 1024);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(block, m,
                                  std::regex("^NO GPS DATA AVAILABLE\\.>TIME:[0-9]{10}\\.ILS:[0-9]{6} "
                                             "[0-9]{6} [0-9]{6} [0-9]{6}\\.TEMP:000072\\.EXPOSURE:"
                                             "00008000 Ticks\\.SERIAL:260001 EOT\n")))
        << block.substr(0, block.find('\0'));
    EXPECT_EQ(block.substr((size_t)m.length(0)), std::string(1024 - (size_t)m.length(0), '\0'));

    std::vector<std::string> calls = sb.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(),
                        "raspistill -t 0 -s -br 40 -ISO 100 --width 328 --height 246 --raw -ex night "
                        "--metering average --ev 1 --quality 50 -cfx 128:128 -o " +
                            kImages + "/NEWCAPTURE.JPG"),
              calls.end())
        << sb.readFile("/sim/calls.log");
    // A signal per picture at least; a loaded machine may need a re-signal, which is allowed.
    EXPECT_GE(sb.countCalls("killall -SIGUSR1 raspistill"), 2u);
    EXPECT_FALSE(sb.exists(kImages + "/NEWCAPTURE.JPG"));

    std::string log = sb.readFile("/home/mirovane/RORERE/CURRENT.LOG");
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)IMG [0-9]{12} 00002\n"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)IMG [0-9]{12} 00003\n"))) << log;
    // Ready again after the captures: green lit, red dark.
    EXPECT_TRUE(Sandbox::waitFor([&] {
        return sb.readFile(lineFile(c.base + 23, "value")) == "1\n" &&
               sb.readFile(lineFile(c.base + 24, "value")) == "0\n";
    })) << "green " << sb.readFile(lineFile(c.base + 23, "value"));
    quit(sb);
    EXPECT_EQ(sb.readFile(lineFile(c.base + 24, "value")), "1\n") << "stopping: red lit";
}

INSTANTIATE_TEST_SUITE_P(Chips, CaptureOnChip,
                         ::testing::Values(ChipCase{"Legacy", {}, 0},
                                           ChipCase{"Bcm2711At512",
                                                    {"--gpio-base", "512", "--gpio-label", "pinctrl-bcm2711"},
                                                    512}),
                         [](const ::testing::TestParamInfo<ChipCase>& info) { return std::string(info.param.name); });

TEST(Capture, TimedCaptureFromTheShutterSwitchRunsUntilTheNextRelease) {
    Sandbox sb;
    sb.writeFile("/home/mirovane/RORERE/settings.txt", "271     1\n269     1000\n291     5000\n");
    startCamera(sb);
    pressShutter(sb); // starts the series with a picture at once
    for (int n = 2; n <= 4; ++n) ASSERT_TRUE(WaitCapture(sb, n)) << sb.stderrText();
    pressShutter(sb); // stops it, without a picture
    // A release that starts a series reports itself; one that stops a series does not. So the
    // next press reports a second start only if the middle one stopped the first series.
    pressShutter(sb);
    ASSERT_TRUE(Sandbox::waitFor([&] { return CountOf(sb.stderrText(), "Got trigger sw. input") == 2; }))
        << sb.stderrText();
    quit(sb);
    EXPECT_EQ(CountOf(sb.stderrText(), "Got trigger sw. input"), 2u);
}

TEST(Capture, DeafRaspistillIsResignalledRestartedAndTheComputerRebooted) {
    Sandbox sb;
    SetSimConfig(sb.dir(), "raspistill_deaf", "1");
    startCamera(sb);
    sb.signal(SIGUSR1);
    // One attempt of 4 s, one re-signal of 2 s, then four restarts of about 3.3 s, three of them
    // followed by a new attempt of 2 s.
    ASSERT_TRUE(sb.waitStderr("Failed to restart raspistill process", 90000)) << sb.stderrText();
    ASSERT_TRUE(Sandbox::waitFor([&] { return sb.countCalls("reboot") == 1; }));
    std::string err = sb.stderrText();
    EXPECT_EQ(CountOf(err, "Resignaling raspistill"), 1u);
    EXPECT_EQ(CountOf(err, "Raspistill unresponsive ..restarting"), 4u);
    EXPECT_EQ(sb.countCalls("killall -SIGUSR1 raspistill"), 5u);
    EXPECT_FALSE(sb.exists(capture(2)));

    // The failed capture used no number: the next one is still number 2.
    SetSimConfig(sb.dir(), "raspistill_deaf", "0");
    size_t from = sb.stderrText().size();
    sb.signal(SIGUSR1);
    ASSERT_TRUE(sb.waitStderr("Stillcapture: finished capture for " + capture(2), 30000, from))
        << sb.stderrText().substr(from);
    quit(sb);
}

} // namespace
