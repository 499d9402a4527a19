// zelproc's run: worker processes (the camera pipeline keeps one capture's state per process),
// the progress line, a message per failed capture, the map and the summary.
#include "zelproc.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One capture's outcome as a worker sends it: a single write, so the reports of several
// workers never interleave.
struct WireResult {
    // Crosses from worker to parent as raw bytes, so it must stay trivially copyable: a
    // std::string or a pointer to a worker's heap would mean nothing in the parent.
    U32 worker;
    U32 index;
    U8 done;
    char message[1024];
    CaptureMeta meta;
};
static_assert(sizeof(WireResult) <= PIPE_BUF, "a report is one atomic pipe write");

// Set by the handler and polled by RunWorkers and its feed; a handler may safely do little more
// than write such a flag.
volatile sig_atomic_t stopRequested = 0;

void onStop(int) {
    stopRequested = 1;
}

// The exit status carries the signal, so SIGTERM (15) ends a worker with 143. _exit skips the exit
// handlers and stdio buffers copied from the parent.
void onStopInWorker(int sig) {
    RemovePartFilesNow();
    _exit(128 + sig);
}

// sa_flags stays 0, so a blocked read is not restarted but fails with EINTR, which readAll and
// writeAll retry. A forked worker inherits the parent's handler until it calls this with its own.
void catchStops(void (*handler)(int)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

double now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (double)tv.tv_sec + tv.tv_usec / 1e6;
}

// Loops because a pipe may deliver fewer bytes than asked. False means an error or the end of the
// pipe, even after part of the bytes; for a worker that end is the normal signal to finish.
bool readAll(int fd, void* buf, size_t n) {
    char* p = static_cast<char*>(buf);
    while (n > 0) {
        const ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= (size_t)got;
    }
    return true;
}

bool writeAll(int fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t put = write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= (size_t)put;
    }
    return true;
}

// A worker: takes capture numbers from its task pipe until it closes, reports each outcome.
[[noreturn]] void workerLoop(U32 id, int taskFd, int resultFd, const ProcOptions& o,
                             const std::vector<CaptureInput>& in) {
    catchStops(onStopInWorker);
    U32 index;
    while (readAll(taskFd, &index, sizeof index)) {
        const CaptureOutcome r = ProcessCapture(o, in[index]);
        WireResult w{};
        w.worker = id;
        w.index = index;
        w.done = r.done;
        // A message longer than 1023 bytes is cut, which keeps the report at its fixed size.
        snprintf(w.message, sizeof w.message, "%s", r.message.c_str());
        w.meta = r.meta;
        // With SIGPIPE ignored since before the fork, a parent that is gone shows up here as a
        // failed write, and the worker ends.
        if (!writeAll(resultFd, &w, sizeof w)) _exit(1);
    }
    _exit(0);
}

struct Worker {
    // pid is -1 when no process runs in this slot, taskFd is -1 once the pipe is closed, and
    // current is -1 while idle. The slot's position in the vector is the worker's id.
    pid_t pid = -1;
    int taskFd = -1;
    long current = -1; // the capture it works on
};

// The progress line, only on a terminal.
class Progress {
  public:
    Progress(size_t total) : total_(total), start_(now()), tty_(isatty(STDERR_FILENO) == 1) {}
    void show(size_t done, bool force = false) {
        if (!tty_) return;
        const double t = now();
        // Redraws at most five times a second; last_ starts at 0, so the first call passes.
        if (!force && t - last_ < 0.2) return;
        last_ = t;
        const double rate = t > start_ ? (double)done / (t - start_) : 0;
        char left[64] = "";
        if (rate > 0 && done < total_) {
            // The average rate since the start gives the time left, rounded to a second: 40 of 100
            // done in 20 s is 2 per second, so 60 / 2 = 30 s, shown as 0:30.
            const long s = (long)((double)(total_ - done) / rate + 0.5);
            snprintf(left, sizeof left, ", about %ld:%02ld left", s / 60, s % 60);
        }
        fprintf(stderr, "\r\033[K%zu/%zu captures, %.2f captures/s%s", done, total_, rate, left);
        fflush(stderr);
        shown_ = true;
    }
    // A message on its own line, the progress line drawn again below it.
    void message(const std::string& text, size_t done) {
        if (shown_) fprintf(stderr, "\r\033[K");
        fprintf(stderr, "zelproc: %s\n", text.c_str());
        show(done, true);
    }
    void end() {
        if (shown_) fprintf(stderr, "\r\033[K");
        fflush(stderr);
    }

