// The camera in a sandbox: start-up commands, signals turned into commands, quitting and formatting.
#include "camera.h"
#include "sandbox.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace {

const char* kData = "/home/mirovane/RORERE/settings.txt";
const char* kHome = "/home/mirovane/settings.txt";

// The calls up to and including the RAM-disk mount, with the lscpu pipeline's two programs
// (which run side by side) put in a fixed order.
std::vector<std::string> startupCalls(const Sandbox& sb) {
    std::vector<std::string> calls = sb.calls();
    auto end = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
        return c.rfind("mount -t tmpfs", 0) == 0;
    });
    if (end != calls.end()) ++end;
    std::vector<std::string> out(calls.begin(), end);
    if (out.size() >= 3 && out[1] == "grep CPU(s):") std::swap(out[1], out[2]);
    return out;
}

// Start-up has run its commands once the RAM disk is mounted.
bool waitStarted(const Sandbox& sb) {
    return sb.waitStderr("Zelmain Application Version") && Sandbox::waitFor([&] {
               std::vector<std::string> c = startupCalls(sb);
               return !c.empty() && c.back().rfind("mount -t tmpfs", 0) == 0;
           });
}

void stopAndExpectZero(Sandbox& sb) {
    sb.signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(sb.waitExit(&status)) << sb.stderrText();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Startup, DiskPresentSignalsAndQuit) {
    Sandbox sb;
    sb.writeFile(kHome, "287     5\n256     999\n262     42\n");
    sb.start();
    ASSERT_TRUE(sb.waitStderr("Zelmain Application Version   1.79")) << sb.stderrText();
    ASSERT_TRUE(waitStarted(sb));

    EXPECT_EQ(startupCalls(sb),
              (std::vector<std::string>{"cpufreq-set -g performance", "lscpu", "grep CPU(s):",
                                        "mount -t tmpfs -o size=40m tmpfs /home/mirovane/QVTRDISK"}));

    // Take, ignored signals, erase: the log shows exactly T, T, E in that order.
    sb.signal(SIGUSR1);
    ASSERT_TRUE(sb.waitStderr("Fifo In message T"));
    sb.signal(SIGRTMIN);
    ASSERT_TRUE(Sandbox::waitFor([&] { return CountOf(sb.stderrText(), "Fifo In message T") == 2; }));
    sb.signal(SIGTTIN);
    sb.signal(SIGTTOU);
    sb.signal(SIGRTMIN + 2);
    sb.signal(SIGUSR2);
    ASSERT_TRUE(sb.waitStderr("Fifo In message E"));
    EXPECT_EQ(CountOf(sb.stderrText(), "Fifo In message"), 3u) << sb.stderrText();

    stopAndExpectZero(sb);
    std::string data = sb.readFile(kData);
    EXPECT_EQ(data, sb.readFile(kHome));
    EXPECT_EQ(CountOf(data, "\n"), 46u);
    EXPECT_NE(data.find("287     100\n"), std::string::npos);
    EXPECT_NE(data.find("256     179\n"), std::string::npos);
    EXPECT_NE(data.find("262     0\n"), std::string::npos);
    EXPECT_EQ(data.substr(data.size() - 4), "500\n");
}

TEST(Startup, NoDiskOnSingleProcessorBoard) {
    Sandbox sb({"--no-disk", "--cpus", "1"});
    sb.start();
    ASSERT_TRUE(waitStarted(sb)) << sb.stderrText();
    EXPECT_EQ(startupCalls(sb),
              (std::vector<std::string>{
                  "cpufreq-set -g performance", "lscpu", "grep CPU(s):", "e2fsck -p /dev/mmcblk0p8",
                  "mount -t ext4 -o rw,auto,user,exec /dev/mmcblk0p8 /home/mirovane/RORERE",
                  "mount -t tmpfs -o size=40m tmpfs /home/mirovane/QVTRDISK"}));
    stopAndExpectZero(sb);
    // Only the console thread's start saves the settings here, with the defaults, and only the
    // home copy: without the disk its folder is the system card's, where nothing is written.
    EXPECT_FALSE(sb.exists(kData));
    EXPECT_FALSE(sb.exists("/home/mirovane/RORERE/ZELJPGS"));
    EXPECT_NE(sb.readFile(kHome).find("271     10\n"), std::string::npos);
}

