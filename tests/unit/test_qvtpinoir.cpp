// Camera control: command lines, the metadata block, and captures taken in-process from the
// simulated raspistill of a sandbox (stream switches, RAM-disk mode, live view, stopping).
#include "imager.h"
#include "pinoir.h"
#include "qvtimagelist.h"
#include "sandbox.h"
#include "simprocs.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// One sandbox for the whole process: the host layer reads ZEL_ROOT once.
Sandbox& world() {
    // Built on the first call and kept until the process exits. The `setenv` is itself a static
    // initialiser, so it runs once, right after the sandbox exists, and later calls only return
    // the same object. A test that reads a host path must therefore call this first.
    static Sandbox sb;
    static bool rooted = setenv("ZEL_ROOT", sb.dir().c_str(), 1) == 0;
    EXPECT_TRUE(rooted);
    return sb;
}

// Expands the format and its values the way a command is split for running, so the tests compare
// whole argument vectors. An option string split in the wrong place fails even if the joined text
// would look the same.
std::vector<std::string> argvOf(const CamCommand& cmd) {
    return ParseCommandLine(cmd.format.c_str(), cmd.values).argv;
}

// Splits on any run of whitespace. Empty text gives no words at all, which the cases with empty
// options rely on: an empty argument in the expected vector would never match.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Resets the one shared settings object in place and returns a reference to it, not a copy.
// Callers take it anew for each case so that one case's changes don't reach the next; fields not
// listed here keep whatever they had.
QVTSettings& freshSettings() {
    QVTSettings& s = *QVTCamGetSettings();
    s.m_fixedExposure = 0;
    s.m_autoMethod = 0;
    s.m_resFactor = 0;
    s.m_alignPlanes = 0;
    s.m_disableRawData = 0;
    s.m_lossLess = 1;
    s.m_serialNumber = 260001;
    s.m_cameraStack = CAMERA_STACK_AUTO;
    s.m_keepDng = FALSE;
    return s;
}

// ---------------------------------------------------------------- command lines

struct StillCase {
    S32 fixedExposure;
    S16 autoMethod;
    int expPercent;
    S16 resFactor;
    const char* options; // what stands between "--raw" and "--quality"
};

// Checks the exposure part alone and then the full argument vector. The automatic rows fit percent
// * 6 / 100 held to 1..24: 300 gives 18, 500 gives 30 and is cut to 24, 16 gives 0 and is raised
// to 1. The percent 357913942 is the first whose product with 6 passes INT_MAX (2147483652). A
// fixed exposure ignores the percent, and method 3 adds no options.
TEST(CameraCommands, RaspistillLineFollowsTheSettings) {
    world();
    const StillCase cases[] = {
        {5000, 1, 300, 0, "-ss 5000 -ev 8"},
        {0, 1, 300, 0, "-ex night --metering spot --ev 18"},
        {0, 1, 500, 0, "-ex night --metering spot --ev 24"},
        {0, 1, 0, 0, "-ex night --metering spot --ev 1"},
        // bandinfo.txt saturates a huge number at INT_MAX; the multiplication must not overflow.
        {0, 1, 2147483647, 0, "-ex night --metering spot --ev 24"},
        {0, 1, 357913942, 0, "-ex night --metering spot --ev 24"},
        {0, 1, -2147483647 - 1, 0, "-ex night --metering spot --ev 1"},
        {0, 0, 100, 0, "-ex night --metering average --ev 6"},
        {0, 2, 16, 0, "-ex night --metering matrix --ev 1"},
        {0, 3, 300, 0, ""},
        {0, 1, 300, 1, "-ex night --metering spot --ev 18"},
        {0, 1, 300, 2, "-ex night --metering spot --ev 18"},
    };
    const std::string cap = "/x/RORERE/ZELJPGS/NEWCAPTURE.JPG";
    for (const StillCase& c : cases) {
        QVTSettings& s = freshSettings();
        s.m_fixedExposure = c.fixedExposure;
        s.m_autoMethod = c.autoMethod;
        s.m_resFactor = c.resFactor;
        EXPECT_EQ(ExposureOptions(&s, c.expPercent), c.options);
        std::vector<std::string> want = {"raspistill"};
        // Only factor 1 selects a sensor mode, and it must stand directly after the program name.
        // Factor 2 expects the same line as factor 0.
        if (c.resFactor == 1) want.insert(want.end(), {"--mode", "4"});
        for (const auto& w : words("-t 0 -s -br 40 -ISO 100 --width 328 --height 246 --raw"))
            want.push_back(w);
        for (const auto& w : words(c.options)) want.push_back(w);
        // The output path closes the line; it is only compared as text here, nothing is captured
        // to it.
        want.insert(want.end(), {"--quality", "50", "-cfx", "128:128", "-o", cap});
        EXPECT_EQ(argvOf(CamStreamCommand(STILLSTREAM, &s, c.expPercent, cap)), want)
            << "fixed " << c.fixedExposure << " method " << c.autoMethod << " percent "
            << c.expPercent << " res " << c.resFactor;
    }
}