  private:
    size_t total_;
    double start_, last_ = 0;
    bool tty_, shown_ = false;
};

} // namespace

// Returns one outcome per input, in input order. The parent hands each worker one capture at a
// time and all workers share one result pipe; a report both records an outcome and triggers the
// next task. The loop ends when no worker process is left, not when a count is reached.
std::vector<CaptureOutcome> RunWorkers(const ProcOptions& o, const std::vector<CaptureInput>& in,
                                       int jobs, bool* interrupted) {
    std::vector<CaptureOutcome> out(in.size());
    std::vector<bool> reported(in.size(), false);
    *interrupted = false;
    if (in.empty()) return out;
    // Never more workers than captures: 8 jobs for 3 captures start 3.
    jobs = std::max(1, std::min(jobs, (int)in.size()));
    int results[2];
    if (pipe2(results, O_CLOEXEC) != 0) {
        for (CaptureOutcome& r : out)
            r.message = std::string("no pipe: ") + strerror(errno);
        return out;
    }
    stopRequested = 0;
    catchStops(onStop);
    // A worker that died closes its task pipe: writing to it fails instead of ending this program.
    signal(SIGPIPE, SIG_IGN);
    fflush(nullptr); // nothing buffered is written twice by a worker

    std::vector<Worker> workers((size_t)jobs);
    size_t next = 0, done = 0;
    Progress progress(in.size());
    // Forks worker `id` and fills its slot; false leaves the slot as it was. The slot's old task
    // pipe must be closed and set to -1 before a restart, or the child would close a descriptor
    // number that may have been reused.
    auto start = [&](U32 id) {
        int tasks[2];
        if (pipe2(tasks, O_CLOEXEC) != 0) return false;
        const pid_t pid = fork();
        if (pid == 0) {
            // Only the parent may hold a worker's task pipe open, or the worker never sees its end.
            for (const Worker& other : workers)
                if (other.taskFd >= 0) close(other.taskFd);
            // The worker drops its own copy of the write end too, since otherwise its read would
            // wait forever after the parent closed the pipe.
            close(tasks[1]);
            close(results[0]);
            // Does not return, so the child never runs the parent's code below.
            workerLoop(id, tasks[0], results[1], o, in);
        }
        // With the parent's copy of the read end closed, a write to a dead worker fails with EPIPE
        // rather than filling a pipe nobody reads.
        close(tasks[0]);
        if (pid < 0) {
            close(tasks[1]);
            return false;
        }
        workers[id] = Worker{pid, tasks[1], -1};
        return true;
    };
    // The next capture for an idle worker, or its task pipe closed when none is left.
    auto feed = [&](Worker& w) {
        w.current = -1;
        if (w.taskFd < 0) return;
        if (next < in.size() && !stopRequested) {
            const U32 index = (U32)next;
            if (writeAll(w.taskFd, &index, sizeof index)) {
                // next moves on only after the number was written, so a capture that could not be
                // handed over stays available for another worker.
                w.current = (long)next++;
                return;
            }
        }
        close(w.taskFd);
        w.taskFd = -1;
    };
    // The first outcome of a capture wins, so done counts each capture once. meta is null when the
    // worker died without a report.
    auto record = [&](size_t index, bool ok, const std::string& message, const CaptureMeta* meta) {
        if (reported[index]) return;
        reported[index] = true;
        out[index].done = ok ? TRUE : FALSE;
        out[index].message = message;
        if (meta) out[index].meta = *meta;
        ++done;
        if (!ok) progress.message(in[index].name + ": " + message, done);
    };
    // Call this only after poll has shown data, since the read blocks. Reports are written
    // atomically, so data in the pipe means a whole one is there. The indexes are checked before
    // they are used on the vectors.
    auto readResult = [&]() {
        WireResult w;
        if (!readAll(results[0], &w, sizeof w) || w.index >= in.size() ||
            w.worker >= workers.size())
            return false;
        w.message[sizeof w.message - 1] = '\0';
        record(w.index, w.done != 0, w.message, &w.meta);
        // Closes the worker's task pipe if nothing is left or a stop was requested; the worker
        // then leaves its loop and is reaped below.
        feed(workers[w.worker]);
        return true;
    };

    for (U32 id = 0; id < (U32)jobs; ++id)
        if (start(id)) feed(workers[id]);
    bool stopping = false;
    for (;;) {
        // stopping makes this happen once: each running worker gets one SIGTERM, and its handler
        // removes its part files before it exits. The loop then goes on until all are reaped.
        if (stopRequested && !stopping) {
            stopping = true;
            *interrupted = true;
            for (Worker& w : workers)
                if (w.pid > 0) kill(w.pid, SIGTERM);
        }
        bool busy = false;
        for (const Worker& w : workers)
            busy = busy || w.pid > 0;
        if (!busy) break;
        struct pollfd p = {results[0], POLLIN, 0};
        // The 200 ms limit lets the loop notice ended workers, a stop request and the passing time
        // even when no report arrives.
        if (poll(&p, 1, 200) > 0 && (p.revents & POLLIN)) readResult();
        // Workers that ended: their last report is read first; a capture one was working on
        // when it died (a crash) fails, and a new worker takes the rest.
        int status;
        pid_t pid;
        // One pass collects all workers that have ended so far, without waiting for the others.
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
            for (U32 id = 0; id < workers.size(); ++id) {
                Worker& w = workers[id];
                if (w.pid != pid) continue;
                // Takes whatever is in the shared pipe, including reports of other workers. If the
                // dead worker had reported its capture, feeding it fails on the broken pipe and
                // resets current, so that capture is not counted as a crash.
                for (;;) {
                    struct pollfd q = {results[0], POLLIN, 0};
                    if (poll(&q, 1, 0) <= 0 || !readResult()) break;
                }
                w.pid = -1;
                if (w.taskFd >= 0) close(w.taskFd);
                w.taskFd = -1;
                if (w.current >= 0 && !reported[(size_t)w.current]) {
                    const std::string why = WIFSIGNALED(status)
                                                ? std::string("processing ended by signal ") +
                                                      strsignal(WTERMSIG(status))
                                                : "processing ended early (status " +
                                                      std::to_string(WEXITSTATUS(status)) + ")";
                    record((size_t)w.current, false, stopping ? "not finished: interrupted" : why,
                           nullptr);
                }
                w.current = -1;
                // The replacement reuses the slot and id, so one crash costs one capture and not a
                // share of the parallel work. With nothing left to hand out, no process is
                // started.
                if (!stopping && next < in.size() && start(id)) feed(workers[id]);
            }
        }
        progress.show(done);
    }
    progress.end();
    // The parent kept the write end open until now, so replacement workers could inherit it and
    // the pipe never reported its end between workers.
    close(results[0]);
    close(results[1]);
    for (size_t i = 0; i < in.size(); ++i)
        if (!reported[i]) out[i].message = "not processed: interrupted";
    // From here a stop signal ends the program at once, also while the map is written.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    return out;
}

