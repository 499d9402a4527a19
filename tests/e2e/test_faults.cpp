// Faults a camera flown with nobody at its console must survive, in a sandbox: camera programs
// that ignore their TERM or cannot start, and RAM-disk captures that nothing can process.
#include "camera.h"
#include "sandbox.h"
#include "simprocs.h"
#include "webpage.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace {

const std::string kImages = "/home/mirovane/RORERE/ZELJPGS";
const std::string kRamDisk = "/home/mirovane/QVTRDISK";

std::string name(char kind, int number) {
    char text[32];
    snprintf(text, sizeof(text), "/QV%c%05d.JPG", kind, number);
    return text;
}

void startCamera(Sandbox& sb) {
    std::string why;
    ASSERT_TRUE(StartCamera(sb, &why)) << why;
}

// The camera ends by itself within the bound, with status 0.
void expectEnds(Sandbox& sb, int timeoutMs = 60000) {
    int status = -1;
    ASSERT_TRUE(sb.waitExit(&status, timeoutMs)) << "hangs: " << sb.stderrText();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A settings file with the given records and the end record.
std::string settings(const std::vector<std::string>& records) {
    std::string text;
    for (const auto& r : records) text += r + "\n";
    return text + "500\n";
}

// The data disk pulled out or put back through the sandbox's mount table.
void diskTo(const Sandbox& sb, const char* what) {
    ProgramResult r = RunProgram({BinPath("zelsim"), "disk", sb.dir(), what});
    ASSERT_EQ(r.status, 0) << r.output;
}

// Every file and folder below a folder: what the camera left in the system card's own folder.
std::vector<std::string> entriesUnder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        names.push_back(e.path().string().substr(folder.size()));
    return names;
}

// One more command taken by the main thread (an erase, refused without the disk): a mark that
// whole passes of the command loop, watcher included, have run since.
void refusedErase(Sandbox& sb) {
    size_t before = CountOf(sb.stderrText(), "Erase refused: the data disk is not mounted");
    sb.signal(SIGUSR2);
    ASSERT_TRUE(Sandbox::waitFor([&] {
        return CountOf(sb.stderrText(), "Erase refused: the data disk is not mounted") > before;
    })) << sb.stderrText();
}

TEST(Faults, DataDiskThatVanishesIsNeverWrittenUntilItIsBack) {
    ASSERT_TRUE(Page::available()) << "php-cli is needed (tools/install-deps.sh test)";
    Sandbox sb;
    const std::string mountPoint = sb.path("/home/mirovane/RORERE");
    // The event log on, so that its writes would show too.
    sb.writeFile("/home/mirovane/RORERE/settings.txt", settings({"281     1"}));
    startCamera(sb);
    Page page(sb);
    PressShutter(sb);
    ASSERT_TRUE(WaitCapture(sb, 2)) << sb.stderrText();

    diskTo(sb, "gone");
    ASSERT_TRUE(sb.waitStderr("Data disk /dev/mmcblk0p3 is gone")) << sb.stderrText();
    PressShutter(sb);
    ASSERT_TRUE(sb.waitStderr("Capture refused: the data disk is not mounted")) << sb.stderrText();
    std::string status;
    EXPECT_TRUE(Sandbox::waitFor([&] {
        status = page.out({"status"});
        return status.rfind("#PICTURE COUNT: 0<BR>", 0) == 0;
    })) << status;
    EXPECT_NE(status.find("PICTURES LEFT: 0<BR>"), std::string::npos) << status;
    EXPECT_NE(status.find("NO DISK!:0"), std::string::npos) << status;
    EXPECT_EQ(page.out({"list"}), std::string("$EMPTY\n\0\0\0", 10));
    refusedErase(sb);
    refusedErase(sb);
    EXPECT_EQ(entriesUnder(mountPoint), std::vector<std::string>{}) << "the card's own folder";

    // Back, with a control file lost meanwhile: the watcher puts it back, pictures go on.
    std::filesystem::remove(sb.path("/sim/RORERE.other/bandinfo.txt"));
    diskTo(sb, "back");
    ASSERT_TRUE(sb.waitStderr("Data disk /dev/mmcblk0p3 is back")) << sb.stderrText();
    EXPECT_TRUE(Sandbox::waitFor([&] { return sb.exists("/home/mirovane/RORERE/bandinfo.txt"); }));
    EXPECT_TRUE(Sandbox::waitFor(
        [&] { return page.out({"status"}).rfind("#PICTURE COUNT: 1<BR>", 0) == 0; }));
    PressShutter(sb);
    ASSERT_TRUE(WaitCapture(sb, 3)) << sb.stderrText();
    EXPECT_EQ(QuitCamera(sb), 0);
    EXPECT_EQ(entriesUnder(sb.path("/sim/RORERE.other")), std::vector<std::string>{});

    // Missing from the start: nothing is made in the card's folder; the disk is taken when it comes.
    diskTo(sb, "gone");
    startCamera(sb);
    ASSERT_TRUE(sb.waitStderr("Data disk /dev/mmcblk0p3 is not mounted")) << sb.stderrText();
    PressShutter(sb);
    ASSERT_TRUE(sb.waitStderr("Capture refused: the data disk is not mounted",
                              20000, sb.stderrText().rfind("Zelmain Application Version")));
    refusedErase(sb);
    EXPECT_EQ(entriesUnder(mountPoint), std::vector<std::string>{});
    diskTo(sb, "back");
    ASSERT_TRUE(sb.waitStderr("Data disk /dev/mmcblk0p3 is back", 20000,
                              sb.stderrText().rfind("Zelmain Application Version")));
    PressShutter(sb);
    ASSERT_TRUE(WaitCapture(sb, 4)) << sb.stderrText();
    EXPECT_EQ(QuitCamera(sb), 0);
    EXPECT_EQ(entriesUnder(sb.path("/sim/RORERE.other")), std::vector<std::string>{});
}