// The plugin path and its options contain spaces but must reach the streamer as the single
// argument after `-i`. A negative fixed exposure behaves like 0, meaning automatic; only a
// positive one adds `-fps 0 -shutter N`.
TEST(CameraCommands, StreamerLineKeepsThePluginOptionsInOneArgument) {
    world();
    // The plugin paths carry the sandbox root, while the program name in the expected vector stays
    // the plain path.
    const std::string input = ZelPath("/home/mirovane/input_raspicam.so");
    const std::string output = ZelPath("/home/mirovane/output_http.so");
    const struct {
        S32 fixedExposure;
        std::string plugin;
    } cases[] = {
        {0, input + " -x 320 -y 240 --quality 50 -ISO 200 -cfx 128:128"},
        {-3, input + " -x 320 -y 240 --quality 50 -ISO 200 -cfx 128:128"},
        {5000, input + " -x 320 -y 240 --quality 50 -ISO 200 -fps 0 -shutter 5000 -cfx 128:128"},
    };
    for (const auto& c : cases) {
        QVTSettings& s = freshSettings();
        s.m_fixedExposure = c.fixedExposure;
        EXPECT_EQ(argvOf(CamStreamCommand(LIVESTREAM, &s, 300, "")),
                  (std::vector<std::string>{"/home/mirovane/mjpg_streamer", "-i", c.plugin, "-o", output}))
            << "fixed " << c.fixedExposure;
    }
}

// The expected numbers are conversions of the raspistill values: `-br 40` becomes (40 - 50) / 50 =
// -0.2, `-ISO 100` becomes gain 1, and `--ev` counts sixths of a stop, so 1 becomes 0.167 and the
// fixed exposure's 8 becomes 1.33. `-cfx 128:128` turns into saturation 0, and `-n` is added at
// the front.
TEST(CameraCommands, RpicamStillTakesEachRaspistillOptionThroughTheTable) {
    world();
    const struct {
        S32 fixedExposure;
        S16 autoMethod;
        S16 resFactor;
        const char* want; // before "-o PATH"
    } cases[] = {
        {0, 0, 0, "-n -t 0 -s --brightness -0.2 --gain 1 --width 328 --height 246 -r --exposure long "
                  "--metering average --ev 0.167 -q 50 --saturation 0"},
        {0, 1, 0, "-n -t 0 -s --brightness -0.2 --gain 1 --width 328 --height 246 -r --exposure long "
                  "--metering spot --ev 0.167 -q 50 --saturation 0"},
        // rpicam-still has no matrix metering: centre-weighted is the nearest.
        {0, 2, 1, "-n --mode 1640:1232:10:P -t 0 -s --brightness -0.2 --gain 1 --width 328 --height 246 -r "
                  "--exposure long --metering centre --ev 0.167 -q 50 --saturation 0"},
        {0, 3, 0, "-n -t 0 -s --brightness -0.2 --gain 1 --width 328 --height 246 -r -q 50 --saturation 0"},
        {5000, 0, 0, "-n -t 0 -s --brightness -0.2 --gain 1 --width 328 --height 246 -r --shutter 5000 "
                     "--ev 1.33 -q 50 --saturation 0"},
    };
    const std::string cap = "/x/RORERE/ZELJPGS/NEWCAPTURE.JPG";
    for (const auto& c : cases) {
        QVTSettings& s = freshSettings();
        s.m_fixedExposure = c.fixedExposure;
        s.m_autoMethod = c.autoMethod;
        s.m_resFactor = c.resFactor;
        // Both program names must get identical arguments; only the first element of the vector
        // differs.
        for (const char* program : {"rpicam-still", "libcamera-still"}) {
            std::vector<std::string> want = {program};
            for (const auto& w : words(c.want)) want.push_back(w);
            want.insert(want.end(), {"-o", cap});
            // expPercent 6 gives raspistill's --ev 1: a sixth of a stop.
            CamCommand raspistill = CamStreamCommand(STILLSTREAM, &s, 6, cap);
            // The input is a finished raspistill command, not the settings, so a change to the
            // raspistill line also has to be carried through the translation checked here.
            EXPECT_EQ(argvOf(RpicamStillCommand(raspistill, program)), want) << program << " fixed " << c.fixedExposure << " method " << c.autoMethod;
        }
    }
}

