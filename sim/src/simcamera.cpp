// Simulated camera programs: raspistill and rpicam-still answering SIGUSR1 with captures,
// mjpg_streamer waiting for SIGTERM, and a killall that reaches only the sandbox's own processes.
#include "simcamera.h"

#include "simcapture.h"
#include "simcommon.h"
#include "zelplatform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

// The signals a camera program waits for; blocked, then taken with sigwait.
sigset_t blockEndAndShutter() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGUSR1, SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return set;
}

// DIR/sim/ready/NAME.PID exists while the program takes its signals (so tests know when a
// signal can no longer end it by default).
struct ReadyMark {
    std::string path;
    explicit ReadyMark(const std::string& name) {
        if (SimRoot().empty()) return;
        SimMakeDirs(SimPath("/sim/ready"));
        path = SimPath("/sim/ready/" + name + "." + std::to_string(getpid()));
        SimWriteFile(path, "");
    }
    ~ReadyMark() {
        if (!path.empty()) unlink(path.c_str());
    }
};

void sleepMs(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

// The capture appears whole: written beside its name, then renamed onto it.
void writeCapture(const std::string& path, const std::vector<uint8_t>& bytes) {
    size_t slash = path.rfind('/');
    std::string part = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".part";
    int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fprintf(stderr, "raspistill: cannot write %s: %s\n", part.c_str(), strerror(errno));
        return;
    }
    bool ok = writeAll(fd, bytes);
    ok = close(fd) == 0 && ok;
    if (!ok || rename(part.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "raspistill: cannot write %s\n", path.c_str());
        unlink(part.c_str());
    }
}

std::string readSmall(const std::string& path) {
    std::string text;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, (size_t)n);
    close(fd);
    return text;
}

std::string withoutTrailingSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// True when process `pid` runs in the sandbox at `root` (its ZEL_ROOT is that folder).
bool inSandbox(const std::string& pid, const std::string& root) {
    std::string env = readSmall("/proc/" + pid + "/environ");
    const std::string key = "ZEL_ROOT=";
    for (size_t at = 0; at < env.size();) {
        size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        if (env.compare(at, key.size(), key) == 0)
            return withoutTrailingSlash(env.substr(at + key.size(), end - at - key.size())) == root;
        at = end + 1;
    }
    return false;
}

} // namespace

std::vector<int> SimSandboxProcesses(const std::string& rootIn, const std::string& name) {
    std::vector<int> found;
    std::string root = withoutTrailingSlash(rootIn);
    if (root.empty()) return found;
    // The kernel keeps 15 characters of a program's name.
    std::string want = name.substr(0, 15);
    std::string self = std::to_string(getpid());
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (struct dirent* e = readdir(proc)) {
        std::string pid = e->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        std::string comm = readSmall("/proc/" + pid + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == want && inSandbox(pid, root)) found.push_back(atoi(pid.c_str()));
    }
    closedir(proc);
    return found;
}

int SimSignalNumber(const std::string& nameIn) {
    std::string name = nameIn;
    if (name.empty()) return 0;
    if (name.find_first_not_of("0123456789") == std::string::npos) return atoi(name.c_str());
    if (name.compare(0, 3, "SIG") == 0) name = name.substr(3);
    static const struct {
        const char* name;
        int number;
    } table[] = {{"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"KILL", SIGKILL},
                 {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"TERM", SIGTERM}, {"CONT", SIGCONT},
                 {"STOP", SIGSTOP}, {"ALRM", SIGALRM}};
    for (const auto& t : table)
        if (name == t.name) return t.number;
    return 0;
}

namespace {

// What a still program was told on its command line.
struct StillArgs {
    std::string output;
    SimCaptureOptions opt;
    bool signalMode = false;
    long timeoutMs = 5000;
};

// raspistill's options and rpicam-still's (the same but for the mode and the shutter's name).
StillArgs parseStillArgs(const std::vector<std::string>& argv) {
    StillArgs s;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        bool hasValue = i + 1 < argv.size();
        if ((a == "-o" || a == "--output") && hasValue) s.output = argv[++i];
        else if ((a == "-md" || a == "--mode") && hasValue) {
            const std::string& m = argv[++i];
            s.opt.halfSize = m == "4" || m.compare(0, 10, "1640:1232:") == 0;
        } else if ((a == "-ss" || a == "--shutter") && hasValue) s.opt.exposureUs = (unsigned)atol(argv[++i].c_str());
        else if ((a == "-t" || a == "--timeout") && hasValue) s.timeoutMs = atol(argv[++i].c_str());
        else if (a == "-s" || a == "--signal") s.signalMode = true;
    }
    return s;
}

// The signal loop both still programs share: `shoot` writes one capture; `prepare` makes the
// sensor data of the next shot while waiting, so a signal is answered at once. Sandbox keys are
// named after the program (NAME_deaf, NAME_delay_ms, NAME_ignores_term); sensor_seed=N fixes the
// sensor noise of both.
int runStillProgram(const std::string& name, const StillArgs& args, const std::function<void()>& prepare,
                    const std::function<void()>& shoot) {
    sigset_t waitFor = blockEndAndShutter();
    if (args.output.empty()) {
        fprintf(stderr, "%s: no output file (-o)\n", name.c_str());
        return 1;
    }
    // The program counts as ready once the first data are made (a loaded machine takes a while).
    prepare();
    ReadyMark ready(name);
    auto shot = [&] {
        long delay = atol(SimConfig(name + "_delay_ms", "0").c_str());
        if (delay > 0) sleepMs(delay);
        shoot();
        prepare();
    };
    if (!args.signalMode) {
        sleepMs(args.timeoutMs);
        shot();
        return 0;
    }
    for (;;) {
        int sig = 0;
        if (sigwait(&waitFor, &sig) != 0) return 1;
        // NAME_ignores_term=1 plays a program that does not end on its TERM.
        if (sig == SIGTERM && SimConfig(name + "_ignores_term") == "1") continue;
        if (sig != SIGUSR1) return 0;
        if (SimConfig(name + "_deaf") == "1") continue;
        shot();
    }
}

// rpicam-still names the DNG after the JPEG: the same name with the extension .dng.
std::string dngBeside(const std::string& jpeg) {
    size_t dot = jpeg.rfind('.'), slash = jpeg.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return jpeg + ".dng";
    return jpeg.substr(0, dot) + ".dng";
}

// rpicam-still writes its files in place (a reader may see one growing).
void writeInPlace(const std::string& path, const std::vector<uint8_t>& bytes, const char* program) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && writeAll(fd, bytes);
    if (fd >= 0) ok = close(fd) == 0 && ok;
    if (!ok) fprintf(stderr, "%s: cannot write %s\n", program, path.c_str());
}

