// The simulated camera programs as the camera meets them: raspistill answering SIGUSR1 with
// captures that LibRaw and ImageMagick recognise, mjpg_streamer, and a killall that reaches only
// its own sandbox.
#include "sandbox.h"
#include "simcamera.h"
#include "simprocs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// This is the path as the camera knows it. sb.path() puts the sandbox directory in front for real
// file access, while the call log checked below holds the bare form.
const std::string kFile = "/home/mirovane/RORERE/NEWCAPTURE.JPG";
// Sizes of the raw block at the end of a capture. The tests count back from the end of the file by
// them, because the JPEG in front has no fixed length.
const size_t kFullRaw = 10270208, kHalfRaw = 2628608;

// Returns the first executable match in PATH order, or an empty string when there is none, which
// the caller must test before running it.
std::string findProgram(const std::string& name) {
    const char* path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return "";
}

// Starts a program of the sandbox's bin, as the camera would, and returns its pid.
pid_t startIn(const Sandbox& sb, const std::vector<std::string>& argv) {
    // execve wants writable char pointers, so the strings are copied here. The copies must outlive
    // the pointer array built from them in the child.
    std::vector<std::string> args = argv;
    std::string prog = sb.dir() + "/bin/" + argv[0];
    // The streamer is started from the camera's home directory instead of bin, yet argv[0] keeps
    // its bare name.
    if (argv[0] == "mjpg_streamer") prog = sb.path("/home/mirovane/mjpg_streamer");
    std::string root = "ZEL_ROOT=" + sb.dir();
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> a;
        for (auto& s : args) a.push_back(&s[0]);
        a.push_back(nullptr);
        // The child gets ZEL_ROOT and nothing else, so no PATH or other setting of the test run
        // reaches the program.
        char* env[] = {&root[0], nullptr};
        execve(prog.c_str(), a.data(), env);
        // Reached only when execve fails. _exit skips the exit handlers and buffered output
        // inherited from the test process, and waitEnd then reports 127.
        _exit(127);
    }
    return pid;
}

ProgramResult killall(const Sandbox& sb, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {sb.dir() + "/bin/killall"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {"ZEL_ROOT=" + sb.dir()});
}

// Polls without blocking, so a program that never ends fails the test instead of hanging it. A
// status left at -1 does not count as a normal exit, so both a timeout and a death by signal
// return -1, and 0 proves a clean exit.
int waitEnd(pid_t pid) {
    int status = -1;
    Sandbox::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Splits the text first so that ^ and $ in the pattern bind to a single line.
bool hasLine(const std::string& text, const char* re) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, std::regex(re))) return true;
    return false;
}

TEST(SimRaspistill, EachSignalWritesACaptureThatLibRawRecognises) {
    const std::string rawIdentify = findProgram("raw-identify"), identify = findProgram("identify");
    ASSERT_FALSE(rawIdentify.empty()) << "install the Debian package libraw-bin";
    ASSERT_FALSE(identify.empty()) << "install the Debian package imagemagick";
    Sandbox sb;
    pid_t pid = startIn(sb, {"raspistill", "-t", "0", "-s", "-ss", "5000", "-o", sb.path(kFile)});
    // The signal must not be sent before the program is ready: the default action of SIGUSR1 ends
    // a process that has no handler yet.
    ASSERT_TRUE(Sandbox::waitFor([&] { return SandboxProgramWaits(sb.dir(), "raspistill"); }));

    // A second shot shows that the program keeps running and answering after the first.
    for (int shot = 1; shot <= 2; ++shot) {
        // Without this the second round would find the first capture and pass at once.
        sb.remove(kFile);
        EXPECT_EQ(killall(sb, {"-SIGUSR1", "raspistill"}).status, 0);
        ASSERT_TRUE(Sandbox::waitFor([&] { return sb.exists(kFile); })) << "shot " << shot;
        // The capture appears whole: JPEG, then the raw block of a full frame at the very end.
        std::string file = sb.readFile(kFile);
        // Strictly greater, so there is something in front of the raw block. It also keeps the
        // subtraction below from wrapping round.
        ASSERT_GT(file.size(), kFullRaw);
        // The length is given because the mark holds a zero byte, at which a plain C string would
        // end.
        EXPECT_EQ(file.compare(file.size() - kFullRaw, 6, std::string("BRCMo\0", 6)), 0);

        ProgramResult raw = RunProgram({rawIdentify, "-v", sb.path(kFile)});
        EXPECT_TRUE(hasLine(raw.output, R"(^Camera: Broadcom RPi IMX219\b)")) << raw.output;
        EXPECT_TRUE(hasLine(raw.output, R"(^Image size:\s+3280 x 2464\s*$)")) << raw.output;
        EXPECT_TRUE(hasLine(raw.output, R"(^Filter pattern: (BGGR)+\s*$)")) << raw.output;
        ProgramResult exif = RunProgram({identify, "-format", "%[EXIF:ExposureTime]", sb.path(kFile)});
        // The fraction comes from -ss 5000, in microseconds, and is expected unreduced.
        EXPECT_EQ(exif.output, "5000/1000000");
    }
    EXPECT_EQ(killall(sb, {"-SIGTERM", "raspistill"}).status, 0);
    EXPECT_EQ(waitEnd(pid), 0);
    std::vector<std::string> calls = sb.calls();
    // Guards the index in the next check.
    ASSERT_GE(calls.size(), 1u);
    // The program was given the sandbox path, but the log must show the camera path.
    EXPECT_EQ(calls[0], "raspistill -t 0 -s -ss 5000 -o " + kFile);
}

