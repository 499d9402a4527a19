// Test helper: sandboxes, programs on a pseudo-terminal, and cleanup of what they leave behind.
#include "sandbox.h"

#include "simcamera.h"
#include "zelplatform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

std::atomic<int> sandboxCounter{0};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        bool overridden = false;
        for (const auto& x : extra)
            if (v.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) overridden = true;
        if (!overridden) env.push_back(v);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> cstrings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(&s[0]);
    out.push_back(nullptr);
    return out;
}

} // namespace

std::string BinPath(const std::string& program) { return std::string(ZEL_BIN_DIR) + "/" + program; }

ProgramResult RunProgram(const std::vector<std::string>& argvIn,
                         const std::vector<std::string>& extraEnv) {
    ProgramResult r;
    std::vector<std::string> argv = argvIn, env = environmentWith(extraEnv);
    auto args = cstrings(argv), envp = cstrings(env);
    int p[2];
    if (pipe(p) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        dup2(p[1], 2);
        close(p[0]);
        close(p[1]);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(p[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof(buf))) > 0) r.output.append(buf, (size_t)n);
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

Sandbox::Sandbox(const std::vector<std::string>& setupOptions) {
    std::string base = std::filesystem::temp_directory_path().string() + "/zelsandbox-XXXXXX";
    std::vector<char> tmpl(base.begin(), base.end());
    tmpl.push_back('\0');
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl.data();
    // Keys of our own so parallel tests never meet in shared memory.
    int n = sandboxCounter++;
    shmBase_ = (key_t)(0x20000000 + ((getpid() & 0xffff) << 8) + n * 8);

    std::vector<std::string> argv = {BinPath("zelsim"), "setup", dir_};
    argv.insert(argv.end(), setupOptions.begin(), setupOptions.end());
    ProgramResult r = RunProgram(argv);
    if (r.status != 0) throw std::runtime_error("zelsim setup failed: " + r.output);
}

Sandbox::~Sandbox() {
    if (pid_ > 0) {
        // The leader is not reaped before this point (waitExit only peeks), so its number cannot
        // have been given to another process: the whole group, helpers included, ends here.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
    }
    // Camera programs an earlier run left behind (a run that was killed) end too.
    for (const char* name : {"raspistill", "mjpg_streamer"})
        for (int pid : SimSandboxProcesses(dir_, name)) kill(pid, SIGKILL);
    endRun();
    for (int i = 0; i < 6; ++i) {
        int id = shmget(shmBase_ + i, 0, 0);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
    if (!getenv("ZEL_KEEP_SANDBOX")) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

void Sandbox::writeFile(const std::string& cameraPath, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path(cameraPath)).parent_path());
    std::ofstream f(path(cameraPath), std::ios::binary | std::ios::trunc);
    f << text;
}

std::string Sandbox::readFile(const std::string& cameraPath) const { return slurp(path(cameraPath)); }

bool Sandbox::exists(const std::string& cameraPath) const {
    return access(path(cameraPath).c_str(), F_OK) == 0;
}

std::string Sandbox::gpioFile(int line, const char* file) const {
    int base = ZelFindGpioChip(path("/sys/class/gpio")).base;
    return "/sys/class/gpio/gpio" + std::to_string(base + line) + "/" + file;
}

void Sandbox::remove(const std::string& cameraPath) const {
    std::error_code ec;
    std::filesystem::remove_all(path(cameraPath), ec);
}

std::vector<std::string> Sandbox::calls() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile("/sim/calls.log"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void Sandbox::endRun() {
    if (pid_ > 0) {
        // A program still running ends with its process group; one that has ended leaves what
        // it started running, as a crash does, until the sandbox ends.
        siginfo_t info{};
        if (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
        }
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    stopReader_ = true;
    if (reader_.joinable()) reader_.join();
    stopReader_ = false;
    if (master_ >= 0) close(master_);
    master_ = -1;
}

size_t Sandbox::countCalls(const std::string& line) const {
    std::vector<std::string> all = calls();
    return (size_t)std::count(all.begin(), all.end(), line);
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

void Sandbox::start(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& extraEnv) {
    const bool again = pid_ > 0;
    endRun(); // a program started again: what is left of the last run ends first
    {
        std::lock_guard<std::mutex> g(consoleLock_);
        console_.clear();
    }
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    std::string slave = ptsname(master_);
    std::string errPath = path("/sim/stderr.log");

    std::vector<std::string> argv = {BinPath(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envAdd = {"ZEL_ROOT=" + dir_, "ZEL_SHM_KEY=" + std::to_string(shmBase_)};
    envAdd.insert(envAdd.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> env = environmentWith(envAdd);
    auto argp = cstrings(argv), envp = cstrings(env);

    pid_ = fork();
    if (pid_ == 0) {
        setsid();
        int s = open(slave.c_str(), O_RDWR);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | (again ? O_APPEND : O_TRUNC), 0644);
        if (s < 0 || e < 0) _exit(126);
        dup2(s, 0);
        dup2(s, 1);
        dup2(e, 2);
        close(master_);
        // The camera's working directory is its home folder.
        if (chdir((dir_ + "/home/mirovane").c_str()) != 0) _exit(125);
        // Raw terminal: the program's bytes arrive as written.
        struct termios t;
        if (tcgetattr(0, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(0, TCSANOW, &t);
        }
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    reader_ = std::thread(&Sandbox::readConsoleLoop, this);
}

void Sandbox::readConsoleLoop() {
    char buf[4096];
    while (!stopReader_) {
        if (pauseReader_) {
            readerIdle_ = true;
            sleepMs(5);
            continue;
        }
        struct pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = read(master_, buf, sizeof(buf));
        if (n <= 0) {
            sleepMs(20);
            continue;
        }
        std::lock_guard<std::mutex> g(consoleLock_);
        console_.append(buf, (size_t)n);
    }
}

void Sandbox::signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
}

std::string Sandbox::stderrText() const { return readFile("/sim/stderr.log"); }

bool Sandbox::waitStderr(const std::string& text, int timeoutMs, size_t from) const {
    return waitFor(
        [&] {
            std::string s = stderrText();
            return s.size() > from && s.find(text, from) != std::string::npos;
        },
        timeoutMs);
}

bool Sandbox::waitExit(int* status, int timeoutMs) {
    return waitFor(
        [&] {
            siginfo_t info;
            info.si_pid = 0;
            if (waitid(P_PID, (id_t)pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
                return false;
            if (status)
                *status = info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0) : info.si_status;
            return true;
        },
        timeoutMs);
}

std::string Sandbox::consoleText() const {
    std::lock_guard<std::mutex> g(consoleLock_);
    return console_;
}

bool Sandbox::waitConsole(const std::string& text, int timeoutMs) const {
    return waitFor([&] { return consoleText().find(text) != std::string::npos; }, timeoutMs);
}

void Sandbox::writeConsole(const std::string& bytes) const {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    (void)n;
}

namespace {

bool writeAll(int to, const char* bytes, size_t n) {
    for (size_t done = 0; done < n;) {
        ssize_t w = write(to, bytes + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += (size_t)w;
    }
    return true;
}

// One direction of the relayed line. Unpaced, what is read is passed on at once; paced, each
// byte is passed on once the line would have carried it (ten bits at the line's speed).
class LineDirection {
  public:
    using Clock = std::chrono::steady_clock;
    LineDirection(int from, int to, int baud) : from_(from), to_(to) {
        if (baud > 0) byteTime_ = std::chrono::nanoseconds(10000000000LL / baud);
    }
    // Takes what is waiting on `from`; false once it has ended.
    bool take() {
        char buf[4096];
        ssize_t n = read(from_, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        if (byteTime_.count() == 0) return writeAll(to_, buf, (size_t)n);
        if (pending_.empty()) freeAt_ = std::max(freeAt_, Clock::now());
        pending_.append(buf, (size_t)n);
        return true;
    }
    // Passes on the bytes the line has carried by now.
    void release() {
        Clock::time_point now = Clock::now();
        size_t n = 0;
        while (n < pending_.size() && freeAt_ + byteTime_ <= now) {
            freeAt_ += byteTime_;
            ++n;
        }
        if (n == 0) return;
        writeAll(to_, pending_.data(), n);
        pending_.erase(0, n);
    }
    bool busy() const { return !pending_.empty(); }

  private:
    int from_, to_;
    std::chrono::nanoseconds byteTime_{0};
    Clock::time_point freeAt_{};
    std::string pending_;
};

} // namespace

ProgramResult Sandbox::runOnConsole(const std::vector<std::string>& argvIn, const std::string& cwd,
                                    const std::string& before, int timeoutMs, int baud) {
    ProgramResult r;
    readerIdle_ = false;
    pauseReader_ = true;
    while (!readerIdle_) sleepMs(5);
    writeConsole(before);
    std::vector<std::string> argv = argvIn;
    auto args = cstrings(argv);
    // The program talks through a socket that the test relays to the console, as a serial line
    // would carry it: the line flushes lrzsz makes on its way out must not reach back into the
    // camera's side of the pseudo-terminal and discard what it has not read yet.
    int line[2], err[2];
    // A program that ends while the camera is still sending: the relay's write fails, the test
    // process is not killed for it.
    ::signal(SIGPIPE, SIG_IGN);
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, line) != 0) return r;
    if (pipe(err) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        // Without a session of its own lrzsz waits for a terminal it cannot have.
        setsid();
        ::signal(SIGPIPE, SIG_DFL);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        dup2(line[1], 0);
        dup2(line[1], 1);
        dup2(err[1], 2);
        close(line[0]);
        close(line[1]);
        close(err[0]);
        close(err[1]);
        close(master_);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(line[1]);
    close(err[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    LineDirection toProgram(master_, line[0], baud), toCamera(line[0], master_, baud);
    bool programOpen = true, errOpen = true;
    while (programOpen || errOpen || toCamera.busy()) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            r.output += "\n[killed after the time limit]";
            break;
        }
        bool paced = toProgram.busy() || toCamera.busy();
        struct pollfd w[3] = {{master_, POLLIN, 0},
                              {programOpen ? line[0] : -1, POLLIN, 0},
                              {errOpen ? err[0] : -1, POLLIN, 0}};
        int wait = paced ? 1 : 50;
        if (poll(w, 3, left < wait ? left : wait) > 0) {
            if (w[0].revents & POLLIN) toProgram.take();
            if (w[1].revents & (POLLIN | POLLHUP)) programOpen = toCamera.take();
            if (w[2].revents & (POLLIN | POLLHUP)) {
                char buf[4096];
                ssize_t n = read(err[0], buf, sizeof(buf));
                if (n > 0)
                    r.output.append(buf, (size_t)n);
                else
                    errOpen = false;
            }
        }
        if (programOpen) toProgram.release();
        toCamera.release();
    }
    close(line[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pauseReader_ = false;
    return r;
}

void Sandbox::sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