namespace {

// The folder and any missing folders above it.
BOOL makeFolder(const std::string& dir, std::string* why) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return TRUE;
        *why = dir + ": not a folder";
        return FALSE;
    }
    // Finds the parent while ignoring trailing slashes: "/a/b/" gives "/a", whose own slash is at
    // 0, so the recursion stops there. A plain "out" has no slash and is made directly.
    const size_t slash = dir.find_last_not_of('/') == std::string::npos
                             ? std::string::npos
                             : dir.rfind('/', dir.find_last_not_of('/'));
    if (slash != std::string::npos && slash > 0 && !makeFolder(dir.substr(0, slash), why))
        return FALSE;
    // EEXIST covers another process making the folder after the stat above.
    if (mkdir(dir.c_str(), 0775) == 0 || errno == EEXIST) return TRUE;
    *why = dir + ": " + strerror(errno);
    return FALSE;
}

int processors() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)std::min(n, 1024L) : 1;
}

} // namespace

// Returns 0 when all went well, 1 when a capture or the map failed, 2 when the run could not
// begin, and 130 when interrupted. All checks and loading come before RunWorkers, so a bad option
// costs no processing time and the forked workers inherit what was loaded.
int ZelprocMain(int argc, char** argv) {
    ProcOptions o;
    std::string why;
    if (!ParseProcOptions(argc, argv, &o, &why)) {
        fprintf(stderr, "zelproc: %s\n", why.c_str());
        return 2;
    }
    if (o.help) {
        fputs(ProcUsage(), stdout);
        return 0;
    }
    std::vector<std::string> notes;
    std::vector<CaptureInput> captures;
    if (!ListCaptures(o, &captures, &why)) {
        fprintf(stderr, "zelproc: %s\n", why.c_str());
        return 2;
    }
    for (const std::string* dir : {&o.extractDir, &o.surveyDir, &o.mapDir})
        if (!dir->empty() && !makeFolder(*dir, &why)) {
            fprintf(stderr, "zelproc: %s\n", why.c_str());
            return 2;
        }
    // Checked before processing, so a long run does not end in a refusal to replace the map.
    if (!o.mapDir.empty() && !o.force)
        for (const char* name : kMapFiles)
            if (access((o.mapDir + "/" + name).c_str(), F_OK) == 0) {
                fprintf(stderr, "zelproc: %s/%s exists (--force replaces it)\n", o.mapDir.c_str(),
                        name);
                return 2;
            }
    if (!LoadProcInputs(o, &notes, &why)) {
        fprintf(stderr, "zelproc: %s\n", why.c_str());
        return 2;
    }
    for (const std::string& n : notes)
        fprintf(stderr, "zelproc: %s\n", n.c_str());

    const double start = now();
    bool interrupted = false;
    const std::vector<CaptureOutcome> results =
        RunWorkers(o, captures, o.jobs > 0 ? o.jobs : processors(), &interrupted);
    const double seconds = now() - start;

    size_t done = 0;
    std::vector<std::string> failed, unplaced;
    std::vector<MapEntry> entries;
    // results and captures share their indexes, which is how an outcome gets its name and number
    // back.
    for (size_t i = 0; i < results.size(); ++i) {
        if (!results[i].done) {
            failed.push_back(captures[i].name);
            continue;
        }
        ++done;
        entries.push_back({captures[i].name, captures[i].number, results[i].meta});
        if (!results[i].meta.hasPosition) unplaced.push_back(captures[i].name);
    }
    bool mapFailed = false;
    // An interrupted run writes no map, as it would show only part of the captures.
    if (!o.mapDir.empty() && !interrupted &&
        !WriteMapFiles(o.mapDir, entries, o.groundAltitude, o.force, &why)) {
        fprintf(stderr, "zelproc: the map: %s\n", why.c_str());
        mapFailed = true;
    }

    // The rate counts finished captures only, while the first number is all that were listed.
    printf("zelproc: %zu captures in %.1f s (%.2f captures/s): %zu done, %zu failed%s\n",
           captures.size(), seconds, seconds > 0 ? (double)done / seconds : 0.0, done,
           failed.size(), interrupted ? ", interrupted" : "");
    if (!o.extractDir.empty())
        printf("  extraction files: %zu in %s\n", done, o.extractDir.c_str());
    if (!o.surveyDir.empty()) printf("  survey files: %zu in %s\n", 3 * done, o.surveyDir.c_str());
    if (!o.mapDir.empty() && !mapFailed && !interrupted)
        printf("  map: captures.geojson and captures.kml with their footprints.geojson and "
               "footprints.kml in %s, %zu captures placed\n",
               o.mapDir.c_str(), entries.size() - unplaced.size());
    auto list = [](const char* title, const std::vector<std::string>& names) {
        if (names.empty()) return;
        printf("  %s (%zu):", title, names.size());
        for (const std::string& n : names)
            printf(" %s", n.c_str());
        printf("\n");
    };
    if (!o.mapDir.empty()) list("without a position, not on the map", unplaced);
    list("failed", failed);
    fflush(stdout);
    // 130 is 128 + 2, the shell's convention for SIGINT; SIGTERM and SIGHUP give it here as well.
    if (interrupted) return 130;
    return failed.empty() && !mapFailed ? 0 : 1;
}
