// Test helper: a fresh sandbox with the camera programs run in it on a pseudo-terminal.
#ifndef SANDBOX_H
#define SANDBOX_H

#include <atomic>
#include <string>
#include <sys/types.h>
#include <thread>
#include <mutex>
#include <vector>

// A program's exit status and output.
struct ProgramResult {
    int status = -1;
    std::string output;
};

class Sandbox {
  public:
    // Runs `zelsim setup` with the given options in a new temporary folder.
    explicit Sandbox(const std::vector<std::string>& setupOptions = {});
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& dir() const { return dir_; }
    // A camera path inside the sandbox.
    std::string path(const std::string& cameraPath) const { return dir_ + cameraPath; }
    void writeFile(const std::string& cameraPath, const std::string& text) const;
    std::string readFile(const std::string& cameraPath) const;
    bool exists(const std::string& cameraPath) const;
    void remove(const std::string& cameraPath) const;
    // The camera path of FILE of header line `line` (wiring number) in this sandbox's GPIO tree,
    // whose number counts from the header chip's base as the camera's programs count it.
    std::string gpioFile(int line, const char* file) const;
    // The lines of the calls log so far, and how many of them are exactly `line`.
    std::vector<std::string> calls() const;
    size_t countCalls(const std::string& line) const;

    // Starts a program of the build (zelmain by default) with ZEL_ROOT and its own shared-memory
    // keys; its console is a pseudo-terminal and its standard error a file. A program started
    // before is ended first, so a test can restart the camera; standard error then goes on in
    // the same file.
    void start(const std::string& program = "zelmain", const std::vector<std::string>& args = {},
               const std::vector<std::string>& extraEnv = {});
    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // Waits until standard error holds `text` (counting from `from`); false after the time limit.
    bool waitStderr(const std::string& text, int timeoutMs = 20000, size_t from = 0) const;
    std::string stderrText() const;
    // Waits for the program to end; false after the time limit. `status` gets the wait status.
    bool waitExit(int* status, int timeoutMs = 20000);
    // Console bytes the program wrote so far, and sending bytes to it.
    std::string consoleText() const;
    bool waitConsole(const std::string& text, int timeoutMs = 20000) const;
    void writeConsole(const std::string& bytes) const;
    // Runs a program as the host on the console's other end (its standard input and output),
    // in a session of its own and in `cwd`, after writing `before` to the console. The console's
    // bytes are the program's alone until it ends; it is killed after `timeoutMs`. The result
    // holds its exit status and its standard error. With `baud` the relayed line carries the
    // bytes at that speed in both directions, as a serial line would (ten bits a byte);
    // `before` is written at once.
    ProgramResult runOnConsole(const std::vector<std::string>& argv, const std::string& cwd,
                               const std::string& before = "", int timeoutMs = 120000,
                               int baud = 0);
    // Waits until `pred` holds, polling every 20 ms.
    template <class Pred> static bool waitFor(Pred pred, int timeoutMs = 20000);

    key_t shmBase() const { return shmBase_; }

  private:
    static void sleepMs(int ms);
    void readConsoleLoop();
    // Ends the running program (with its process group) and its console reader.
    void endRun();

    std::string dir_;
    key_t shmBase_;
    pid_t pid_ = -1;
    int master_ = -1;
    std::thread reader_;
    mutable std::mutex consoleLock_;
    std::string console_;
    std::atomic<bool> stopReader_{false};
    std::atomic<bool> pauseReader_{false};
    std::atomic<bool> readerIdle_{false};
};

template <class Pred> bool Sandbox::waitFor(Pred pred, int timeoutMs) {
    for (int waited = 0;; waited += 20) {
        if (pred()) return true;
        if (waited >= timeoutMs) return false;
        sleepMs(20);
    }
}

// Runs a program with an argument vector and returns its exit status and output.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv = {});

// A built program's path.
std::string BinPath(const std::string& program);

// How often `what` occurs in `text`.
size_t CountOf(const std::string& text, const std::string& what);

#endif
