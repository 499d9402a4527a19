// The host layer: paths, program starts, clock, unmount, shared-memory keys and threads.
#include "zelplatform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Gives the rest of the program one way to reach the system, either on the real camera or inside a
// sandbox directory named by ZEL_ROOT. In the sandbox, paths and program names are mapped below
// that root, the clock is the host's plus a stored offset, and unmounting edits a text table.
// Command lines are parsed into a ZelCommand, started with posix_spawn and waited for. Threads
// made here carry a stop flag that ends their sleeps early, and stopping one means setting the
// flag, waking the thread and joining it within a time limit.
extern char** environ;

// ---------------------------------------------------------------- paths

const std::string& ZelRoot() {
    // Read once, at the first call; a later change of the variable has no effect in this process.
    // Trailing slashes go, so "/tmp/box//" becomes "/tmp/box" and appending a camera path gives no
    // double slash.
    static const std::string root = [] {
        const char* r = getenv("ZEL_ROOT");
        std::string s = r ? r : "";
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    }();
    return root;
}

BOOL ZelInSandbox() { return ZelRoot().empty() ? FALSE : TRUE; }

// Maps an absolute camera path into the sandbox: with the root "/tmp/box", "/etc/x" becomes
// "/tmp/box/etc/x". Relative paths stay as they are.
std::string ZelPath(const std::string& cameraPath) {
    if (!ZelInSandbox() || cameraPath.empty() || cameraPath[0] != '/') return cameraPath;
    // A path that already lies in the sandbox stays as it is.
    const std::string& root = ZelRoot();
    // The character behind the root must be a slash or the end. Otherwise "/tmp/box2/x" would pass
    // as lying inside "/tmp/box".
    if (cameraPath.compare(0, root.size(), root) == 0 &&
        (cameraPath.size() == root.size() || cameraPath[root.size()] == '/'))
        return cameraPath;
    return root + cameraPath;
}

// ---------------------------------------------------------------- commands

std::string ZelProgramPath(const std::string& name) {
    if (!ZelInSandbox()) return name; // posix_spawnp searches PATH on the camera
    // A bare name is looked up only in the sandbox's own bin directory, so a host program of the
    // same name is not started by mistake. An empty result means that there is nothing to run.
    std::string path = name.find('/') != std::string::npos ? ZelPath(name) : ZelRoot() + "/bin/" + name;
    return access(path.c_str(), X_OK) == 0 ? path : "";
}

BOOL ZelHaveProgram(const std::string& name) {
    if (ZelInSandbox()) return ZelProgramPath(name).empty() ? FALSE : TRUE;
    const char* env = getenv("PATH");
    std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    // After the last entry, at becomes size + 1, which ends the loop: "/a:/b" is cut at 0 and 3
    // and stops at 6.
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(at, end - at);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return TRUE;
        at = end + 1;
    }
    return FALSE;
}