// Automatic choice prefers raspistill, then rpicam-still, then libcamera-still, and falls back to
// rpicam-still when none is installed. The libcamera setting passes over an installed raspistill,
// and the legacy setting takes raspistill even where it is absent.
TEST(CameraCommands, TheStillProgramIsRaspistillWhereInstalledUnlessTheSettingsSayOtherwise) {
    Sandbox& sb = world();
    const std::string raspistill = sb.path("/bin/raspistill"), rpicam = sb.path("/bin/rpicam-still"),
                      libcamera = sb.path("/bin/libcamera-still");
    // Every camera program in the sandbox is a link to this one simulator binary, so installing or
    // removing a program is just making or dropping a link.
    const std::string zelsim = std::string(ZEL_BIN_DIR) + "/zelsim";
    const struct {
        bool haveRaspistill, haveRpicam, haveLibcamera;
        S16 stack;
        StillProgram want;
    } cases[] = {
        {true, true, false, CAMERA_STACK_AUTO, STILL_RASPISTILL},
        {false, true, false, CAMERA_STACK_AUTO, STILL_RPICAM},
        {false, false, true, CAMERA_STACK_AUTO, STILL_LIBCAMERA},
        {false, true, true, CAMERA_STACK_AUTO, STILL_RPICAM},
        {false, false, false, CAMERA_STACK_AUTO, STILL_RPICAM},
        {true, true, false, CAMERA_STACK_LIBCAMERA, STILL_RPICAM},
        {true, false, true, CAMERA_STACK_LIBCAMERA, STILL_LIBCAMERA},
        {false, true, false, CAMERA_STACK_LEGACY, STILL_RASPISTILL},
    };
    // Unlinks first because `symlink` fails on an existing name; the unlink of a missing file
    // fails harmlessly. The assertion inside leaves only the lambda, so the calling loop goes on
    // after a failure.
    auto place = [&](const std::string& path, bool there) {
        unlink(path.c_str());
        if (there) {
            ASSERT_EQ(symlink(zelsim.c_str(), path.c_str()), 0) << path;
        }
    };
    for (const auto& c : cases) {
        place(raspistill, c.haveRaspistill);
        place(rpicam, c.haveRpicam);
        place(libcamera, c.haveLibcamera);
        QVTSettings& s = freshSettings();
        s.m_cameraStack = c.stack;
        EXPECT_EQ(ChooseStillProgram(&s), c.want) << c.haveRaspistill << c.haveRpicam << c.haveLibcamera
                                                  << " stack " << c.stack;
        s.m_cameraStack = CAMERA_STACK_AUTO;
    }
    // The sandbox is shared by the whole process, so it is left with raspistill as the only camera
    // program, which the capture tests further down start and signal.
    place(raspistill, true);
    place(rpicam, false);
    place(libcamera, false);
    EXPECT_STREQ(StillProgramName(STILL_RPICAM), "rpicam-still");
}

// ---------------------------------------------------------------- metadata block

std::string blockOf(const char* text, U32 seconds, std::vector<U32> ils, U32 exposure, S32 serial) {
    // `ils` must hold four entries, since the block prints four of them.
    char block[METADATASIZE];
    // Filled with a visible byte so that any position the composer leaves unwritten shows up in
    // the comparison with NULs.
    memset(block, 'x', sizeof(block));
    ComposeMetaBlock(block, text, seconds, ils.data(), exposure, serial);
    // The explicit size keeps the NULs; building the string from the pointer alone would stop at
    // the first one.
    return std::string(block, sizeof(block));
}

