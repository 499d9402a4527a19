// Test helper for the control-file unit: one sandbox per test process, made fresh before each test.
#ifndef CONTROL_SANDBOX_H
#define CONTROL_SANDBOX_H

#include "sandbox.h"

#include "qvtdebug.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelmain_control.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace controltest {

namespace fs = std::filesystem;
const fs::copy_options kTreeCopy = fs::copy_options::recursive | fs::copy_options::copy_symlinks;

inline Sandbox*& box() {
    static Sandbox* b = nullptr;
    return b;
}

// The program's paths are fixed at their first use, so one sandbox serves the whole process;
// its home folder as `zelsim setup` made it is kept and put back before every test.
class SandboxEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        box() = new Sandbox();
        setenv("ZEL_ROOT", box()->dir().c_str(), 1);
        ASSERT_EQ(ZelRoot(), box()->dir());
        fs::copy(box()->path("/home/mirovane"), box()->path("/pristine"), kTreeCopy);
        GetSettings(QVTCamGetSettings());
    }
    void TearDown() override {
        delete box();
        box() = nullptr;
    }
};

inline ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

// Standard error of the program's messages, caught in a file while the object lives.
class StderrCapture {
  public:
    StderrCapture() : path_(box()->path("/sim/unit-stderr.log")) {
        fflush(stderr);
        saved_ = dup(2);
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
    }
    // The program's messages; the simulated killall's complaint about a camera program that is
    // not running (after a settings reload, no camera thread runs here) is left out.
    std::string text() const {
        fflush(stderr);
        std::string t = box()->readFile("/sim/unit-stderr.log");
        const std::string killall = "raspistill: no process found\n";
        for (size_t p; (p = t.find(killall)) != std::string::npos;) t.erase(p, killall.size());
        return t;
    }
    int count(const std::string& what) const {
        std::string t = text();
        int n = 0;
        for (size_t p = t.find(what); p != std::string::npos; p = t.find(what, p + 1))
            ++n;
        return n;
    }

  private:
    std::string path_;
    int saved_ = -1;
};

// The status record as the watcher would take it (all zero for a missing file).
inline struct stat statOf(const std::string& cameraPath) {
    struct stat st = {};
    stat(box()->path(cameraPath).c_str(), &st);
    return st;
}

class ControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(box(), nullptr);
        std::error_code ec;
        fs::remove_all(box()->path("/home/mirovane"), ec);
        fs::copy(box()->path("/pristine"), box()->path("/home/mirovane"), kTreeCopy);
        box()->remove("/var/spool/cron/crontabs/mirovane");
        box()->writeFile("/sim/calls.log", "");
        ResetControlFilesForTest();
        DebugLevel = 3;
        pi3 = 4; // short stream-switch pauses after settings reloads
    }

    // Writes a camera file and gives it a modification time of its own, so every write is a change.
    static void write(const std::string& cameraPath, const std::string& text) {
        static long n = 0;
        box()->writeFile(cameraPath, text);
        struct timespec t[2] = {{1500000000 + ++n, 0}, {1500000000 + n, 0}};
        utimensat(AT_FDCWD, box()->path(cameraPath).c_str(), t, 0);
    }
    static std::string read(const std::string& cameraPath) { return box()->readFile(cameraPath); }
    static bool exists(const std::string& cameraPath) { return box()->exists(cameraPath); }
    static void remove(const std::string& cameraPath) { box()->remove(cameraPath); }
    // The calls, without the camera's stream switch after a settings reload (the camera's tests
    // watch that).
    static std::vector<std::string> calls() {
        std::vector<std::string> all = box()->calls(), kept;
        for (const auto& c : all)
            if (c != "killall -SIGTERM raspistill") kept.push_back(c);
        return kept;
    }
};

} // namespace controltest

#endif