TEST(Startup, FormatRunsItsSequenceAndRemountsTheDisk) {
    Sandbox sb({"--cpus", "4"});
    sb.writeFile(kData, "267     42\n");
    sb.writeFile("/home/mirovane/RORERE/ZELJPGS/QVR00041.JPG", "old picture");
    sb.start();
    ASSERT_TRUE(waitStarted(sb)) << sb.stderrText();
    size_t before = startupCalls(sb).size();
    sb.signal(SIGTRAP);
    ASSERT_TRUE(sb.waitStderr("Fifo In message F"));
    ASSERT_TRUE(Sandbox::waitFor([&] {
        auto c = sb.calls();
        return !c.empty() && c.back().rfind("chmod -R a+w", 0) == 0;
    })) << sb.readFile("/sim/calls.log");

    std::vector<std::string> calls = sb.calls();
    std::vector<std::string> format;
    // The control files' copies between these steps are the control-file tests' business; the
    // camera programs stopped and started around the format are watched by the camera's tests,
    // the console port's set-up by the console's.
    for (auto it = calls.begin() + (long)before; it != calls.end(); ++it)
        if (it->rfind("cp ", 0) != 0 && it->rfind("mkdir ", 0) != 0 && it->rfind("killall ", 0) != 0 &&
            it->rfind("raspistill ", 0) != 0 && it->rfind("stty ", 0) != 0)
            format.push_back(*it);
    // "yes | mkfs" starts both programs side by side.
    if (format.size() > 2 && format[1] != "yes") std::swap(format[1], format[2]);
    EXPECT_EQ(format, (std::vector<std::string>{
                          "service smbd stop", "yes", "mkfs -t ext4 /dev/mmcblk0p3",
                          "tune2fs -o journal_data_writeback /dev/mmcblk0p3",
                          "tune2fs -O ^has_journal /dev/mmcblk0p3", "e2fsck -f /dev/mmcblk0p3",
                          "e2label /dev/mmcblk0p3 ZEL_DISK",
                          "mount -t ext4 -o rw,auto,user,exec /dev/mmcblk0p3 /home/mirovane/RORERE",
                          "chmod a=rwx /home/mirovane/RORERE", "service smbd start",
                          "chmod -R a+w /home/mirovane/RORERE"}))
        << sb.readFile("/sim/calls.log");
    EXPECT_FALSE(sb.exists("/home/mirovane/RORERE/ZELJPGS/QVR00041.JPG"));
    EXPECT_NE(sb.readFile("/proc/mounts").find("/dev/mmcblk0p3 /home/mirovane/RORERE"),
              std::string::npos);

    stopAndExpectZero(sb);
    // The numbering starts again on the new disk, whose empty image folder numbers from 2.
    EXPECT_NE(sb.readFile(kData).find("267     2\n"), std::string::npos);
}

TEST(Startup, AShutterPressWhileTheCameraStartsIsTaken) {
    Sandbox sb;
    sb.start();
    // Pressed for 0.2 s as soon as the switch line exists: the rest of the start-up, raspistill's
    // among it, is still to come.
    const std::string shutter = "/sys/class/gpio/gpio6/value";
    ASSERT_TRUE(Sandbox::waitFor([&] { return sb.exists(shutter); }, 60000)) << sb.stderrText();
    sb.writeFile(shutter, "0\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sb.writeFile(shutter, "1\n");
    EXPECT_TRUE(WaitCapture(sb, 2, 60000)) << sb.stderrText();
    EXPECT_EQ(sb.stderrText().find("Raspistill unresponsive"), std::string::npos) << sb.stderrText();
    stopAndExpectZero(sb);
}

} // namespace