// The light values come out last first: {1, 2, 3, 4} prints as 4 3 2 1. The fixed part is 103
// bytes here, so the 1100-byte text is cut to 920, which makes 1023 and leaves one NUL in the
// 1024-byte block. Only the text is ever shortened, never the fixed part.
TEST(MetaBlock, TextThenFixedPartThenNuls) {
    const std::string fixed =
        ">TIME:1700000000.ILS:000004 000003 000002 000001.TEMP:000072.EXPOSURE:00005000 "
        "Ticks.SERIAL:260001 EOT\n";
    const std::string text = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\n";
    const struct {
        std::string text;
        std::string wantText;
    } cases[] = {
        {"", ""},
        {text, text},
        {std::string(1100, 'a'), std::string(1023 - fixed.size(), 'a')}, // shortened to fit
        {"alt>100m", "alt 100m"}, // the fixed part stays at the first '>'
    };
    for (const auto& c : cases) {
        std::string b = blockOf(c.text.c_str(), 1700000000, {1, 2, 3, 4}, 5000, 260001);
        ASSERT_EQ(b.size(), 1024u);
        EXPECT_EQ(b.substr(0, c.wantText.size()), c.wantText);
        // Readers can find the fixed part by the first '>', so one inside the text has to be
        // replaced, here by a space.
        EXPECT_EQ(b.find('>'), c.wantText.size());
        EXPECT_EQ(b.substr(c.wantText.size(), fixed.size()), fixed);
        size_t end = c.wantText.size() + fixed.size();
        EXPECT_EQ(b.substr(end), std::string(1024 - end, '\0')) << "text of " << c.text.size();
        // At least one NUL must remain, so the block can also be read as a C string.
        EXPECT_GE(1024 - end, 1u);
    }
}

// Widths are minimums, not limits: the seven-digit light value and the nine-digit exposure are
// printed whole. Time, light values and exposure are padded with zeros, but the serial number with
// spaces, so 42 takes six columns.
TEST(MetaBlock, FieldWidths) {
    std::string b = blockOf("", 42, {0, 0, 0, 1234567}, 123456789, 42);
    EXPECT_EQ(b.substr(0, b.find('\0')),
              ">TIME:0000000042.ILS:1234567 000000 000000 000000.TEMP:000072.EXPOSURE:123456789 "
              "Ticks.SERIAL:    42 EOT\n");
}

// Parsing stops at the first non-digit, so the denominator plays no part: "1/200" gives 1. An
// empty or non-numeric answer gives 0 and not an error.
TEST(MetaBlock, ExposureIsTheLeadingIntegerOfTheExifAnswer) {
    const struct {
        const char* line;
        U32 want;
    } cases[] = {{"8000/1000000\n", 8000}, {"1/200", 1}, {"5000", 5000}, {"", 0}, {"n/a", 0}};
    for (const auto& c : cases) EXPECT_EQ(ExposureFromExif(c.line), c.want) << c.line;
}

// ---------------------------------------------------------------- captures in a sandbox

