// The camera killed at a random moment of a capture or of its processing (as a crash or a power cut
// would end it), then started again in the same sandbox: every capture that was taken is there and
// processed, with an extraction file every page of which libtiff reads, and no other file changed.
#include "camera.h"
#include "peerrun.h"
#include "sandbox.h"
#include "simprocs.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

const std::string kImages = "/home/mirovane/RORERE/ZELJPGS";
const std::string kExtractions = "/home/mirovane/RORERE/EXTRACTIONS";
const std::string kRamDisk = "/home/mirovane/QVTRDISK";

// Where in the work the kill falls: after the line `from` of the camera's, at a random fraction
// (between minPart and maxPart) of the time the earlier capture took from that line to `to`.
struct KillCase {
    const char* phase;
    bool ramDisk;
    unsigned seed;
    const char* from;
    const char* to;
    double minPart, maxPart;
};

// The milliseconds from the appearance of `from` to that of `to` in the camera's output (both
// naming capture `number`), watched from offset `at`.
long stepMs(const Sandbox& sb, const std::string& from, const std::string& to, size_t at) {
    auto seen = [&](const std::string& line) { return sb.stderrText().find(line, at) != std::string::npos; };
    if (!Sandbox::waitFor([&] { return seen(from); }, 120000)) return -1;
    auto start = std::chrono::steady_clock::now();
    while (!seen(to)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string line(const char* text, int number) {
    char name[32];
    snprintf(name, sizeof name, "%05d", number);
    std::string s = text;
    size_t at = s.find("NNNNN");
    return at == std::string::npos ? s : s.replace(at, 5, name);
}

std::ostream& operator<<(std::ostream& os, const KillCase& c) {
    return os << c.phase << (c.ramDisk ? " RAM disk" : "") << " seed " << c.seed;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(dir))
            if (e->d_name[0] != '.' || strlen(e->d_name) > 2) names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) { return n == "." || n == ".."; }),
                names.end());
    return names;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Nothing left to do: no capture waits unprocessed and no part file lies about.
bool settled(const Sandbox& sb) {
    for (const auto& n : namesIn(sb.path(kImages)))
        if (startsWith(n, "QVR") || startsWith(n, ".")) return false;
    for (const auto& n : namesIn(sb.path(kExtractions)))
        if (startsWith(n, ".")) return false;
    for (const auto& n : namesIn(sb.path(kRamDisk)))
        if (startsWith(n, "QVR")) return false;
    return true;
}

int tiffPages(const std::string& file, std::string* err) {
    PeerResult info = RunPeer({FindProgram("tiffinfo"), file});
    *err = info.err;
    if (info.exitCode != 0) return -1;
    int pages = 0;
    std::istringstream in(info.out);
    for (std::string l; std::getline(in, l);) pages += startsWith(l, "=== TIFF directory");
    return pages;
}

class Kill : public ::testing::TestWithParam<KillCase> {};

