// The soak run (make soak): the sandbox camera in timed capture at its shortest interval with
// processing on, for a set number of minutes, while a second process, a web page of the camera,
// asks for its status and deletes single pictures through the web link. Every minute it reports
// the resident memory, the threads and the page's answers; at the end every capture taken must
// be on the disk and processed, or deleted by the page, and every request answered in time.
#include "camera.h"
#include "peerrun.h"
#include "sandbox.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string kImages = "/home/mirovane/RORERE/ZELJPGS";
const std::string kExtractions = "/home/mirovane/RORERE/EXTRACTIONS";
const char* const kThreads[] = {"QVTSignals 1", "QVTPolling 4", "CamStream 5", "QVTAlign 3"};
// The longest a page waits for the camera's answer to one request; an answer that does not come
// within it fails the soak. The console thread polls the link every 10 ms and never waits for a
// capture, so seconds are a loaded machine's margin.
const int kRequestBoundMs = 10000;

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(dir))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return -1;
}

std::set<std::string> threadNames(pid_t pid) {
    std::set<std::string> names;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& t : namesIn(tasks)) {
        std::ifstream comm(tasks + "/" + t + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

std::string extractionOf(std::string capture) {
    capture[2] = 'X';
    return capture.replace(capture.size() - 3, 3, "TIF");
}

// The capture number in a picture name (QVA00012.JPG and QVA00012_1.JPG: "00012").
std::string numberOf(const std::string& name) {
    return name.size() > 8 ? name.substr(3, 5) : name;
}

// ---------------------------------------------------------------------------------------------
// The second process: the web page of tests/php, run as a user's browser would call it.

volatile sig_atomic_t stopAsked = 0;
void askStop(int) {
    stopAsked = 1;
}

struct PageAnswer {
    bool answered = false;
    std::string text; // the reply, or why there was none
    long ms = 0;      // from the page's start to its end
};

// One request of the page; the page waits at most kRequestBoundMs for the camera.
PageAnswer askPage(const std::string& php, const std::vector<std::string>& words) {
    std::vector<std::string> argv = {php, std::string(ZEL_SOURCE_DIR) + "/tests/php/webpage.php"};
    argv.insert(argv.end(), words.begin(), words.end());
    const auto t0 = std::chrono::steady_clock::now();
    PeerResult r = RunPeer(argv);
    PageAnswer a;
    a.ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - t0)
               .count();
    a.answered = r.exitCode == 0;
    a.text = a.answered        ? r.out
             : r.exitCode == 1 ? "not answered within " + std::to_string(kRequestBoundMs) + " ms"
                               : "the page failed (" + std::to_string(r.exitCode) + "): " + r.err;
    return a;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) lines.push_back(l);
    return lines;
}

// Every 1.5 to 3.5 s: the status report ('G'), the image list ('I'), and the deletion ('d N') of
// one processed picture by its position in that list, checked with a second list. Each answer is
// a line of `record`: "status MS", "list MS", "delete MS NAME"; a request that was not answered
// in time, or answered wrongly, is a "FAIL ..." line. Starts once `go` exists, ends on SIGTERM
// after the request in hand, or when the soak is gone.
[[noreturn]] void deleter(const Sandbox& sb, const std::string& go, const std::string& record,
                          unsigned seed) {
    signal(SIGTERM, askStop);
    const pid_t parent = getppid();
    setenv("ZEL_SHM_KEY", std::to_string(sb.shmBase()).c_str(), 1);
    setenv("ZEL_PAGE_TIMEOUT_MS", std::to_string(kRequestBoundMs).c_str(), 1);
    const std::string php = FindProgram("php");
    std::ofstream out(record, std::ios::app);
    auto note = [&](const std::string& line) { out << line << std::endl; };
    auto running = [&] { return !stopAsked && getppid() == parent; };
    while (running() && access(go.c_str(), F_OK) != 0)
        usleep(100000);
    if (php.empty()) {
        note("FAIL no php to run the web page");
        _exit(0);
    }
    srand(seed);
    while (running()) {
        for (int waited = 0, pause = 1500 + rand() % 2000; running() && waited < pause;
             waited += 100)
            usleep(100000);
        if (!running()) break;
        PageAnswer status = askPage(php, {"status"});
        if (!status.answered || status.text.rfind("#PICTURE COUNT: ", 0) != 0) {
            note("FAIL status: " +
                 (status.answered ? "no report: " + status.text.substr(0, 80) : status.text));
            continue;
        }
        note("status " + std::to_string(status.ms));
        if (!running()) break;
        PageAnswer list = askPage(php, {"names"});
        if (!list.answered) {
            note("FAIL image list: " + list.text);
            continue;
        }
        note("list " + std::to_string(list.ms));
        // A processed picture, never the newest: positions before it do not move meanwhile.
        const std::vector<std::string> before = linesOf(list.text);
        std::vector<size_t> processed;
        for (size_t i = 0; i + 1 < before.size(); ++i)
            if (before[i].rfind("QVA", 0) == 0) processed.push_back(i);
        if (processed.size() < 2 || !running()) continue;
        const size_t at = processed[(size_t)rand() % processed.size()];
        const std::string victim = before[at];
        PageAnswer del = askPage(php, {"send", "d", std::to_string(at + 1)});
        if (!del.answered) {
            note("FAIL delete " + victim + ": " + del.text);
            continue;
        }
        PageAnswer check = askPage(php, {"names"});
        if (!check.answered) {
            note("FAIL image list after a deletion: " + check.text);
            continue;
        }
        note("list " + std::to_string(check.ms));
        std::set<std::string> left;
        for (const auto& n : linesOf(check.text))
            left.insert(numberOf(n));
        std::string wrong;
        for (const auto& n : before)
            if ((n == victim) == (left.count(numberOf(n)) != 0)) wrong += " " + n;
        if (sb.exists(kImages + "/" + victim) ||
            sb.exists(kExtractions + "/" + extractionOf(victim)))
            wrong += " files of " + victim + " still there";
        note(wrong.empty()
                 ? "delete " + std::to_string(del.ms) + " " + victim
                 : "FAIL d " + std::to_string(at + 1) + " for " + victim + ", wrong:" + wrong);
    }
    _exit(0);
}