std::string slurp(const std::string& path) {
    // A file that can't be opened yields an empty string, so a missing capture shows as a failed
    // size check.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Matches whole lines of the sandbox's call log. The log spans the tests of this process, so
// callers mostly take a count beforehand and compare the difference.
size_t countCalls(const std::string& line) {
    std::vector<std::string> calls = world().calls();
    return (size_t)std::count(calls.begin(), calls.end(), line);
}

// Gives each test a running camera control thread and a simulated raspistill that is waiting for
// its signal. Globals the tests change are set again in SetUp or put back in TearDown, because
// they outlive the fixture object.
class Camera : public ::testing::Test {
  protected:
    void SetUp() override {
        Sandbox& sb = world();
        pi3 = 4; // the four-processor board: short switch pauses, no bus lock
        freshSettings();
        CameraBandData[0].expPercent = 100;
        TheRoot.nextFileNameIndex = 1;
        // Leftover captures would occupy numbers and shift the file names the tests expect.
        std::filesystem::remove_all(sb.path(RAWFILES));
        std::filesystem::create_directories(sb.path(RAWFILES));
        snprintf(metaData, sizeof(metaData), "%s", "NO GPS DATA AVAILABLE.");
        ASSERT_EQ(ZelThreadCreate(&thread_, CamCtlThread, nullptr), 0);
        QVTImagerStillInit();
        // A capture signals raspistill, so no test may begin before the program has started and is
        // waiting.
        ASSERT_TRUE(stillWaits());
    }
    void TearDown() override {
        // The streams are stopped while the control thread still exists; only after both are gone
        // must the process table show no camera program.
        StopCameraStreams();
        ZelThreadStop(thread_);
        EXPECT_TRUE(SandboxProcesses(world().dir(), "raspistill").empty());
        EXPECT_TRUE(SandboxProcesses(world().dir(), "mjpg_streamer").empty());
        // Undoes the 0 set by the RAM-disk test, so the processing thread no longer counts as
        // running for the next one.
        iret3 = -1;
    }
    static bool stillWaits() {
        return Sandbox::waitFor([] { return SandboxProgramWaits(world().dir(), "raspistill"); });
    }

    pthread_t thread_;
};

// The capture call returns only when the file has been named, listed and given its block, so
// everything below is checked straight after it without waiting.
TEST_F(Camera, CaptureIsMovedToItsNumberAndGetsTheMetadataBlock) {
    Sandbox& sb = world();
    // A late answer to an earlier signal must not be taken for this capture.
    sb.writeFile(RAWFILES "/NEWCAPTURE.JPG", std::string(10500000, '\0'));
    TheRoot.nextFileNameIndex = 7;
    size_t signals = countCalls("killall -SIGUSR1 raspistill");
    int listed = TheRoot.FileTotalCount;
    QVTImagerDoStillCapture();

    std::string file = slurp(sb.path(RAWFILES "/QVR00007.JPG"));
    ASSERT_GE(file.size(), 10000000u);
    // The planted file is also above 10,000,000 bytes but starts with zeros, so these two JPEG
    // start bytes are what tells the new picture from the stale one.
    EXPECT_EQ(file.substr(0, 2), "\xFF\xD8");
    // Counting back from the end, the metadata takes 1024 bytes and the raw data the 10270208
    // before it. The length 6 is given so that the NUL after the marker is compared too.
    EXPECT_EQ(file.compare(file.size() - 1024 - 10270208, 6, std::string("BRCMo\0", 6)), 0);
    std::string block = file.substr(file.size() - 1024);
    std::string head = "NO GPS DATA AVAILABLE.>TIME:";
    EXPECT_EQ(block.substr(0, head.size()), head);
    size_t eot = block.find(" EOT\n");
    ASSERT_NE(eot, std::string::npos);
    // Automatic exposure: the value comes from the capture's EXIF through identify.
    EXPECT_NE(block.find(".EXPOSURE:00008000 Ticks.SERIAL:260001 EOT\n"), std::string::npos) << block;
    // The 5 is the length of " EOT\n"; everything after it must be NUL.
    EXPECT_EQ(block.substr(eot + 5), std::string(1024 - eot - 5, '\0'));

    EXPECT_EQ(TheRoot.nextFileNameIndex, 8);
    // The list grew by the capture, no longer busy.
    EXPECT_EQ(TheRoot.FileTotalCount, listed + 1);
    ASSERT_NE(TheRoot.lastImage, nullptr);
    EXPECT_STREQ(TheRoot.lastImage->fileName, "QVR00007.JPG");
    EXPECT_FALSE(TheRoot.lastImage->isBusy);
    EXPECT_EQ(TheRoot.lastImage->fileSize, file.size());
    EXPECT_FALSE(FilePicBusy());
    EXPECT_FALSE(sb.exists(RAWFILES "/NEWCAPTURE.JPG"));
    EXPECT_EQ(countCalls("killall -SIGUSR1 raspistill"), signals + 1);
    // The block is added (and flushed) before the capture takes its name.
    EXPECT_EQ(countCalls("identify -format %[EXIF:ExposureTime] " RAWFILES "/NEWCAPTURE.JPG"), 1u);
}

// Number 7 is taken by an unprocessed file and 8 by a processed one, so the capture must skip both
// and become 9, leaving 10 as the next index. Either prefix blocks a number.
TEST_F(Camera, CaptureNeverReplacesAFileOfItsName) {
    Sandbox& sb = world();
    // Files copied in over the share under the next names, unprocessed and processed.
    sb.writeFile(RAWFILES "/QVR00007.JPG", "stray");
    sb.writeFile(RAWFILES "/QVA00008.JPG", "processed stray");
    TheRoot.nextFileNameIndex = 7;
    QVTImagerDoStillCapture();
    EXPECT_EQ(sb.readFile(RAWFILES "/QVR00007.JPG"), "stray");
    EXPECT_EQ(sb.readFile(RAWFILES "/QVA00008.JPG"), "processed stray");
    EXPECT_FALSE(sb.exists(RAWFILES "/QVR00008.JPG"));
    EXPECT_GE(slurp(sb.path(RAWFILES "/QVR00009.JPG")).size(), 10000000u);
    EXPECT_EQ(TheRoot.nextFileNameIndex, 10);
    ASSERT_NE(TheRoot.lastImage, nullptr);
    EXPECT_STREQ(TheRoot.lastImage->fileName, "QVR00009.JPG");
}

TEST_F(Camera, FixedExposureHalfSizeNeedsNoIdentify) {
    Sandbox& sb = world();
    QVTSettings& s = *QVTCamGetSettings();
    s.m_fixedExposure = 5000;
    s.m_resFactor = 1;
    // The new options reach raspistill through a restart.
    StartStillStream(TRUE);
    // `rfind` with position 0 is a prefix test. Waiting for the last logged call to be the new
    // command keeps the old raspistill from passing for the restarted one in the next check.
    ASSERT_TRUE(Sandbox::waitFor([&] {
        auto calls = sb.calls();
        return !calls.empty() && calls.back().rfind("raspistill --mode 4 -t 0", 0) == 0;
    }));
    ASSERT_TRUE(stillWaits());
    // Only calls logged from here on are searched, since earlier automatic captures may have run
    // identify.
    size_t before = sb.calls().size();
    QVTImagerDoStillCapture();

    std::string file = slurp(sb.path(RAWFILES "/QVR00001.JPG"));
    ASSERT_GT(file.size(), 2628608u + 1024u);
    // Half-size raw data is 2628608 bytes, again directly before the 1024-byte block.
    EXPECT_EQ(file.compare(file.size() - 1024 - 2628608, 5, "BRCMo"), 0);
    EXPECT_NE(file.find(".EXPOSURE:00005000 Ticks", file.size() - 1024), std::string::npos);
    std::vector<std::string> calls = sb.calls();
    for (size_t i = before; i < calls.size(); ++i) EXPECT_NE(calls[i].rfind("identify", 0), 0u) << calls[i];
    EXPECT_EQ(QVTImagerGetInfo()->desiredExposure, 500u); // set by the still initialisation only
    QVTImagerStillInit();
    EXPECT_EQ(QVTImagerGetInfo()->desiredExposure, 5000u);
    EXPECT_EQ(QVTImagerGetInfo()->lastInit, IMAGER_HALF_SIZE_8_BIT);
}

// With both settings on and the processing thread running, captures go to CAPFILES instead of
// RAWFILES, and CapFileBusy counts those still to be processed. At two, the next capture has to
// hold back before signalling.
TEST_F(Camera, RamDiskModeWaitsWhileTwoCapturesArePending) {
    Sandbox& sb = world();
    QVTSettings& s = *QVTCamGetSettings();
    s.m_alignPlanes = 1;
    s.m_disableRawData = 1;
    iret3 = 0; // the processing thread counts as running
    StartStillStream(TRUE);
    ASSERT_TRUE(Sandbox::waitFor([&] {
        auto calls = sb.calls();
        return !calls.empty() && calls.back().find("-o " CAPFILES "/NEWCAPTURE.JPG") != std::string::npos;
    }));
    ASSERT_TRUE(stillWaits());
    CapFileBusy = 2; // set after the start, which clears it

    size_t signals = countCalls("killall -SIGUSR1 raspistill");
    // Runs on its own thread because the call blocks until the count drops.
    std::thread capture([] { QVTImagerDoStillCapture(); });
    // However long we look, nothing is signalled while two captures are pending.
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(countCalls("killall -SIGUSR1 raspistill"), signals);
        EXPECT_FALSE(FilePicBusy());
    }
    CapFileBusy.fetch_sub(1); // the processing took one
    capture.join();
    // One signal at least (a slow machine may see a re-signal, which is allowed).
    EXPECT_GE(countCalls("killall -SIGUSR1 raspistill"), signals + 1);
    // One was taken by the decrement and the finished capture added itself: 2 - 1 + 1 = 2.
    EXPECT_EQ(CapFileBusy.load(), 2);
    EXPECT_TRUE(sb.exists(CAPFILES "/QVR00001.JPG"));
    EXPECT_FALSE(sb.exists(RAWFILES "/QVR00001.JPG"));
    // SetUp empties only RAWFILES, so the file in CAPFILES has to go here or it would hold number
    // 1 for later captures.
    sb.remove(CAPFILES "/QVR00001.JPG");
}