namespace {

int openRedirect(const std::string& path, int flags) {
    // With close-on-exec, a child keeps only the copies that spawnOne puts on 0, 1 and 2. The mode
    // counts only when the file is created.
    return open(path.c_str(), flags | O_CLOEXEC, 0644);
}

// Starts one program with the given standard streams (-1 = inherit); returns its pid or -1.
pid_t spawnOne(const std::vector<std::string>& argv, int inFd, int outFd, int errFd) {
    if (argv.empty() || ZelStartFails(argv[0])) return -1;
    std::string prog = ZelProgramPath(argv[0]);
    if (prog.empty()) return -1;

    std::vector<char*> args;
    // The pointers lead into the strings of argv, which must stay unchanged until the spawn call
    // returns.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (inFd >= 0) posix_spawn_file_actions_adddup2(&fa, inFd, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&fa, errFd, 2);

    // The camera blocks the signals it waits for; its children must not inherit that.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Ignored signals stay ignored across exec. Resetting them lets a child die of a broken pipe,
    // for example, even if this process ignores that signal.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = ZelInSandbox() ? posix_spawn(&pid, prog.c_str(), &fa, &attr, args.data(), environ)
                            : posix_spawnp(&pid, prog.c_str(), &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The spawn calls return the error number itself, and pid is meaningful only when it is 0.
    return rc == 0 ? pid : -1;
}

int statusOf(int status);

int waitStatus(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return statusOf(status);
}

// Closes its descriptor at the end of the scope, which covers the early returns. It must not be
// copied, as both copies would close the same descriptor.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// The redirections of a command; FALSE when one cannot be opened.
bool openRedirects(const ZelCommand& cmd, Fd& in, Fd& out, Fd& err) {
    // The files are opened one after the other; if a later one fails, those already open are
    // closed by the caller's Fd objects. An output file is created or emptied even if the program
    // then fails to start.
    if (!cmd.stdinPath.empty() && (in.fd = openRedirect(cmd.stdinPath, O_RDONLY)) < 0) return false;
    if (!cmd.stdoutPath.empty() &&
        (out.fd = openRedirect(cmd.stdoutPath,
                               O_WRONLY | O_CREAT | (cmd.stdoutAppend ? O_APPEND : O_TRUNC))) < 0)
        return false;
    if (!cmd.stderrPath.empty() &&
        (err.fd = openRedirect(cmd.stderrPath,
                               O_WRONLY | O_CREAT | (cmd.stderrAppend ? O_APPEND : O_TRUNC))) < 0)
        return false;
    return true;
}

// Follows the shell's convention: exit code 3 gives 3, death by signal 9 gives 128 + 9 = 137.
int statusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// An interrupted nanosleep leaves the remaining time in ts, so the loop sleeps just the rest. Stop
// requests do not shorten this sleep.
void plainSleepUs(long us) {
    struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

long long monotonicNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

long long monotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

// Runs one program, or two joined by a pipe, and waits for the end. The result is that of the last
// program, or -1 if a redirection, the pipe or a start fails. In a pipe, the first program gets
// the standard input, the second the standard output, and both share the error file.
int RunCommand(const ZelCommand& cmd) {
    Fd in, out, err, pipeRead, pipeWrite;
    if (!openRedirects(cmd, in, out, err)) return -1;

    pid_t first = -1;
    if (!cmd.pipeFrom.empty()) {
        int p[2];
        // Without close-on-exec each child would also hold the other ends of the pipe, and neither
        // would notice when its partner has gone.
        if (pipe2(p, O_CLOEXEC) != 0) return -1;
        pipeRead.fd = p[0];
        pipeWrite.fd = p[1];
        first = spawnOne(cmd.pipeFrom, in.fd, pipeWrite.fd, err.fd);
        // This process must give up its write end before it waits; while the end is open, the
        // second program never sees the end of its input.
        close(pipeWrite.fd);
        pipeWrite.fd = -1;
        if (first < 0) return -1;
    }
    pid_t pid = spawnOne(cmd.argv, first >= 0 ? pipeRead.fd : in.fd, out.fd, err.fd);
    if (pipeRead.fd >= 0) {
        close(pipeRead.fd); // the first program sees a broken pipe once the second ends
        pipeRead.fd = -1;
    }
    int result = pid < 0 ? -1 : waitStatus(pid);
    // Collects the first program so that no zombie stays behind; its status is dropped.
    if (first >= 0) waitStatus(first);
    return result;
}

namespace {

struct Word {
    std::string text;
    std::string literal; // the word as the format wrote it: operators are found only here
    bool quoted = false;
};

// Replaces each printf conversion of `word` by the next value, whole.
std::string putValues(const std::string& word, const std::vector<std::string>& values,
                      size_t& next) {
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += word[i];
            continue;
        }
        // A doubled percent sign stands for one and uses up no value.
        if (i + 1 < word.size() && word[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < word.size() && strchr("-+ #0123456789.lhz", word[j])) ++j;
        if (j < word.size() && strchr("sdiuxXfgc", word[j])) {
            // Width and precision are skipped, not applied: "%05d" with the value "7" gives "7".
            // Without a value left, the conversion simply vanishes.
            if (next < values.size()) out += values[next++];
            i = j;
        } else {
            out += word[i];
        }
    }
    return out;
}

// Splits the format first and puts the values in afterwards, so a value with blanks or quotes
// stays within one argument. Quotes only group characters, and there is no backslash escape.
std::vector<Word> splitWords(const char* format, const std::vector<std::string>& values) {
    std::vector<Word> words;
    size_t next = 0;
    std::string raw;
    bool inWord = false, quoted = false;
    auto flush = [&] {
        if (inWord) words.push_back({putValues(raw, values, next), raw, quoted});
        raw.clear();
        inWord = quoted = false;
    };
    for (const char* p = format; *p; ++p) {
        if (*p == '\'' || *p == '"') {
            char q = *p++;
            // Setting inWord here makes an empty pair of quotes count as an empty argument. One
            // quote marks the whole word as quoted, so an operator written against a quoted name
            // is not recognised; it needs a blank between them.
            inWord = quoted = true;
            while (*p && *p != q) raw += *p++;
            // An unclosed quote leaves p on the closing NUL. Leaving the loop keeps its ++p from
            // stepping past the end, and the flush below still saves the text.
            if (!*p) break;
        } else if (*p == ' ' || *p == '\t' || *p == '\n') {
            flush();
        } else {
            inWord = true;
            raw += *p;
        }
    }
    flush();
    return words;
}

} // namespace

ZelCommand ParseCommandLine(const char* format, const std::vector<std::string>& values) {
    ZelCommand cmd;
    std::vector<Word> words = splitWords(format, values);
    // The longer operators must stand before their own beginnings: if "2>" were tried first,
    // "2>>log" would write to a file called ">log".
    static const struct {
        const char* op;
        int target; // 0 stdin, 1 stdout, 2 stderr
        bool append;
    } ops[] = {{"2>>", 2, true}, {"2>", 2, false}, {"1>>", 1, true}, {"1>", 1, false},
               {">>", 1, true},  {">", 1, false},  {"<", 0, false}};

    // A value is never an operator: a file named ">x" stays an argument.
    for (size_t i = 0; i < words.size(); ++i) {
        const Word& w = words[i];
        if (!w.quoted && w.literal == "|") {
            // What was collected so far becomes the first program, and the words that follow form
            // the second.
            cmd.pipeFrom = cmd.argv;
            cmd.argv.clear();
            continue;
        }
        bool isRedirect = false;
        for (const auto& o : ops) {
            size_t n = strlen(o.op);
            if (w.quoted || w.literal.compare(0, n, o.op) != 0) continue;
            // The operator is plain text in the format, so it has the same length in the filled-in
            // word: "2>%s" with "/tmp/a" gives the path "/tmp/a". If nothing follows it, the next
            // word is the path.
            std::string path = w.text.substr(n);
            if (path.empty() && i + 1 < words.size()) path = words[++i].text;
            if (o.target == 0) cmd.stdinPath = path;
            if (o.target == 1) {
                cmd.stdoutPath = path;
                cmd.stdoutAppend = o.append;
            }
            if (o.target == 2) {
                cmd.stderrPath = path;
                cmd.stderrAppend = o.append;
            }
            isRedirect = true;
            break;
        }
        if (!isRedirect) cmd.argv.push_back(w.text);
    }
    return cmd;
}

int RunCommandLine(const char* format, const std::vector<std::string>& values) {
    return RunCommand(ParseCommandLine(format, values));
}

// Runs a command for as long as wanted() holds, asking about every 10 ms in the calling thread.
// When it no longer holds, or the thread is told to stop, the program gets SIGTERM and, after
// graceMs, SIGKILL.
int RunCommandWhile(const ZelCommand& cmd, const std::function<BOOL()>& wanted, U32 graceMs) {
    // A piped command runs to its end; wanted and graceMs play no part in it.
    if (!cmd.pipeFrom.empty()) return RunCommand(cmd);
    Fd in, out, err;
    if (!openRedirects(cmd, in, out, err)) return -1;
    pid_t pid = spawnOne(cmd.argv, in.fd, out.fd, err.fd);
    if (pid < 0) return -1;
    bool ending = false, killed = false;
    long long termAt = 0;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return statusOf(status);
        if (r < 0 && errno != EINTR) return -1;
        if (!ending) {
            // A stop request ends this sleep at once; from then on the steps are plain sleeps.
            ending = ZelSleepUs(10000) || !wanted();
            if (ending) {
                // The loop goes on after the signal, because the program still has to be
                // collected. One that dies of the TERM is reported as 128 + 15 = 143.
                kill(pid, SIGTERM);
                termAt = monotonicMs();
            }
            continue;
        }
        plainSleepUs(10000);
        if (!killed && monotonicMs() - termAt >= (long long)graceMs) {
            // A program that ignores its TERM must not hold the thread (and quit) forever.
            kill(pid, SIGKILL);
            killed = true;
        }
    }
}

// ---------------------------------------------------------------- clock

namespace {

std::string clockOffsetFile() { return ZelRoot() + "/sim/clockoffset"; }

// The sandbox clock's distance from the host's, in microseconds: whole seconds alone would put it
// up to a second off each time it is set. The file holds the seconds (rounded down) and then the
// microseconds beyond them.
std::atomic<long long>& clockOffsetUs() {
    static std::atomic<long long> offset{[] {
        long long seconds = 0, micros = 0;
        if (ZelInSandbox()) {
            std::ifstream f(clockOffsetFile());
            f >> seconds >> micros;
        }
        // A stored "-2 700000" gives -1300000 microseconds. If the file is not there, both numbers
        // stay 0 and the sandbox shows the host's time.
        return seconds * 1000000 + micros;
    }()};
    return offset;
}

} // namespace

void ZelGetTimeOfDay(struct timeval* tv) {
    gettimeofday(tv, nullptr);
    if (!ZelInSandbox()) return;
    long long us = (long long)tv->tv_sec * 1000000 + tv->tv_usec + clockOffsetUs().load();
    tv->tv_sec = (time_t)(us / 1000000);
    tv->tv_usec = (suseconds_t)(us % 1000000);
}

time_t ZelTime() {
    struct timeval tv;
    ZelGetTimeOfDay(&tv);
    return tv.tv_sec;
}

uint64_t ZelMonotonicMs() {
    return (uint64_t)monotonicMs();
}

// On the camera this sets the real clock. In the sandbox it stores the distance to the host's
// clock, in memory for this process and in the file for those that start later.
int ZelSetSystemClock(time_t seconds) {
    if (!ZelInSandbox()) {
        struct timespec ts = {seconds, 0};
        return clock_settime(CLOCK_REALTIME, &ts);
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    long long offset = (long long)seconds * 1000000 - ((long long)now.tv_sec * 1000000 + now.tv_usec);
    clockOffsetUs().store(offset);
    // Division in C++ rounds toward zero, but the file needs the seconds rounded down. An offset
    // of -1300000 gives -(2299999 / 1000000) = -2, leaving 700000 as the microseconds.
    long long whole = offset >= 0 ? offset / 1000000 : -((-offset + 999999) / 1000000);
    std::ofstream f(clockOffsetFile(), std::ios::trunc);
    f << whole << " " << (offset - whole * 1000000) << "\n";
    return f ? 0 : -1;
}

// ---------------------------------------------------------------- data disk

int ZelUnmount(const std::string& cameraPath, int flags) {
    // In the sandbox the flags are ignored, and unmounting means removing the matching lines from
    // the table.
    if (!ZelInSandbox()) return umount2(cameraPath.c_str(), flags);
    std::string table = ZelPath("/proc/mounts");
    std::ifstream in(table);
    if (!in) {
        errno = EINVAL;
        return -1;
    }
    std::string line, kept;
    bool found = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint;
        fields >> device >> mountPoint;
        // The table holds mount points as the camera knows them, so the comparison uses the
        // unmapped path.
        if (mountPoint == cameraPath) {
            found = true;
            continue;
        }
        kept += line + "\n";
    }
    in.close();
    if (!found) {
        // The same error umount2 gives for a path that is not a mount point, so callers see no
        // difference.
        errno = EINVAL;
        return -1;
    }
    std::ofstream out(table, std::ios::trunc);
    out << kept;
    return 0;
}

// ---------------------------------------------------------------- shared memory

key_t ZelShmKey(key_t fixedKey) {
    // Moves the keys to another base while keeping their distances: with "0x6000", the key 0x5553
    // becomes 0x6002. A value that is not wholly a number, or is not positive, leaves the fixed
    // key in force.
    const char* base = getenv("ZEL_SHM_KEY");
    if (!base || !*base) return fixedKey;
    char* end = nullptr;
    long b = strtol(base, &end, 0);
    if (*end != '\0' || b <= 0) return fixedKey;
    return (key_t)(b + (fixedKey - 0x5551));
}

// ---------------------------------------------------------------- threads

namespace {

// The flag is read and written under m. Once set it stays set, so sleeps that begin later return
// at once too.
struct StopState {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
};

struct ThreadStart {
    void* (*body)(void*);
    void* arg;
    std::string name;
    std::shared_ptr<StopState> state;
};

// Null in threads that ZelThreadCreate did not start, such as the main thread. There, sleeps run
// their full time and no stop is reported.
thread_local StopState* tlsStop = nullptr;
std::mutex registryLock;
std::map<pthread_t, std::shared_ptr<StopState>> registry;

void* threadTrampoline(void* p) {
    // The thread now owns the start record and frees it when the body returns. The state is held
    // separately, so it lives as long as the thread uses it, whatever happens to the registry.
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(p));
    std::shared_ptr<StopState> keep = start->state;
    tlsStop = keep.get();
    // Threads carry their label ("QVTSignals 1", ...) so tools and tests can tell them apart.
    if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    return start->body(start->arg);
}

} // namespace