TEST_P(Kill, EveryCaptureTakenEndsProcessedAfterARestart) {
    const KillCase& c = GetParam();
    std::mt19937 random(c.seed);
    Sandbox sb;
    // Processing on at half the size (each step long enough to be hit), logging on; RAM-disk
    // mode in some cases.
    std::string settings = "281     1\n284     2\n";
    if (c.ramDisk) settings += "285     1\n";
    sb.writeFile("/home/mirovane/RORERE/settings.txt", settings + "500\n");
    // A slow card: the extraction is written over a second or so, long enough to be cut.
    SetSimConfig(sb.dir(), "slow_write", "/home/mirovane/RORERE/EXTRACTIONS/* 1500");
    std::string why;
    ASSERT_TRUE(StartCamera(sb, &why)) << why;

    // An earlier capture, processed whole: nothing may change it. Its steps give the times.
    size_t from = sb.stderrText().size();
    sb.signal(SIGUSR1);
    const long window = stepMs(sb, line(c.from, 2), line(c.to, 2), from);
    ASSERT_GE(window, 0) << sb.stderrText();
    ASSERT_TRUE(sb.waitStderr("bgproc: finished index extraction for QVA00002.JPG", 120000))
        << sb.stderrText();
    ASSERT_TRUE(Sandbox::waitFor([&] { return settled(sb); }));
    const std::string earlierCapture = sb.readFile(kImages + "/QVA00002.JPG");
    const std::string earlierExtraction = sb.readFile(kExtractions + "/QVX00002.TIF");

    // The next one, killed in the middle.
    from = sb.stderrText().size();
    sb.signal(SIGUSR1);
    ASSERT_TRUE(sb.waitStderr(line(c.from, 3), 120000, from)) << sb.stderrText().substr(from);
    std::uniform_real_distribution<double> part(c.minPart, c.maxPart);
    std::this_thread::sleep_for(std::chrono::milliseconds((long)(part(random) * (double)window)));
    sb.signal(SIGKILL);
    ASSERT_TRUE(sb.waitExit(nullptr));
    const std::string run1 = sb.stderrText().substr(from);
    const bool taken = run1.find("Stillcapture: finished capture for") != std::string::npos;
    // Where the kill fell, for the record: the camera's last line of that run.
    std::string last;
    std::istringstream lines(run1);
    for (std::string l; std::getline(lines, l);)
        if (l.find_first_not_of("\r ") != std::string::npos) last = l;
    RecordProperty("killed_after", last);
    printf("killed after: %s\n", last.c_str() + (last[0] == '\r'));

    // Started again: the work left is finished.
    from = sb.stderrText().size();
    ASSERT_TRUE(StartCamera(sb, &why)) << why;
    ASSERT_TRUE(Sandbox::waitFor([&] { return settled(sb); }, 120000))
        << sb.stderrText().substr(from);
    sb.signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(sb.waitExit(&status)) << sb.stderrText().substr(from);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(sb.readFile(kImages + "/QVA00002.JPG"), earlierCapture) << "an earlier capture changed";
    EXPECT_EQ(sb.readFile(kExtractions + "/QVX00002.TIF"), earlierExtraction);
    const bool there = sb.exists(kImages + "/QVA00003.JPG");
    EXPECT_TRUE(there || !taken) << "a capture taken was lost: " << sb.stderrText();
    std::vector<std::string> captures = namesIn(sb.path(kImages));
    for (const auto& n : captures) {
        if (!startsWith(n, "QVA")) continue;
        std::string x = n;
        x[2] = 'X';
        x.replace(x.size() - 3, 3, "TIF");
        std::string err;
        EXPECT_EQ(tiffPages(sb.path(kExtractions + "/" + x), &err), 4) << x << ": " << err;
    }
    // Every capture ends processed. One killed before it was acknowledged may still be kept whole
    // under the next number (its own was logged already); none is there twice.
    size_t listed = std::count_if(captures.begin(), captures.end(),
                                  [](const std::string& n) { return startsWith(n, "QV"); });
    size_t processed = std::count_if(captures.begin(), captures.end(),
                                     [](const std::string& n) { return startsWith(n, "QVA"); });
    EXPECT_EQ(processed, listed) << ::testing::PrintToString(captures);
    EXPECT_TRUE(listed == 2u || (listed == 1u && !there)) << ::testing::PrintToString(captures);
    // The RAM disk was not mounted again over the one that was still there.
    size_t mounts = 0;
    for (const auto& line : sb.calls()) mounts += startsWith(line, "mount -t tmpfs");
    EXPECT_EQ(mounts, 1u);
}

const char* const kSignal = "Fifo In message T";
const char* const kStored = "Stillcapture: finished capture for";
const char* const kProcess = "bgproc: processing rgb for QVRNNNNN.JPG";
const char* const kColoured = "Color Processing time";
const char* const kExtract = "bgproc: begin index extraction for QVRNNNNN.JPG";
const char* const kFinished = "bgproc: finished index extraction for QVANNNNN.JPG";

INSTANTIATE_TEST_SUITE_P(
    Points, Kill,
    ::testing::Values(KillCase{"capture", false, 11, kSignal, kStored, 0.0, 0.4},
                      KillCase{"capture", true, 12, kSignal, kStored, 0.3, 0.6},
                      KillCase{"load", false, 13, kProcess, kColoured, 0.0, 0.25},
                      KillCase{"colour", true, 14, kProcess, kColoured, 0.4, 0.8},
                      KillCase{"extraction", false, 15, kExtract, kFinished, 0.1, 0.8},
                      KillCase{"extraction", true, 16, kExtract, kFinished, 0.0, 0.6},
                      KillCase{"rename", false, 17, kExtract, kFinished, 0.97, 1.03}),
    [](const ::testing::TestParamInfo<KillCase>& info) {
        return std::string(info.param.phase) + (info.param.ramDisk ? "RamDisk" : "") +
               std::to_string(info.param.seed);
    });

} // namespace