// What the page recorded so far.
struct PageFigures {
    size_t status = 0, lists = 0;
    long longestStatusMs = 0, longestMs = 0;
    std::set<std::string> deleted;
    std::vector<std::string> failures;
};

PageFigures readRecord(const std::string& record) {
    PageFigures f;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, name;
        long ms = 0;
        words >> kind;
        if (kind == "FAIL") {
            f.failures.push_back(line.substr(5));
            continue;
        }
        words >> ms >> name;
        f.longestMs = std::max(f.longestMs, ms);
        if (kind == "status") {
            ++f.status;
            f.longestStatusMs = std::max(f.longestStatusMs, ms);
        } else if (kind == "list") {
            ++f.lists;
        } else if (kind == "delete") {
            f.deleted.insert(name);
        }
    }
    return f;
}

int fail(const std::string& why) {
    printf("SOAK FAILED: %s\n", why.c_str());
    return 1;
}

std::string tail(const std::string& text, size_t n) {
    return text.size() > n ? text.substr(text.size() - n) : text;
}

// The machine's load (1, 5 and 15 minutes): the soak shares it with whatever else runs.
std::string loadAverage() {
    std::ifstream l("/proc/loadavg");
    std::string s;
    std::getline(l, s);
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

} // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? atof(argv[1]) : 10.0;
    // Under the sanitizers freed memory is held back (quarantine) and the resident figure grows
    // by design: that run reports it, and is judged by the sanitizers' findings.
    const bool sanitized = argc > 2 && strcmp(argv[2], "--sanitized") == 0;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Sandbox sb;
    // Timed capture every 500 ms (the shortest interval), half-size captures, processing on,
    // the event log on.
    sb.writeFile("/home/mirovane/RORERE/settings.txt",
                 "270     1\n271     1\n269     500\n281     1\n284     3\n500\n");
    const std::string go = sb.dir() + "/sim/soak-go";
    const std::string record = sb.dir() + "/sim/page.txt";
    // Forked before any thread of this process runs; it starts its requests once the camera is up.
    const pid_t second = fork();
    if (second == 0) deleter(sb, go, record, 15);
    auto endSecond = [&] {
        kill(second, SIGTERM);
        waitpid(second, nullptr, 0);
    };
    std::string why;
    if (!StartCamera(sb, &why)) {
        endSecond();
        return fail(why);
    }
    const pid_t camera = sb.pid();
    sb.writeFile("/sim/soak-go", "");

    PressShutter(sb); // starts the timed series
    printf("soak: %.1f minutes, camera pid %d, sandbox %s, %ld processors online, load average "
           "at the start %s\n",
           minutes, (int)camera, sb.dir().c_str(), sysconf(_SC_NPROCESSORS_ONLN),
           loadAverage().c_str());
    std::vector<long> rss;
    bool threadsOk = true;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds((long)(minutes * 60000));
    for (int minute = 1;; ++minute) {
        auto mark = start + std::chrono::minutes(minute);
        if (mark > end) mark = end;
        while (std::chrono::steady_clock::now() < mark) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (sb.waitExit(nullptr, 0)) break;
        }
        if (sb.waitExit(nullptr, 0)) {
            endSecond();
            return fail("the camera ended: " + tail(sb.stderrText(), 4000));
        }
        const long kb = residentKb(camera);
        rss.push_back(kb);
        std::set<std::string> names = threadNames(camera);
        std::string missing;
        for (const char* t : kThreads)
            if (!names.count(t)) missing += std::string(" ") + t;
        threadsOk = threadsOk && missing.empty();
        size_t onDisk = 0;
        for (const auto& n : namesIn(sb.path(kImages)))
            onDisk += n.rfind("QV", 0) == 0;
        const PageFigures page = readRecord(record);
        printf("minute %d: resident %ld kB, %zu threads%s, %zu captures taken, %zu pictures on the "
               "disk; page: %zu status requests answered (longest %ld ms), %zu pictures deleted, "
               "%zu failures\n",
               minute, kb, names.size(),
               missing.empty() ? ", all alive" : (", missing:" + missing).c_str(),
               CountOf(sb.stderrText(), "Stillcapture: finished capture for"), onDisk, page.status,
               page.longestStatusMs, page.deleted.size(), page.failures.size());
        if (mark >= end) break;
    }

    // The page stops, then the series; the work left is finished.
    endSecond();
    PressShutter(sb);
    size_t backlog = 0;
    for (const auto& n : namesIn(sb.path(kImages)))
        backlog += n.rfind("QVR", 0) == 0;
    const auto drainStart = std::chrono::steady_clock::now();
    auto settled = [&] {
        for (const auto& n : namesIn(sb.path(kImages)))
            if (n.rfind("QVR", 0) == 0 || n[0] == '.') return false;
        for (const auto& n : namesIn(sb.path(kExtractions)))
            if (n[0] == '.') return false;
        return true;
    };
    const bool drained = Sandbox::waitFor(settled, 600000);
    const double drainSeconds = secondsSince(drainStart);
    sb.signal(SIGTERM);
    int status = -1;
    const bool ended = sb.waitExit(&status, 60000);

    // Every capture the camera reported: processed and on the disk, or deleted by the page.
    const std::string err = sb.stderrText();
    std::set<std::string> taken;
    std::regex finished(R"(Stillcapture: finished capture for /home/mirovane/RORERE/ZELJPGS/(QVR\d{5}\.JPG))");
    for (std::sregex_iterator it(err.begin(), err.end(), finished), stop; it != stop; ++it) {
        std::string n = (*it)[1];
        n[2] = 'A';
        taken.insert(n);
    }
    const PageFigures page = readRecord(record);
    size_t missingCaptures = 0, badExtractions = 0, checked = 0, deletedTaken = 0;
    const std::string tiffinfo = FindProgram("tiffinfo");
    for (const auto& n : taken) {
        if (page.deleted.count(n)) {
            ++deletedTaken;
            continue;
        }
        if (!sb.exists(kImages + "/" + n)) {
            ++missingCaptures;
            continue;
        }
        const std::string x = sb.path(kExtractions + "/" + extractionOf(n));
        // Every tenth extraction file is read by libtiff, every one must be there.
        if (access(x.c_str(), F_OK) != 0) {
            ++badExtractions;
        } else if (checked++ % 10 == 0 && !tiffinfo.empty()) {
            PeerResult info = RunPeer({tiffinfo, x});
            if (info.exitCode != 0) ++badExtractions;
        }
    }
    const bool sanitizerClean = err.find("AddressSanitizer") == std::string::npos &&
                                err.find("runtime error:") == std::string::npos &&
                                err.find("LeakSanitizer") == std::string::npos;
    // Flat: after the first minute (buffers allocated on first use) the resident memory grows by
    // no more than 5 % + 4 MB.
    const long base = rss.size() > 1 ? rss[1] : rss.front();
    const long peak = *std::max_element(rss.begin() + (rss.size() > 1 ? 1 : 0), rss.end());
    const bool flat = sanitized || peak <= base + base / 20 + 4096;
    const bool quitClean = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;

    printf("captures taken %zu: processed and on the disk %zu, processed and deleted by the page "
           "%zu, missing %zu; extraction files missing or unreadable %zu (libtiff read %zu)\n",
           taken.size(), taken.size() - deletedTaken - missingCaptures, deletedTaken,
           missingCaptures, badExtractions, (checked + 9) / 10);
    printf("page: %zu status requests answered (longest %ld ms), %zu image lists, %zu pictures "
           "deleted with 'd N'; longest answer %ld ms (bound %d ms, the page's start included); "
           "%zu failures\n",
           page.status, page.longestStatusMs, page.lists, page.deleted.size(), page.longestMs,
           kRequestBoundMs, page.failures.size());
    for (const auto& f : page.failures)
        printf("  page failure: %s\n", f.c_str());
    printf("resident memory: minute 1 %ld kB, last minute %ld kB, highest %ld kB; from minute 2 "
           "%ld kB to peak %ld kB (%s)\n",
           rss.front(), rss.back(), *std::max_element(rss.begin(), rss.end()), base, peak,
           sanitized ? "not judged under the sanitizers"
           : flat    ? "flat"
                     : "GROWING");
    printf("load average at the end %s\n", loadAverage().c_str());
    printf("threads %s; backlog at the stop %zu captures, %s in %.1f s; quit %s; sanitizers %s\n",
           threadsOk ? "all alive every minute" : "ONE DIED", backlog,
           drained ? "processed" : "NOT DRAINED", drainSeconds, quitClean ? "clean" : "FAILED",
           sanitizerClean ? "clean" : "REPORTED");
    if (!sanitizerClean) printf("%s\n", err.c_str());
    const bool ok = flat && threadsOk && drained && quitClean && missingCaptures == 0 &&
                    badExtractions == 0 && sanitizerClean && !taken.empty() &&
                    page.failures.empty() && page.status > 0 && !page.deleted.empty();
    printf(ok ? "SOAK PASSED\n" : "SOAK FAILED\n");
    return ok ? 0 : 1;
}