TEST(Faults, QuitAndPowerOffEndWhenTheCameraProgramIgnoresItsTerm) {
    for (bool powerOff : {false, true}) {
        SCOPED_TRACE(powerOff ? "power off" : "quit");
        Sandbox sb;
        SetSimConfig(sb.dir(), "raspistill_ignores_term", "1");
        startCamera(sb);
        if (powerOff) {
            // The shutter held for more than 3 s and released is the power-off gesture.
            sb.writeFile(sb.gpioFile(6, "value"), "0\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(4500));
            sb.writeFile(sb.gpioFile(6, "value"), "1\n");
            ASSERT_TRUE(sb.waitStderr("Fifo In message q", 20000)) << sb.stderrText();
        } else {
            sb.signal(SIGTERM);
        }
        expectEnds(sb);
        // The control files were saved and the last command ran; nothing was left running.
        EXPECT_EQ(sb.countCalls("cp -r /home/mirovane/RORERE/settings.txt /home/mirovane/settings.txt"),
                  1u);
        EXPECT_EQ(sb.countCalls("shutdown now"), powerOff ? 1u : 0u);
        EXPECT_TRUE(SandboxProcesses(sb.dir(), "raspistill").empty());
        EXPECT_EQ(sb.stderrText().find("did not stop"), std::string::npos) << sb.stderrText();
    }
}

TEST(Faults, RaspistillThatCannotStartRunsTheLadderThenSaysSo) {
    Sandbox sb;
    startCamera(sb);
    // raspistill dies and can no longer be started.
    SetSimConfig(sb.dir(), "fail_start", "raspistill");
    for (int pid : SandboxProcesses(sb.dir(), "raspistill")) kill(pid, SIGKILL);
    ASSERT_TRUE(sb.waitStderr("Stillcapture: failed to start raspistill")) << sb.stderrText();
    sb.signal(SIGUSR1);
    ASSERT_TRUE(sb.waitStderr("Capture 2 not taken: raspistill did not answer", 120000))
        << sb.stderrText();
    std::string err = sb.stderrText();
    EXPECT_EQ(CountOf(err, "Resignaling raspistill"), 1u);
    EXPECT_EQ(CountOf(err, "Raspistill unresponsive ..restarting"), 4u);
    EXPECT_EQ(CountOf(err, "Failed to restart raspistill process"), 1u);
    ASSERT_TRUE(Sandbox::waitFor([&] { return sb.countCalls("reboot") == 1; }));
    EXPECT_FALSE(sb.exists(kImages + name('R', 2)));
    // A program that cannot start is tried each second, not every 10 ms.
    EXPECT_LT(CountOf(err, "Stillcapture: failed to start raspistill"), 60u);

    // Once it starts again the next capture takes the number that was not used.
    SetSimConfig(sb.dir(), "fail_start", "none");
    ASSERT_TRUE(Sandbox::waitFor([&] { return SandboxProgramWaits(sb.dir(), "raspistill"); }));
    size_t from = sb.stderrText().size();
    sb.signal(SIGUSR1);
    ASSERT_TRUE(sb.waitStderr("Stillcapture: finished capture for " + kImages + name('R', 2), 30000, from))
        << sb.stderrText().substr(from);
    sb.signal(SIGTERM);
    expectEnds(sb);
}

// One capture through SIGUSR1, stored on the RAM disk as number `n`.
bool takeToRamDisk(Sandbox& sb, int n) {
    size_t from = sb.stderrText().size();
    sb.signal(SIGUSR1);
    return sb.waitStderr("Stillcapture: finished capture for " + kRamDisk + name('R', n), 30000, from);
}

TEST(Faults, RamDiskCapturesNothingCanProcessNeverHangTheCamera) {
    Sandbox sb;
    // Processing on, no raw data kept: captures go to the RAM disk. No recipe is active.
    sb.writeFile("/home/mirovane/RORERE/settings.txt",
                 settings({"281     1", "284     1", "285     1"}));
    std::string off;
    for (int i = 0; i < 8; ++i) off += "OFF,720-10,900-20,*,*,default\n";
    sb.writeFile("/home/mirovane/RORERE/indices.txt", off);
    sb.writeFile("/home/mirovane/indices.txt", off);
    startCamera(sb);
    // Three captures in a row: none of them may wait for the one before to be processed.
    for (int n = 2; n <= 4; ++n) ASSERT_TRUE(takeToRamDisk(sb, n)) << sb.stderrText();
    // They become ordinary captures on the data disk, raw data and all, to be processed later.
    for (int n = 2; n <= 4; ++n) {
        ASSERT_TRUE(Sandbox::waitFor([&] { return sb.exists(kImages + name('R', n)); }, 30000))
            << n << sb.stderrText();
        EXPECT_GT(sb.readFile(kImages + name('R', n)).size(), 10000000u) << n;
        EXPECT_TRUE(Sandbox::waitFor([&] { return !sb.exists(kRamDisk + name('R', n)); }));
    }

    // The data disk cannot take them any more: two wait on the RAM disk, the third is refused.
    SetSimConfig(sb.dir(), "fail_write", "/home/mirovane/RORERE/ZELJPGS/* ENOSPC 0");
    for (int n = 5; n <= 6; ++n) ASSERT_TRUE(takeToRamDisk(sb, n)) << sb.stderrText();
    ASSERT_TRUE(sb.waitStderr("bgproc: no room on the data disk for QVR00006.JPG", 30000));
    size_t from = sb.stderrText().size();
    sb.signal(SIGUSR1);
    ASSERT_TRUE(sb.waitStderr("Capture refused: 2 captures on the RAM disk cannot be moved", 30000, from))
        << sb.stderrText().substr(from);
    EXPECT_TRUE(sb.exists(kRamDisk + name('R', 5)));
    EXPECT_TRUE(sb.exists(kRamDisk + name('R', 6)));
    EXPECT_FALSE(sb.exists(kRamDisk + name('R', 7)));
    sb.signal(SIGTERM);
    expectEnds(sb);
    EXPECT_NE(sb.readFile("/home/mirovane/RORERE/CURRENT.LOG").find("Capture refused: the RAM disk is full"),
              std::string::npos)
        << sb.readFile("/home/mirovane/RORERE/CURRENT.LOG");
}

// Seconds since `t0`, for the report of how long the camera took.
double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(Faults, AFullCardInRamDiskModeStallsNeitherPressesNorLinksNorQuit) {
    if (!Page::available()) GTEST_SKIP() << "php-cli is missing";
    using Clock = std::chrono::steady_clock;
    Sandbox sb;
    sb.writeFile("/home/mirovane/RORERE/settings.txt",
                 settings({"281     1", "284     1", "285     1"}));
    startCamera(sb);
    Page page(sb);
    // The card is full: nothing more can be written on the data disk.
    SetSimConfig(sb.dir(), "fail_write", "/home/mirovane/RORERE/* ENOSPC 0");
    for (int n = 2; n <= 3; ++n) ASSERT_TRUE(takeToRamDisk(sb, n)) << sb.stderrText();
    ASSERT_TRUE(sb.waitStderr("bgproc: QVR00002.JPG waits for room on the data disk", 60000))
        << sb.stderrText();

    // Presses while both places on the RAM disk are held are refused at once, each with its line
    // in the event log, and the web link answers meanwhile.
    size_t from = sb.stderrText().size();
    auto t0 = Clock::now();
    for (int i = 0; i < 3; ++i) PressShutter(sb);
    std::string status = page.out({"status"});
    double statusSeconds = secondsSince(t0);
    EXPECT_NE(status.find("BACKGROUND PROCESS:Out of Disk Space!"), std::string::npos) << status;
    bool refused = Sandbox::waitFor(
        [&] { return CountOf(sb.stderrText().substr(from), "Capture refused: 2 captures on the RAM disk") >= 3; },
        30000);
    double refusedSeconds = secondsSince(t0);
    ASSERT_TRUE(refused) << sb.stderrText().substr(from);
    EXPECT_NE(sb.readFile("/home/mirovane/RORERE/CURRENT.LOG").find("Capture refused: the RAM disk is full"),
              std::string::npos);
    EXPECT_FALSE(sb.exists(kRamDisk + name('R', 4)));

    // Room again: the waiting captures are processed within a few seconds.
    SetSimConfig(sb.dir(), "fail_write", "none");
    t0 = Clock::now();
    ASSERT_TRUE(sb.waitStderr("bgproc: finished index extraction for QVA00003.JPG", 30000))
        << sb.stderrText();
    double drainSeconds = secondsSince(t0);
    ASSERT_TRUE(takeToRamDisk(sb, 4)) << sb.stderrText();

    t0 = Clock::now();
    sb.signal(SIGTERM);
    expectEnds(sb);
    double quitSeconds = secondsSince(t0);
    printf("status answered after %.1f s, three refusals after %.1f s, drained %.1f s after room, "
           "quit in %.1f s\n",
           statusSeconds, refusedSeconds, drainSeconds, quitSeconds);
}

TEST(Faults, ANewCaptureNeverOverwritesAnEarlierOneAndQuitSavesTheNumberInForce) {
    Sandbox sb;
    // A processed capture with its extraction, and a stray unprocessed one with a lower number
    // (it sorts after every QVA).
    sb.writeFile(kImages + name('A', 5), "earlier capture");
    sb.writeFile("/home/mirovane/RORERE/EXTRACTIONS/QVX00005.TIF", "earlier extraction");
    sb.writeFile(kImages + name('R', 4), "stray");
    sb.writeFile("/home/mirovane/RORERE/settings.txt", settings({"284     3"}));
    startCamera(sb);
    sb.signal(SIGUSR1);
    ASSERT_TRUE(sb.waitStderr("bgproc: finished index extraction for QVA00006.JPG", 120000))
        << sb.stderrText();
    sb.signal(SIGTERM);
    expectEnds(sb);
    EXPECT_EQ(sb.readFile(kImages + name('A', 5)), "earlier capture");
    EXPECT_EQ(sb.readFile("/home/mirovane/RORERE/EXTRACTIONS/QVX00005.TIF"), "earlier extraction");
    EXPECT_TRUE(sb.exists("/home/mirovane/RORERE/EXTRACTIONS/QVX00006.TIF"));
    // The number saved is the one in force at the end, in both copies.
    for (const char* copy : {"/home/mirovane/RORERE/settings.txt", "/home/mirovane/settings.txt"})
        EXPECT_NE(sb.readFile(copy).find("\n267     7\n"), std::string::npos) << copy << sb.readFile(copy);
}

// One capture through SIGUSR1, stored on the data disk as number `n`.
bool takeNumber(Sandbox& sb, int n) {
    size_t from = sb.stderrText().size();
    sb.signal(SIGUSR1);
    return sb.waitStderr("Stillcapture: finished capture for " + kImages + name('R', n), 30000, from);
}

TEST(Faults, ACaptureTheCardRefusesIsNeitherNamedNorTakenForADeafCamera) {
    struct Case {
        const char* key;
        const char* value;
        bool keptWhole; // the capture waits with its block, stored at the next press
        std::vector<std::string> setup;
    };
    const Case cases[] = {
        {"fail_write", "/home/mirovane/RORERE/ZELJPGS/NEWCAPTURE.JPG ENOSPC 0", false, {}},
        {"fail_rename", "/home/mirovane/RORERE/ZELJPGS/QVR* EIO", true, {}},
        // rpicam-still answered; the card refuses the raw block made from its DNG.
        {"fail_write", "/home/mirovane/RORERE/ZELJPGS/NEWCAPTURE.JPG ENOSPC 0", false, {"--stack", "libcamera"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.setup.empty() ? "" : " libcamera"));
        Sandbox sb(c.setup);
        sb.writeFile("/home/mirovane/RORERE/settings.txt", settings({"281     1"}));
        startCamera(sb);
        SetSimConfig(sb.dir(), c.key, c.value);
        sb.signal(SIGUSR1);
        ASSERT_TRUE(sb.waitStderr("Capture 2 not stored: the data disk failed", 30000)) << sb.stderrText();
        std::string err = sb.stderrText();
        EXPECT_EQ(err.find("finished capture"), std::string::npos) << err;
        EXPECT_EQ(err.find("unresponsive"), std::string::npos) << err;
        EXPECT_FALSE(sb.exists(kImages + name('R', 2)));
        EXPECT_NE(sb.readFile("/home/mirovane/RORERE/CURRENT.LOG").find("Capture not stored"),
                  std::string::npos);

        // The card works again: the next press stores what waited, then its own capture.
        SetSimConfig(sb.dir(), c.key, "none");
        ASSERT_TRUE(takeNumber(sb, c.keptWhole ? 3 : 2)) << sb.stderrText();
        if (c.keptWhole) {
            EXPECT_TRUE(sb.exists(kImages + name('R', 2)));
        }
        sb.signal(SIGTERM);
        expectEnds(sb);
        EXPECT_EQ(sb.countCalls("reboot"), 0u);
        // Every named capture is whole: its block is there.
        for (int n = 2; n <= 3; ++n) {
            if (!sb.exists(kImages + name('R', n))) continue;
            std::string file = sb.readFile(kImages + name('R', n));
            EXPECT_NE(file.find(">TIME:", file.size() - 1024), std::string::npos) << n;
        }
    }
}

TEST(Faults, NumbersNeverRepeatAfterACrashAndEndAtFiveDigits) {
    Sandbox sb;
    sb.writeFile("/home/mirovane/RORERE/settings.txt", settings({"281     1"}));
    startCamera(sb);
    ASSERT_TRUE(takeNumber(sb, 2)) << sb.stderrText();
    ASSERT_TRUE(takeNumber(sb, 3)) << sb.stderrText();
    // The newest deleted, then a crash before the number in force is saved.
    sb.remove(kImages + name('R', 3));
    sb.signal(SIGKILL);
    ASSERT_TRUE(sb.waitExit(nullptr));
    startCamera(sb);
    EXPECT_TRUE(takeNumber(sb, 4)) << "a deleted capture's number came back: " << sb.stderrText();
    sb.signal(SIGTERM);
    expectEnds(sb);

    // A number its field cannot mean is not taken as it is; the disk's numbering goes on.
    sb.writeFile("/home/mirovane/RORERE/settings.txt", settings({"267     2147483646"}));
    startCamera(sb);
    ASSERT_TRUE(sb.waitStderr("Setting 267: 2147483646 is out of range, 0 used instead"))
        << sb.stderrText();
    EXPECT_TRUE(takeNumber(sb, 5)) << sb.stderrText();
    sb.signal(SIGTERM);
    expectEnds(sb);

    // The last number five digits hold is taken; after it captures are refused, with a reason.
    sb.writeFile("/home/mirovane/RORERE/settings.txt", settings({"281     1", "267     99999"}));
    startCamera(sb);
    ASSERT_TRUE(takeNumber(sb, 99999)) << sb.stderrText();
    size_t from = sb.stderrText().size();
    sb.signal(SIGUSR1);
    EXPECT_TRUE(sb.waitStderr("Capture refused: picture numbers are used up (99999)", 30000, from))
        << sb.stderrText().substr(from);
    sb.signal(SIGTERM);
    expectEnds(sb);
    for (const char* n : {"/QVR100000.JPG", "/QVR-2147483648.JPG"}) EXPECT_FALSE(sb.exists(kImages + n));
    EXPECT_NE(sb.readFile("/home/mirovane/RORERE/CURRENT.LOG").find("picture numbers used up"),
              std::string::npos);
}

} // namespace