// The sensor noise of shot `shot`: from the process by default, from the sandbox key
// sensor_seed=N when given (so two sandboxes see the very same frames).
unsigned shotSeed(unsigned shot) {
    std::string fixed = SimConfig("sensor_seed");
    unsigned base = fixed.empty() ? (unsigned)getpid() * 131u : (unsigned)atol(fixed.c_str());
    return base + shot;
}

} // namespace

int SimRaspistill(const std::vector<std::string>& argv) {
    StillArgs args = parseStillArgs(argv);
    unsigned shots = 0;
    std::vector<uint8_t> raw;
    auto prepare = [&] { raw = MakeBrcmRawBlock(args.opt.halfSize, shotSeed(++shots)); };
    auto shoot = [&] {
        // A capture is the JPEG with its EXIF, then the raw block (as MakeSimCapture makes it).
        std::vector<uint8_t> bytes = MakeSimJpeg(args.opt.exposureUs ? args.opt.exposureUs : kSimAutoExposureUs,
                                                 (int64_t)ZelTime());
        bytes.insert(bytes.end(), raw.begin(), raw.end());
        writeCapture(args.output, bytes);
    };
    return runStillProgram("raspistill", args, prepare, shoot);
}

int SimRpicamStill(const std::vector<std::string>& argv) {
    StillArgs args = parseStillArgs(argv);
    const std::string name = argv.empty() ? "rpicam-still" : argv[0];
    bool raw = false;
    for (const auto& a : argv) raw = raw || a == "-r" || a == "--raw";
    unsigned shots = 0;
    std::vector<uint8_t> dng;
    auto prepare = [&] {
        if (!raw) return;
        SimCaptureOptions o = args.opt;
        o.seed = shotSeed(++shots);
        o.unixTime = (int64_t)ZelTime();
        dng = MakeSimDng(o);
    };
    auto shoot = [&] {
        const unsigned exposure = args.opt.exposureUs ? args.opt.exposureUs : kSimAutoExposureUs;
        writeInPlace(args.output, MakeSimJpeg(exposure, (int64_t)ZelTime()), name.c_str());
        if (raw) writeInPlace(dngBeside(args.output), dng, name.c_str());
    };
    return runStillProgram(name, args, prepare, shoot);
}

int SimMjpgStreamer(const std::vector<std::string>&) {
    sigset_t waitFor = blockEndAndShutter();
    ReadyMark ready("mjpg_streamer");
    for (;;) {
        int sig = 0;
        if (sigwait(&waitFor, &sig) != 0) return 1;
        if (sig == SIGTERM && SimConfig("mjpg_streamer_ignores_term") == "1") continue;
        if (sig != SIGUSR1) return 0;
    }
}

int SimKillall(const std::vector<std::string>& argv) {
    if (SimRoot().empty()) {
        fprintf(stderr, "killall: only inside a sandbox (ZEL_ROOT)\n");
        return 1;
    }
    int sig = SIGTERM;
    std::vector<std::string> names;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if ((a == "-s" || a == "--signal") && i + 1 < argv.size()) {
            sig = SimSignalNumber(argv[++i]);
        } else if (a.size() > 1 && a[0] == '-') {
            sig = SimSignalNumber(a.substr(1));
        } else {
            names.push_back(a);
            continue;
        }
        if (sig == 0) {
            fprintf(stderr, "killall: unknown signal; killall -l lists signals.\n");
            return 1;
        }
    }
    if (names.empty()) {
        fprintf(stderr, "Usage: killall [-s SIGNAL | -SIGNAL] NAME...\n");
        return 1;
    }
    int missing = 0;
    for (const auto& name : names) {
        int signalled = 0;
        for (int pid : SimSandboxProcesses(SimRoot(), name))
            if (kill((pid_t)pid, sig) == 0) ++signalled;
        if (signalled == 0) {
            fprintf(stderr, "%s: no process found\n", name.c_str());
            ++missing;
        }
    }
    return missing ? 1 : 0;
}
