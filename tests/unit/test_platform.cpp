// Host layer: command lines become argument vectors, values stay whole words, children start clean.
#include "testroot.h"
#include "zelplatform.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks how command lines are split and run, how paths and shared-memory keys are mapped, and how
// the clock, unmounting and thread stops behave. The ParseCase rows go through ParseTable, which
// compares the parsed command and starts nothing, while the RunCommand test starts programs linked
// into the root's bin folder. Changes to the signal mask and to ZEL_SHM_KEY last for the whole
// process, so the tests that make them put the old value back.
struct ParseCase {
    const char* format;
    std::vector<std::string> values;
    std::vector<std::string> argv;
    std::vector<std::string> pipeFrom;
    std::string out;
    bool append;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, Words) {
    const ParseCase& c = GetParam();
    ZelCommand cmd = ParseCommandLine(c.format, c.values);
    EXPECT_EQ(cmd.argv, c.argv);
    EXPECT_EQ(cmd.pipeFrom, c.pipeFrom);
    EXPECT_EQ(cmd.stdoutPath, c.out);
    EXPECT_EQ(cmd.stdoutAppend, c.append);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseTable,
    ::testing::Values(
        ParseCase{"cpufreq-set -g performance", {}, {"cpufreq-set", "-g", "performance"}, {}, "", false},
        ParseCase{"lscpu | grep 'CPU(s):' > %s", {"/r/cpus"}, {"grep", "CPU(s):"}, {"lscpu"}, "/r/cpus", false},
        ParseCase{"mount -t tmpfs -o size=40m tmpfs %s  >> %s", {"/r/Q", "/r/log"},
                  {"mount", "-t", "tmpfs", "-o", "size=40m", "tmpfs", "/r/Q"}, {}, "/r/log", true},
        ParseCase{"e2label %s %s", {"/dev/x", "ZEL DISK; reboot"}, {"e2label", "/dev/x", "ZEL DISK; reboot"},
                  {}, "", false},
        ParseCase{"cp -r %s %s", {"/a b/$(x)", "`y`"}, {"cp", "-r", "/a b/$(x)", "`y`"}, {}, "", false},
        ParseCase{"prog -i \"input.so -x %d -y 2\" -o x", {"1280"}, {"prog", "-i", "input.so -x 1280 -y 2", "-o", "x"},
                  {}, "", false},
        ParseCase{"tune2fs -o journal_data_writeback  %s", {"/dev/y"}, {"tune2fs", "-o", "journal_data_writeback", "/dev/y"},
                  {}, "", false},
        ParseCase{"sudo /home/z 2>%s", {"/r/err"}, {"sudo", "/home/z"}, {}, "", false},
        ParseCase{"convert %s/%s[%d] -quality 0 %s 1>/dev/null 2>/dev/null", {"/r/E", "QVX2.TIF", "1", "/r/p.png"},
                  {"convert", "/r/E/QVX2.TIF[1]", "-quality", "0", "/r/p.png"}, {}, "/dev/null", false},
        // Values that look like operators stay arguments.
        ParseCase{"cp %s %s", {">x", "|"}, {"cp", ">x", "|"}, {}, "", false}));

