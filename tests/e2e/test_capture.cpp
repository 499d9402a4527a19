// Captures in a sandbox of either camera stack (raspistill, or rpicam-still with its DNG): shutter
// presses through the GPIO line, the capture files with their metadata blocks and log lines,
// timed capture from the switch, a camera program that hangs, and the same scene giving the same
// capture and extraction file through both.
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

// A sandbox of one camera stack and the still command the camera runs there.
struct Stack {
    const char* name;
    std::vector<std::string> setup;
    const char* program;
    const char* command; // before the -o path
    int gpioBase;        // where the kernel numbers the header's lines from
};

const Stack kLegacy = {"legacy", {}, "raspistill",
                       "raspistill -t 0 -s -br 40 -ISO 100 --width 328 --height 246 --raw -ex night "
                       "--metering average --ev 1 --quality 50 -cfx 128:128 -o ",
                       0};
const Stack kLibcamera = {"libcamera", {"--stack", "libcamera"}, "rpicam-still",
                          "rpicam-still -n -t 0 -s --brightness -0.2 --gain 1 --width 328 --height 246 -r "
                          "--exposure long --metering average --ev 0.167 -q 50 --saturation 0 -o ",
                          512};

void PrintTo(const Stack& s, std::ostream* os) { *os << s.name; }

class Capture : public ::testing::TestWithParam<Stack> {};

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
    const std::string still = StillProgramOf(sb);
    sb.signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(sb.waitExit(&status)) << sb.stderrText();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(SandboxProcesses(sb.dir(), still).empty());
}

// A header line's file, by its sysfs number.
std::string lineFile(int number, const char* file) {
    return "/sys/class/gpio/gpio" + std::to_string(number) + "/" + file;
}

TEST_P(Capture, ShutterPressesMakeNumberedCapturesWithMetadataAndLogLines) {
    const Stack& stack = GetParam();
    Sandbox sb(stack.setup);
    sb.writeFile("/home/mirovane/RORERE/settings.txt", "281     1\n291     0\n");
    startCamera(sb);
    // The lines are exported at the chip's numbers: the shutter's is base + 6.
    ASSERT_TRUE(Sandbox::waitFor([&] { return sb.exists(lineFile(stack.gpioBase + 6, "value")); }));
    EXPECT_EQ(sb.readFile(lineFile(stack.gpioBase + 6, "direction")), "in\n");
    if (stack.gpioBase) {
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
    EXPECT_NE(std::find(calls.begin(), calls.end(), stack.command + kImages + "/NEWCAPTURE.JPG"), calls.end())
        << sb.readFile("/sim/calls.log");
    // A signal per picture at least; a loaded machine may need a re-signal, which is allowed.
    EXPECT_GE(sb.countCalls(std::string("killall -SIGUSR1 ") + stack.program), 2u);
    EXPECT_FALSE(sb.exists(kImages + "/NEWCAPTURE.JPG"));
    // The DNG's samples are in the capture; the DNG itself is gone.
    EXPECT_FALSE(sb.exists(kImages + "/NEWCAPTURE.dng"));
    EXPECT_FALSE(sb.exists(kImages + "/QVR00002.dng"));

    std::string log = sb.readFile("/home/mirovane/RORERE/CURRENT.LOG");
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)IMG [0-9]{12} 00002\n"))) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)IMG [0-9]{12} 00003\n"))) << log;
    // Ready again after the captures: green lit, red dark.
    EXPECT_TRUE(Sandbox::waitFor([&] {
        return sb.readFile(lineFile(stack.gpioBase + 23, "value")) == "1\n" &&
               sb.readFile(lineFile(stack.gpioBase + 24, "value")) == "0\n";
    })) << "green " << sb.readFile(lineFile(stack.gpioBase + 23, "value"));
    quit(sb);
    EXPECT_EQ(sb.readFile(lineFile(stack.gpioBase + 24, "value")), "1\n") << "stopping: red lit";
}

