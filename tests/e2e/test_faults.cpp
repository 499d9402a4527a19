// Faults a camera flown with nobody at its console must survive, in a sandbox: camera programs
// that ignore their TERM or cannot start, and RAM-disk captures that nothing can process.
#include "camera.h"
#include "sandbox.h"
#include "simprocs.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace {

const std::string kImages = "/home/mirovane/RORERE/ZELJPGS";
const std::string kRamDisk = "/home/mirovane/QVTRDISK";
const char* kShutter = "/sys/class/gpio/gpio6/value";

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

TEST(Faults, QuitAndPowerOffEndWhenTheCameraProgramIgnoresItsTerm) {
    for (bool powerOff : {false, true}) {
        SCOPED_TRACE(powerOff ? "power off" : "quit");
        Sandbox sb;
        SetSimConfig(sb.dir(), "raspistill_ignores_term", "1");
        startCamera(sb);
        if (powerOff) {
            // The shutter held for more than 3 s and released is the power-off gesture.
            sb.writeFile(kShutter, "0\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(4500));
            sb.writeFile(kShutter, "1\n");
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
