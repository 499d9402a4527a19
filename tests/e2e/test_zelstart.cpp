// The launcher on a console: abort window, update, data-disk choice and the zelmain restart loop.
#include "sandbox.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// The tests wait for this text before they type a key, and windowDots starts counting right after
// its newline, so it has to match the console exactly.
const std::string strike = "Strike a # key to abort camera startup.\n";
const std::string zelmainCall = "sudo /home/mirovane/zelmain";

// Counts whole-line matches, arguments included: "zelmain" alone would not count as zelmainCall.
size_t countLines(const Sandbox& sb, const std::string& line) {
    auto calls = sb.calls();
    return (size_t)std::count(calls.begin(), calls.end(), line);
}

bool hasLine(const Sandbox& sb, const std::string& line) { return countLines(sb, line) > 0; }

// Matches a part of a line, which suits the checks that something was not run: "zelmain" is found
// whatever path or sudo stands before it.
bool anyLineContains(const Sandbox& sb, const std::string& text) {
    for (const auto& l : sb.calls())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// True when `want` appears in the calls log in this order (other lines may lie between).
bool inOrder(const std::vector<std::string>& calls, const std::vector<std::string>& want, size_t from = 0) {
    // One pass is enough, as each hit moves on to the next wanted line: for {a, b} in the calls a,
    // x, b, next goes 1, 1, 2 and the result is true. An empty want is true at once.
    size_t next = 0;
    for (size_t i = from; i < calls.size() && next < want.size(); ++i)
        if (calls[i] == want[next]) ++next;
    return next == want.size();
}

// The dots of the abort window: those right after the prompt.
int windowDots(const std::string& console) {
    size_t at = console.find(strike);
    // -1 keeps a missing prompt apart from a prompt with no dots after it, which gives 0.
    if (at == std::string::npos) return -1;
    int dots = 0;
    for (size_t i = at + strike.size(); i < console.size() && console[i] == '.'; ++i) ++dots;
    return dots;
}

// The camera program the launcher runs now: a child of the launcher named zelmain.
pid_t zelmainChild(pid_t launcher) {
    pid_t found = -1;
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    while (struct dirent* e = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string pid, comm, state;
        pid_t ppid = 0;
        // Entries of /proc that are not processes fail the read and are passed over. A child that
        // has ended but is not yet reaped still has its entry, in state Z, and must not count as
        // running.
        if (stat >> pid >> comm >> state >> ppid && ppid == launcher && comm == "(zelmain)" && state != "Z")
            found = (pid_t)std::stoi(pid);
    }
    closedir(proc);
    return found;
}

void expectRs232LineLow(const Sandbox& sb) {
    EXPECT_EQ(sb.readFile("/sys/class/gpio/gpio12/direction"), "out\n");
    EXPECT_EQ(sb.readFile("/sys/class/gpio/gpio12/value"), "0\n");
}

TEST(Zelstart, NoKeyThenZelmainRunsAgainEachTimeItEnds) {
    Sandbox sb;
    sb.start("zelstart");
    ASSERT_TRUE(sb.waitConsole(strike));
    // The dots are counted only once zelmain has been called, so that the window is over and not
    // still printing.
    ASSERT_TRUE(Sandbox::waitFor([&] { return hasLine(sb, zelmainCall); }));
    int dots = windowDots(sb.consoleText());
    EXPECT_GE(dots, 4) << sb.consoleText();
    EXPECT_LE(dots, 7) << sb.consoleText();
    expectRs232LineLow(sb);
    EXPECT_FALSE(anyLineContains(sb, "mount -t ext4")) << "the data disk is mounted already";
    const std::vector<std::string> run = {"logroll", "sudo touch /home/mirovane/zel.log",
                                          "sudo chmod a=rw /home/mirovane/zel.log", zelmainCall};
    EXPECT_TRUE(inOrder(sb.calls(), run));

    // The camera program started for real; when it ends, the loop starts it again.
    pid_t first = -1;
    // The predicate keeps the pid it found. The assertion must stay ahead of the kill below:
    // zelmainChild gives -1 when there is no child, and kill with -1 signals every process the
    // caller may signal.
    ASSERT_TRUE(Sandbox::waitFor([&] { return (first = zelmainChild(sb.pid())) > 0; }));
    ASSERT_TRUE(Sandbox::waitFor([&] {
        return sb.readFile("/home/mirovane/zel.log").find("Zelmain Application Version") != std::string::npos;
    }));
    // Taken before the kill, so that the search below starts after the first run's lines; from
    // index 0 those lines alone would satisfy it.
    size_t before = sb.calls().size();
    kill(first, SIGTERM);
    ASSERT_TRUE(Sandbox::waitFor([&] { return countLines(sb, zelmainCall) >= 2; }, 30000));
    EXPECT_TRUE(inOrder(sb.calls(), run, before)) << "log rotation and a fresh log before each run";
    pid_t second = -1;
    // A new pid shows that this is another process and not the first one still ending.
    ASSERT_TRUE(Sandbox::waitFor([&] { return (second = zelmainChild(sb.pid())) > 0 && second != first; }));
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child has not changed state; an ended launcher would
    // give its pid instead.
    EXPECT_EQ(waitpid(sb.pid(), &status, WNOHANG), 0) << "the launcher keeps running";
}

TEST(Zelstart, HashAloneAbortsAndZelmainNeverStarts) {
    Sandbox sb({"--no-disk"});
    sb.start("zelstart");
    ASSERT_TRUE(sb.waitConsole(strike));
    sb.writeConsole("#");
    int status = -1;
    ASSERT_TRUE(sb.waitExit(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The launcher may end before the console reader has taken its last line.
    EXPECT_TRUE(sb.waitConsole("\nzelmain aborted by user\n")) << sb.consoleText();
    // This looks at the logged calls, not at the console, where the abort message itself contains
    // "zelmain".
    EXPECT_FALSE(anyLineContains(sb, "zelmain"));
    EXPECT_FALSE(hasLine(sb, "logroll"));
    // Four processors: the data disk is the third partition.
    EXPECT_TRUE(hasLine(sb, "mount -t ext4 -o rw,auto,user,exec /dev/mmcblk0p3 /home/mirovane/RORERE"));
    expectRs232LineLow(sb);
}

TEST(Zelstart, SaysWhichCameraStackItFound) {
    const struct {
        std::vector<std::string> setup;
        const char* line;
    } cases[] = {
        {{"--no-disk"}, "Camera stack: legacy (raspistill)\n"},
        {{"--no-disk", "--stack", "libcamera"}, "Camera stack: libcamera (rpicam-still)\n"},
    };
    for (const auto& c : cases) {
        Sandbox sb(c.setup);
        sb.start("zelstart");
        ASSERT_TRUE(sb.waitConsole(strike));
        // One snapshot is enough, because the stack line has to come before the prompt already
        // waited for.
        const std::string console = sb.consoleText();
        EXPECT_NE(console.find(c.line), std::string::npos) << console;
        EXPECT_LT(console.find(c.line), console.find(strike));
        // Ends this pass's launcher through the abort, so that no camera program is started.
        sb.writeConsole("#");
        int status = -1;
        EXPECT_TRUE(sb.waitExit(&status));
    }
}

// One run of ZelstartKeys: what is typed, the simulated machine, and the partition and GPIO
// numbers expected from it.
struct KeyCase {
    const char* keys;
    const char* cpus;
    const char* device;
    std::vector<std::string> chip; // the header's GPIO chip, as zelsim setup makes it
    int base;                      // its base: the sysfs number of wiring line 0
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of KeyCase;
// failures then show readable text.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.keys << " with " << c.cpus << " cpus, GPIO base " << c.base;
}

class ZelstartKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ZelstartKeys, AnotherKeyInTheWindowMakesAbortImpossible) {
    const KeyCase& c = GetParam();
    std::vector<std::string> setup = {"--no-disk", "--cpus", c.cpus};
    setup.insert(setup.end(), c.chip.begin(), c.chip.end());
    Sandbox sb(setup);
    sb.start("zelstart");
    ASSERT_TRUE(sb.waitConsole(strike));
    // Both keys go in one write. "#x" shows that a key after the # cancels the abort, "x#" that a
    // # after another key no longer starts one.
    sb.writeConsole(c.keys);
    ASSERT_TRUE(Sandbox::waitFor([&] { return hasLine(sb, zelmainCall); }));
    EXPECT_EQ(sb.consoleText().find("aborted"), std::string::npos);
    EXPECT_TRUE(hasLine(sb, std::string("mount -t ext4 -o rw,auto,user,exec ") + c.device +
                                " /home/mirovane/RORERE"));
    // The RS-232 line, and the camera program's red LED (not ready), at the chip's numbers.
    const std::string line = "/sys/class/gpio/gpio" + std::to_string(c.base + 12);
    // With base 571 the RS-232 line is gpio583 (571 + 12); with base 0 it is gpio12.
    EXPECT_EQ(sb.readFile(line + "/direction"), "out\n");
    EXPECT_EQ(sb.readFile(line + "/value"), "0\n");
    const std::string red = "/sys/class/gpio/gpio" + std::to_string(c.base + 24) + "/value";
    // Waits, because the camera program sets the LED only some time after its call is logged.
    EXPECT_TRUE(Sandbox::waitFor([&] { return sb.readFile(red) == "1\n"; })) << sb.readFile("/home/mirovane/zel.log");
}

INSTANTIATE_TEST_SUITE_P(Keys, ZelstartKeys,
                         ::testing::Values(KeyCase{"#x", "1", "/dev/mmcblk0p8", {}, 0},
                                           KeyCase{"x#", "4", "/dev/mmcblk0p3",
                                                   {"--gpio-base", "571", "--gpio-label", "pinctrl-rp1"}, 571}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) {
                             // Test names must be unique within the suite, and only the first key
                             // chooses here: a third case would repeat one of these two names.
                             return info.param.keys[0] == '#' ? std::string("HashThenKeyOneCpu")
                                                              : std::string("KeyThenHashFourCpusRp1At571");
                         });

TEST(Zelstart, UpdateArchiveRunsTheUpdaterAndRestartsTheWebServer) {
    Sandbox sb;
    // The content is no real archive; the test checks the launcher's calls and messages, not any
    // unpacking.
    sb.writeFile("/home/mirovane/RORERE/ZELUPDATE.tar.gz", "archive");
    sb.start("zelstart");
    ASSERT_TRUE(sb.waitConsole(strike));
    std::string console = sb.consoleText();
    size_t started = console.find("Zel Update has started.\n");
    size_t finished = console.find("Zel Update is finished.\n");
    ASSERT_NE(started, std::string::npos) << console;
    ASSERT_NE(finished, std::string::npos) << console;
    EXPECT_LT(started, finished);
    EXPECT_LT(finished, console.find(strike));
    // Each command is expected twice, first as the sudo call and then as the program that sudo
    // runs.
    EXPECT_TRUE(inOrder(sb.calls(), {"sudo /home/mirovane/updater", "updater",
                                     "sudo service apache2 restart", "service apache2 restart"}));
    EXPECT_TRUE(sb.exists("/home/mirovane/RORERE/ZELUPDATE.tar.gz")) << "the launcher leaves the archive";

    sb.writeConsole("#");
    int status = -1;
    ASSERT_TRUE(sb.waitExit(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(anyLineContains(sb, "zelmain"));
}

} // namespace
