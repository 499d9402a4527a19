// The soak run (make soak): the sandbox camera in timed capture at its shortest interval with
// processing on, for a set number of minutes, while a second process deletes single pictures and
// looks at the camera's status. Every minute it reports the resident memory and the threads; at
// the end every capture taken must be on the disk and processed, or deleted by that process.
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

// The second process: now and then deletes one processed picture with its extraction file, as a
// user of the share does, and reads what the camera shows of its state (the image folder and the
// event log). Writes the names it deleted to `deletedLog`; ends on SIGTERM.
[[noreturn]] void deleter(const Sandbox& sb, const std::string& deletedLog, unsigned seed) {
    srand(seed);
    std::ofstream out(deletedLog, std::ios::app);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500 + rand() % 2000));
        std::vector<std::string> processed;
        for (const auto& n : namesIn(sb.path(kImages)))
            if (n.rfind("QVA", 0) == 0) processed.push_back(n);
        // The status a user of the share sees: the pictures and the event log.
        std::string log = sb.readFile("/home/mirovane/RORERE/CURRENT.LOG");
        (void)log;
        if (processed.size() < 3) continue;
        const std::string& victim = processed[(size_t)rand() % (processed.size() - 1)];
        if (unlink(sb.path(kImages + "/" + victim).c_str()) == 0) {
            unlink(sb.path(kExtractions + "/" + extractionOf(victim)).c_str());
            out << victim << std::endl;
        }
    }
}

int fail(const std::string& why) {
    printf("SOAK FAILED: %s\n", why.c_str());
    return 1;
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
    std::string why;
    if (!StartCamera(sb, &why)) return fail(why);
    const pid_t camera = sb.pid();
    const std::string deletedLog = sb.dir() + "/sim/deleted.txt";
    pid_t second = fork();
    if (second == 0) deleter(sb, deletedLog, 15);

    PressShutter(sb); // starts the timed series
    printf("soak: %.1f minutes, camera pid %d, sandbox %s\n", minutes, (int)camera, sb.dir().c_str());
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
            kill(second, SIGTERM);
            return fail("the camera ended: " + sb.stderrText().substr(sb.stderrText().size() > 4000 ? sb.stderrText().size() - 4000 : 0));
        }
        const long kb = residentKb(camera);
        rss.push_back(kb);
        std::set<std::string> names = threadNames(camera);
        std::string missing;
        for (const char* t : kThreads)
            if (!names.count(t)) missing += std::string(" ") + t;
        threadsOk = threadsOk && missing.empty();
        size_t taken = 0;
        for (const auto& n : namesIn(sb.path(kImages))) taken += n.rfind("QV", 0) == 0;
        printf("minute %d: resident %ld kB, %zu threads%s, %zu pictures on the disk\n", minute, kb,
               names.size(), missing.empty() ? ", all alive" : (", missing:" + missing).c_str(), taken);
        if (mark >= end) break;
    }

    // The series stops; the second process stops; the work left is finished.
    PressShutter(sb);
    kill(second, SIGTERM);
    waitpid(second, nullptr, 0);
    auto settled = [&] {
        for (const auto& n : namesIn(sb.path(kImages)))
            if (n.rfind("QVR", 0) == 0 || n[0] == '.') return false;
        for (const auto& n : namesIn(sb.path(kExtractions)))
            if (n[0] == '.') return false;
        return true;
    };
    const bool drained = Sandbox::waitFor(settled, 600000);
    sb.signal(SIGTERM);
    int status = -1;
    const bool ended = sb.waitExit(&status, 60000);

    // Every capture the camera reported: processed and on the disk, or deleted by the second process.
    const std::string err = sb.stderrText();
    std::set<std::string> taken, deleted;
    std::regex finished(R"(Stillcapture: finished capture for /home/mirovane/RORERE/ZELJPGS/(QVR\d{5}\.JPG))");
    for (std::sregex_iterator it(err.begin(), err.end(), finished), stop; it != stop; ++it) {
        std::string n = (*it)[1];
        n[2] = 'A';
        taken.insert(n);
    }
    std::ifstream del(deletedLog);
    for (std::string n; std::getline(del, n);) deleted.insert(n);
    size_t missingCaptures = 0, badExtractions = 0, checked = 0;
    const std::string tiffinfo = FindProgram("tiffinfo");
    for (const auto& n : taken) {
        if (deleted.count(n)) continue;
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

    printf("captures taken %zu, deleted by the second process %zu, missing %zu, extraction files "
           "missing or unreadable %zu (libtiff read %zu)\n",
           taken.size(), deleted.size(), missingCaptures, badExtractions, (checked + 9) / 10);
    printf("resident memory from minute 2: %ld kB to peak %ld kB (%s); threads %s; backlog %s; "
           "quit %s; sanitizers %s\n",
           base, peak, sanitized ? "not judged under the sanitizers" : flat ? "flat" : "GROWING", threadsOk ? "all alive every minute" : "ONE DIED",
           drained ? "processed" : "NOT DRAINED", ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "clean" : "FAILED",
           sanitizerClean ? "clean" : "REPORTED");
    if (!sanitizerClean) printf("%s\n", err.c_str());
    const bool ok = flat && threadsOk && drained && ended && missingCaptures == 0 && badExtractions == 0 &&
                    sanitizerClean && !taken.empty();
    printf(ok ? "SOAK PASSED\n" : "SOAK FAILED\n");
    return ok ? 0 : 1;
}