TEST_P(Capture, TimedCaptureFromTheShutterSwitchRunsUntilTheNextRelease) {
    Sandbox sb(GetParam().setup);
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

TEST_P(Capture, DeafStillProgramIsResignalledRestartedAndTheComputerRebooted) {
    const Stack& stack = GetParam();
    const std::string program = stack.program;
    Sandbox sb(stack.setup);
    SetSimConfig(sb.dir(), program + "_deaf", "1");
    startCamera(sb);
    sb.signal(SIGUSR1);
    // One attempt of 4 s, one re-signal of 2 s, then four restarts of about 3.3 s, three of them
    // followed by a new attempt of 2 s.
    ASSERT_TRUE(sb.waitStderr("Failed to restart " + program + " process", 90000)) << sb.stderrText();
    ASSERT_TRUE(Sandbox::waitFor([&] { return sb.countCalls("reboot") == 1; }));
    std::string err = sb.stderrText();
    EXPECT_EQ(CountOf(err, "Resignaling " + program), 1u);
    EXPECT_EQ(CountOf(err, (program == "raspistill" ? "Raspistill" : program) + " unresponsive ..restarting"), 4u);
    EXPECT_EQ(sb.countCalls("killall -SIGUSR1 " + program), 5u);
    EXPECT_FALSE(sb.exists(capture(2)));

    // The failed capture used no number: the next one is still number 2.
    SetSimConfig(sb.dir(), program + "_deaf", "0");
    size_t from = sb.stderrText().size();
    sb.signal(SIGUSR1);
    ASSERT_TRUE(sb.waitStderr("Stillcapture: finished capture for " + capture(2), 30000, from))
        << sb.stderrText().substr(from);
    quit(sb);
}

INSTANTIATE_TEST_SUITE_P(Stacks, Capture, ::testing::Values(kLegacy, kLibcamera),
                         [](const ::testing::TestParamInfo<Stack>& p) { return std::string(p.param.name); });

// Whatever a field of the file says about when it was made: EXIF dates and the metadata
// block's TIME, blanked.
std::string withoutTimes(std::string file) {
    static const std::regex date("[0-9]{4}:[0-9]{2}:[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
    static const std::regex time(">TIME:[0-9]{10}");
    file = std::regex_replace(file, date, "YYYY:MM:DD hh:mm:ss");
    return std::regex_replace(file, time, ">TIME:tttttttttt");
}

// One capture of the scene with sensor noise `seed`, processed; the capture and its extraction.
void takeProcessed(const Stack& stack, const std::string& settings, std::string* cap, std::string* extraction,
                   bool* dngKept) {
    Sandbox sb(stack.setup);
    SetSimConfig(sb.dir(), "sensor_seed", "4242");
    sb.writeFile("/home/mirovane/RORERE/settings.txt", settings);
    startCamera(sb);
    pressShutter(sb);
    ASSERT_TRUE(sb.waitStderr("bgproc: finished index extraction for QVA00002.JPG", 120000)) << sb.stderrText();
    *cap = sb.readFile(kImages + "/QVA00002.JPG");
    *extraction = sb.readFile("/home/mirovane/RORERE/EXTRACTIONS/QVX00002.TIF");
    *dngKept = sb.exists(kImages + "/QVR00002.dng");
    quit(sb);
}

TEST(CaptureStacks, TheSameSceneGivesTheSameCaptureAndExtractionThroughEitherBackEnd) {
    // Processing on; the libcamera sandbox also keeps its DNG.
    const std::string settings = "284     1\n291     0\n300     1\n";
    std::string legacyCap, legacyTif, libCap, libTif;
    bool legacyDng = false, libDng = false;
    takeProcessed(kLegacy, settings, &legacyCap, &legacyTif, &legacyDng);
    takeProcessed(kLibcamera, settings, &libCap, &libTif, &libDng);
    ASSERT_GT(legacyCap.size(), kRawBlock + 1024);
    ASSERT_EQ(libCap.size(), legacyCap.size());
    // The raw block, byte for byte; the JPEGs and metadata blocks differ only in their times.
    const size_t rawAt = legacyCap.size() - 1024 - kRawBlock;
    EXPECT_TRUE(libCap.compare(rawAt, kRawBlock, legacyCap, rawAt, kRawBlock) == 0);
    EXPECT_EQ(withoutTimes(libCap.substr(rawAt + kRawBlock)), withoutTimes(legacyCap.substr(rawAt + kRawBlock)));
    ASSERT_FALSE(legacyTif.empty());
    EXPECT_EQ(libTif.size(), legacyTif.size());
    EXPECT_TRUE(withoutTimes(libTif) == withoutTimes(legacyTif)) << "the extraction files differ";
    EXPECT_FALSE(legacyDng);
    EXPECT_TRUE(libDng);
}

} // namespace