// Each switch must end the other program, as both use the one camera. A repeated request for the
// view already running only prints a message, which the unchanged call count confirms.
TEST_F(Camera, LiveViewReplacesRaspistillAndBack) {
    Sandbox& sb = world();
    QVTImagerLiveViewInit(VIEW_MASTER_BAND);
    ASSERT_TRUE(Sandbox::waitFor([&] { return SandboxProgramWaits(sb.dir(), "mjpg_streamer"); }));
    EXPECT_TRUE(Sandbox::waitFor([&] { return SandboxProcesses(sb.dir(), "raspistill").empty(); }));
    size_t calls = sb.calls().size();
    testing::internal::CaptureStderr();
    QVTImagerLiveViewInit(VIEW_MASTER_BAND);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("\rRequest for live view with live view running\n"),
              std::string::npos);
    EXPECT_EQ(sb.calls().size(), calls); // nothing was ended or started

    size_t ends = countCalls("killall -SIGTERM mjpg_streamer");
    QVTImagerStillInit();
    EXPECT_EQ(countCalls("killall -SIGTERM mjpg_streamer"), ends + 1);
    ASSERT_TRUE(stillWaits());
    EXPECT_TRUE(Sandbox::waitFor([&] { return SandboxProcesses(sb.dir(), "mjpg_streamer").empty(); }));
}