int ZelThreadCreate(pthread_t* thread, void* (*body)(void*), void* arg, const char* name) {
    auto state = std::make_shared<StopState>();
    auto* start = new ThreadStart{body, arg, name ? name : "", state};
    // Held across the creation, so that nobody can look for the new thread in the registry before
    // its entry exists.
    std::lock_guard<std::mutex> g(registryLock);
    int rc = pthread_create(thread, nullptr, threadTrampoline, start);
    if (rc != 0) {
        // The trampoline never ran, so the record still belongs to this function.
        delete start;
        return rc;
    }
    registry[*thread] = state;
    return 0;
}

// Asks a thread to stop and joins it. TRUE means that it has ended or was not in the registry.
// After FALSE it is still registered with its flag set, so the call can be repeated.
BOOL ZelThreadStop(pthread_t thread, U32 timeoutMs) {
    std::shared_ptr<StopState> state;
    {
        std::lock_guard<std::mutex> g(registryLock);
        auto it = registry.find(thread);
        if (it == registry.end()) return TRUE;
        state = it->second;
    }
    {
        // Setting the flag under the lock closes the gap between a sleeper's test of the flag and
        // its wait, in which the wake-up would be lost.
        std::lock_guard<std::mutex> g(state->m);
        state->stop = true;
    }
    state->cv.notify_all();
    // Joined in steps on the monotonic clock, so setting the wall clock cannot stretch the wait.
    const long long end = monotonicMs() + timeoutMs;
    // The registry lock is not held during this wait, so other threads can be started and stopped
    // meanwhile. With a timeout of 0 the join is still tried once.
    while (pthread_tryjoin_np(thread, nullptr) != 0) {
        if (monotonicMs() >= end) return FALSE;
        plainSleepUs(5000);
    }
    std::lock_guard<std::mutex> g(registryLock);
    registry.erase(thread);
    return TRUE;
}