TEST(RunCommand, StatusOutputAndPipes) {
    TestRoot();
    // Outside the sandbox's bin nothing can start.
    EXPECT_EQ(RunCommandLine("true"), -1);
    std::string bin = TestRoot() + "/bin";
    mkdir(bin.c_str(), 0755);
    // Only these three names can be started from here on, which is why missing-program below still
    // gives -1.
    for (const char* p : {"printf", "grep", "cat"}) symlink((std::string("/usr/bin/") + p).c_str(), (bin + "/" + p).c_str());

    std::string out = TestRoot() + "/out.txt";
    EXPECT_EQ(RunCommandLine("printf %s > %s", {"a b;c\n", out}), 0);
    EXPECT_EQ(TestRead("/out.txt"), "a b;c\n");
    EXPECT_EQ(RunCommandLine("printf %s >> %s", {"more\n", out}), 0);
    EXPECT_EQ(TestRead("/out.txt"), "a b;c\nmore\n");
    // The three values are spread over the whole line: the text goes to printf, "x" to grep and
    // the path to the redirection. Two of the three lines match, hence "2".
    EXPECT_EQ(RunCommandLine("printf %s | grep -c %s > %s", {"x\ny\nx\n", "x", out}), 0);
    EXPECT_EQ(TestRead("/out.txt"), "2\n");
    // 1 is grep's own status for no match, distinct from the -1 of a program that could not be
    // started.
    EXPECT_EQ(RunCommandLine("grep nothing %s", {out}), 1);
    EXPECT_EQ(RunCommandLine("missing-program"), -1);

    // A child starts with no blocked signals whatever the caller blocks.
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    // grep reads its own status here, so the line shows the child's mask. An inherited SIGTERM
    // block (signal 15, bit 14) would read 0000000000004000.
    EXPECT_EQ(RunCommandLine("grep SigBlk /proc/self/status > %s", {out}), 0);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(TestRead("/out.txt"), "SigBlk:\t0000000000000000\n");
}

TEST(Platform, PathsKeysAndClock) {
    const std::string& root = TestRoot();
    EXPECT_EQ(ZelPath("/home/mirovane/RORERE"), root + "/home/mirovane/RORERE");
    // A path already below the root must not get the prefix a second time.
    EXPECT_EQ(ZelPath(ZelPath("/home/mirovane/RORERE")), root + "/home/mirovane/RORERE");
    EXPECT_EQ(ZelPath("relative/name"), "relative/name");
    // TestRoot() above has set the variable; without that, getenv could return null, which a
    // std::string cannot be built from.
    const std::string ownKeys = getenv("ZEL_SHM_KEY"); // the test root's
    unsetenv("ZEL_SHM_KEY");
    EXPECT_EQ(ZelShmKey(0x5551), 0x5551);
    setenv("ZEL_SHM_KEY", "0x7000", 1);
    EXPECT_EQ(ZelShmKey(0x5551), 0x7000);
    // The variable replaces the base 0x5551 and the distance from it is kept: 0x5556 is 5 above,
    // so 0x7000 becomes 0x7005. The decimal case below works alike, 1000 + 1.
    EXPECT_EQ(ZelShmKey(0x5556), 0x7005);
    setenv("ZEL_SHM_KEY", "1000", 1);
    EXPECT_EQ(ZelShmKey(0x5552), 1001);
    setenv("ZEL_SHM_KEY", ownKeys.c_str(), 1);

    time_t target = 1700000000;
    ASSERT_EQ(ZelSetSystemClock(target), 0);
    EXPECT_NEAR((double)ZelTime(), (double)target, 2.0);
    ASSERT_EQ(ZelSetSystemClock(time(nullptr)), 0);
}

TEST(Platform, UnmountRemovesTheMountLine) {
    TestWrite("/proc/mounts", "/dev/root / ext4 rw 0 0\n/dev/mmcblk0p3 /home/mirovane/RORERE ext4 rw 0 0\n");
    EXPECT_EQ(ZelUnmount("/home/mirovane/RORERE", 0), 0);
    EXPECT_EQ(TestRead("/proc/mounts"), "/dev/root / ext4 rw 0 0\n");
    // The first call took the line out of the table, so a second one finds no mount and fails.
    EXPECT_EQ(ZelUnmount("/home/mirovane/RORERE", 0), -1);
}

// Counts the sleeps that ran their full second; a non-zero return from ZelSleepUs ends the loop
// and with it the thread.
void* sleeper(void* arg) {
    int* loops = static_cast<int*>(arg);
    while (!ZelSleepUs(1000000)) ++*loops;
    return nullptr;
}

TEST(Platform, ThreadStopsInsideItsSleep) {
    pthread_t t;
    int loops = 0;
    ASSERT_EQ(ZelThreadCreate(&t, sleeper, &loops), 0);
    ZelThreadStop(t); // returns only once the thread has ended
    // Zero shows that the stop did not wait for the one-second sleep to finish. The counter lives
    // on this stack, so the thread must have ended before it is read or goes out of scope.
    EXPECT_EQ(loops, 0);
}

} // namespace