// Goes through the switch in both directions, each time with the outgoing program deaf to SIGTERM.
TEST_F(Camera, ASwitchEndsACameraProgramThatIgnoresItsTerm) {
    Sandbox& sb = world();
    ASSERT_TRUE(stillWaits()); // a loaded machine starts it late
    SetSimConfig(sb.dir(), "raspistill_ignores_term", "1");
    QVTImagerLiveViewInit(VIEW_MASTER_BAND);
    // Killed after its grace, and the live view runs.
    EXPECT_TRUE(Sandbox::waitFor([&] { return SandboxProgramWaits(sb.dir(), "mjpg_streamer"); }, 30000));
    EXPECT_TRUE(SandboxProcesses(sb.dir(), "raspistill").empty());
    // Switched back before raspistill is started again, so that the new one obeys SIGTERM when
    // TearDown stops it.
    SetSimConfig(sb.dir(), "raspistill_ignores_term", "0");
    SetSimConfig(sb.dir(), "mjpg_streamer_ignores_term", "1");
    QVTImagerStillInit();
    EXPECT_TRUE(stillWaits());
    EXPECT_TRUE(Sandbox::waitFor([&] { return SandboxProcesses(sb.dir(), "mjpg_streamer").empty(); }));
    SetSimConfig(sb.dir(), "mjpg_streamer_ignores_term", "0");
}

// The test holds the bus semaphore while another thread restarts the stream. With one processor
// the restart must block before its first signal; with four it must finish although the semaphore
// is still held.
TEST_F(Camera, BusLockIsHeldAcrossTheSwitchExceptOnTheFourProcessorBoard) {
    for (int cpus : {1, 4}) {
        SCOPED_TRACE(cpus);
        pi3 = cpus;
        const std::string kill = "killall -SIGTERM raspistill";
        size_t kills = countCalls(kill);
        I2cTakeSemaphore(); // a sensor transfer in progress
        std::atomic<bool> done{false};
        std::thread change([&] {
            StartStillStream(TRUE);
            done = true;
        });
        if (cpus == 1) {
            // The switch waits for the bus before it ends raspistill, however long we look.
            for (int i = 0; i < 10; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                EXPECT_EQ(countCalls(kill), kills);
            }
        } else {
            EXPECT_TRUE(Sandbox::waitFor([&] { return done.load(); }));
            EXPECT_EQ(countCalls(kill), kills + 1);
        }
        // For the one-processor round this is what lets the switch continue; joining before it
        // would deadlock.
        I2cGiveSemaphore();
        change.join();
        EXPECT_EQ(countCalls(kill), kills + 1);
        // Released after the switch: the bus is free again.
        std::thread transfer([] {
            I2cTakeSemaphore();
            I2cGiveSemaphore();
        });
        // If the switch had kept the semaphore, this join would hang instead of reporting a
        // failure.
        transfer.join();
        // The next round, or TearDown, must find the restarted raspistill fully up.
        ASSERT_TRUE(stillWaits());
    }
}

} // namespace