// Sleeps for the given time and returns TRUE if the calling thread has been asked to stop, which
// also cuts the sleep short.
BOOL ZelSleepUs(U32 microseconds) {
    if (!tlsStop) {
        struct timespec ts = {(time_t)(microseconds / 1000000), (long)(microseconds % 1000000) * 1000};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        return FALSE;
    }
    std::unique_lock<std::mutex> lk(tlsStop->m);
    // The condition is tested before the wait and after each wake-up, so an earlier request ends
    // it at once and a stray wake-up does not.
    tlsStop->cv.wait_for(lk, std::chrono::microseconds(microseconds),
                         [] { return tlsStop->stop; });
    return tlsStop->stop ? TRUE : FALSE;
}

// Keeps the average pace of repeated short pauses by deducting what earlier ones overslept. If a
// pause of 1000 microseconds takes 1300, the next one sleeps only 700. If just 200 are then asked
// for, it does not sleep at all and still owes 100.
BOOL ZelPauseUs(U32 microseconds) {
    // At most 5 ms are carried over, so a long stall is not followed by a long run of skipped
    // pauses.
    const long long maxOwedNs = 5000000;
    thread_local long long owedNs = 0;
    const long long askedNs = (long long)microseconds * 1000;
    if (owedNs >= askedNs) {
        owedNs -= askedNs;
        return ZelStopRequested();
    }
    const long long wantNs = askedNs - owedNs;
    const long long t0 = monotonicNs();
    // Rounded up to whole microseconds, so that rounding alone never makes a pause too short.
    const BOOL stop = ZelSleepUs((U32)((wantNs + 999) / 1000));
    // The old debt is already part of wantNs, so the new one replaces it. A sleep cut short by a
    // stop request gives a negative number, which counts as 0.
    owedNs = std::min(std::max(monotonicNs() - t0 - wantNs, 0LL), maxOwedNs);
    return stop;
}

// Writes one byte per page back to itself, so the system provides the pages now rather than at
// first use. Volatile keeps the compiler from dropping the writes. No other thread may write to
// the buffer meanwhile, as its change could be undone.
void ZelMapPages(void* buffer, size_t bytes) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    volatile unsigned char* b = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; b && i < bytes; i += page)
        b[i] = b[i];
}

// Lowers the timer slack to 1 ns, so the kernel does not delay wake-ups to group them. This holds
// for the calling thread and for threads it creates afterwards, not for those already running.
void ZelPreciseSleeps() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

BOOL ZelStopRequested() {
    if (!tlsStop) return FALSE;
    std::lock_guard<std::mutex> g(tlsStop->m);
    return tlsStop->stop ? TRUE : FALSE;
}
