// Test helper: runs peer programs with posix_spawn and collects what they print.
#include "peerrun.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Finds programs in PATH and runs one to its end, with nothing to read on standard input and its
// two outputs kept apart. RunPeer hands the argument vector to posix_spawn, drains both pipes
// through poll until they close, and only then reaps the child for its exit status.
extern char** environ;

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry, as in "/bin::/usr/bin", means the current directory.
        const std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return "";
}

PeerResult RunPeer(const std::vector<std::string>& args) {
    PeerResult r;
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the pipes' own descriptors out of the program; the dup2 copies made for
    // it do not inherit the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return r;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    // The pointers borrow from `args`, which outlives the spawn.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // While the parent held a write end, read would never report end of file and the loop below
    // would not finish.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc == 0) {
        // Both pipes are drained together so a chatty program never blocks on the other one.
        struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&r.out, &r.err};
        int open = 2;
        while (open > 0) {
            // The minute counts from the last output or close, not from the start: a program that
            // prints every 50 seconds may run on.
            const int ready = poll(fds, 2, 60000);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) {
                kill(pid, SIGKILL); // a peer that hangs for a minute is a failure, not a wait
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                char buf[4096];
                const ssize_t got = read(fds[i].fd, buf, sizeof buf);
                if (got > 0) {
                    sinks[i]->append(buf, (size_t)got);
                } else if (got == 0 || errno != EINTR) {
                    // poll skips a negative descriptor; outPipe and errPipe still hold the real
                    // number for the close at the end.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        // Reaped after a kill too, so no zombie stays; death by a signal then gives -1, with the
        // output collected so far kept.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(outPipe[0]);
    close(errPipe[0]);
    return r;
}

std::vector<std::string> OutputLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}