TEST(SimRaspistill, ModeFourWritesAHalfSizeFrame) {
    Sandbox sb;
    SetSimConfig(sb.dir(), "raspistill_delay_ms", "50"); // slow, still answering
    pid_t pid = startIn(sb, {"raspistill", "--mode", "4", "-t", "0", "-s", "-o", sb.path(kFile)});
    ASSERT_TRUE(Sandbox::waitFor([&] { return SandboxProgramWaits(sb.dir(), "raspistill"); }));
    EXPECT_EQ(killall(sb, {"-SIGUSR1", "raspistill"}).status, 0);
    ASSERT_TRUE(Sandbox::waitFor([&] { return sb.exists(kFile); }));
    std::string file = sb.readFile(kFile);
    ASSERT_GT(file.size(), kHalfRaw);
    // 0x100 bytes are enough for the fields read below, the last of which ends at 0xD7.
    std::string header = file.substr(file.size() - kHalfRaw, 0x100);
    EXPECT_EQ(header.compare(0, 6, std::string("BRCMo\0", 6)), 0);
    // Reads a little-endian 16-bit field. The cast through uint8_t matters where char is signed:
    // 1232 is stored as D0 04, and D0 would otherwise extend to a negative number.
    auto u16 = [&](size_t at) { return (unsigned)(uint8_t)header[at] | (unsigned)(uint8_t)header[at + 1] << 8; };
    EXPECT_EQ(u16(0xD0), 1640u);
    EXPECT_EQ(u16(0xD2), 1232u);
    EXPECT_EQ(u16(0xD2) + u16(0xD6), 1248u); // rows with the padding below
    // Ties the constant to the layout: 1248 rows of 2080 bytes are 2595840, and the header of
    // 32768 brings that to 2628608.
    EXPECT_EQ((size_t)1248 * 2080 + 32768, kHalfRaw);
    kill(pid, SIGTERM);
    EXPECT_EQ(waitEnd(pid), 0);
}

TEST(SimRaspistill, DeafToTheShutterSignalButEndsOnTerm) {
    Sandbox sb;
    SetSimConfig(sb.dir(), "raspistill_deaf", "1");
    pid_t pid = startIn(sb, {"raspistill", "-t", "0", "-s", "-o", sb.path(kFile)});
    ASSERT_TRUE(Sandbox::waitFor([&] { return SandboxProgramWaits(sb.dir(), "raspistill"); }));
    EXPECT_EQ(killall(sb, {"-SIGUSR1", "raspistill"}).status, 0); // delivered, and ignored
    EXPECT_EQ(killall(sb, {"-SIGTERM", "raspistill"}).status, 0);
    // Signals are taken lowest number first: had SIGUSR1 been heard, the file would be there.
    EXPECT_EQ(waitEnd(pid), 0);
    EXPECT_FALSE(sb.exists(kFile));
    EXPECT_FALSE(SandboxProgramWaits(sb.dir(), "raspistill")); // the ready mark went with it
}

TEST(SimKillall, ReachesOnlyItsOwnSandboxAndFailsWhenNoneRuns) {
    // Both sandboxes run a program of the same name, so only the root can tell the two apart.
    Sandbox a, b;
    pid_t inA = startIn(a, {"mjpg_streamer", "-i", "x", "-o", "y"});
    pid_t inB = startIn(b, {"mjpg_streamer", "-i", "x", "-o", "y"});
    ASSERT_TRUE(Sandbox::waitFor([&] { return SandboxProgramWaits(a.dir(), "mjpg_streamer"); }));
    ASSERT_TRUE(Sandbox::waitFor([&] { return SandboxProgramWaits(b.dir(), "mjpg_streamer"); }));

    ProgramResult none = killall(a, {"-SIGUSR1", "raspistill"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.output.find("raspistill: no process found"), std::string::npos) << none.output;

    EXPECT_EQ(killall(a, {"-SIGTERM", "mjpg_streamer"}).status, 0);
    // Reaping the process here makes sure it is gone before the next killall looks for it.
    EXPECT_EQ(waitEnd(inA), 0);
    EXPECT_EQ(killall(a, {"-SIGTERM", "mjpg_streamer"}).status, 1); // gone now
    // The other sandbox's streamer was not touched.
    EXPECT_EQ(SandboxProcesses(b.dir(), "mjpg_streamer"), std::vector<int>{inB});
    EXPECT_EQ(killall(b, {"-s", "TERM"}).status, 1); // a signal without a name names nothing
    // The signal may also come as a separate argument after -s, without its SIG prefix.
    EXPECT_EQ(killall(b, {"-s", "TERM", "mjpg_streamer"}).status, 0);
    EXPECT_EQ(waitEnd(inB), 0);
}

TEST(SimKillall, SignalNames) {
    // The SIG prefix is optional and plain numbers are accepted. Unknown and empty names give 0,
    // which kill() never delivers as a signal.
    const struct {
        const char* name;
        int number;
    } cases[] = {{"SIGUSR1", SIGUSR1}, {"USR1", SIGUSR1}, {"SIGTERM", SIGTERM}, {"TERM", SIGTERM},
                 {"9", 9}, {"KILL", SIGKILL}, {"SIGFOO", 0}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(SimSignalNumber(c.name), c.number) << c.name;
}

} // namespace
