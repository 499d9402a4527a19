// Host layer: durable writes, moves that never replace a file, the sandbox's fault seam, programs
// ended after a grace and thread stops with a bound.
#include "simprocs.h"
#include "testroot.h"
#include "zelplatform.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Writes `bytes` bytes through the host layer and closes durably; the close's result.
BOOL writeThrough(const std::string& cameraPath, size_t bytes, size_t* written) {
    std::string path = TestRoot() + cameraPath;
    // A failed open returns before `*written` is set, so callers initialise it themselves.
    FILE* f = ZelOpenFile(path, "wb");
    if (!f) return FALSE;
    std::string data(bytes, 'd');
    *written = fwrite(data.data(), 1, data.size(), f);
    // stdio may still hold bytes that fwrite has counted, so a full count proves nothing; the
    // result of the close is what the tests judge.
    return ZelCloseDurably(f, path);
}

TEST(FaultSeam, WritesFlushesRenamesAndStartsFailAsConfigured) {
    TestWrite("/out/.keep", "");
    const struct {
        const char* config;
        const char* file;
        size_t bytes;
        bool closes;
        size_t onDisk;
    } cases[] = {
        {"", "/out/a.bin", 100000, true, 100000},
        {"fail_write=/out/* ENOSPC 4096", "/out/a.bin", 100000, false, 4096},
        {"fail_write=/out/* EIO 0", "/out/a.bin", 10, false, 0},
        {"fail_write=/out/*.TIF ENOSPC 0", "/out/a.bin", 5000, true, 5000}, // another name
        {"fail_write=/out/* ENOSPC 200000", "/out/a.bin", 100000, true, 100000},
        {"fail_fsync=/out/a.bin", "/out/a.bin", 100, false, 100},
    };
    // The file is removed before the write so that the size read back belongs to this case. With
    // the limit 4096, a write of 100000 bytes leaves 4096 on disk and the close fails; the limit
    // 200000 is never reached, so the same write succeeds. The failed fsync leaves its 100 bytes
    // in place and still has to report FALSE.
    for (const auto& c : cases) {
        TestWrite("/sim/config", std::string(c.config) + "\n");
        TestRemove(c.file);
        size_t written = 0;
        EXPECT_EQ(writeThrough(c.file, c.bytes, &written), c.closes ? TRUE : FALSE) << c.config;
        EXPECT_EQ(TestRead(c.file).size(), c.onDisk) << c.config;
    }
    // A lifted fault is seen at once.
    TestWrite("/sim/config", "fail_write=/out/* ENOSPC 0\n");
    size_t written = 0;
    EXPECT_FALSE(writeThrough("/out/b.bin", 10, &written));
    TestRemove("/sim/config");
    EXPECT_TRUE(writeThrough("/out/b.bin", 10, &written));

    TestWrite("/sim/config", "fail_fsync=/out\nfail_start=raspi*\n");
    EXPECT_FALSE(ZelSyncPath(TestRoot() + "/out"));
    // The pattern raspi* is matched against the program's own name, so a folder in front of it
    // makes no difference.
    EXPECT_TRUE(ZelStartFails("raspistill"));
    EXPECT_TRUE(ZelStartFails("/usr/bin/raspistill"));
    EXPECT_FALSE(ZelStartFails("mjpg_streamer"));
    // Writing the config anew drops the two faults before it. The path given is the destination of
    // the move, not its source.
    TestWrite("/sim/config", "fail_rename=/out/c.bin EIO\n");
    TestWrite("/out/from", "x");
    EXPECT_EQ(ZelRenameNoReplace(TestRoot() + "/out/from", TestRoot() + "/out/c.bin"), -1);
    EXPECT_EQ(errno, EIO);
    TestRemove("/sim/config");
    EXPECT_TRUE(ZelSyncPath(TestRoot() + "/out"));
    EXPECT_FALSE(ZelStartFails("raspistill"));
}

TEST(FaultSeam, MovesNeverReplaceAFile) {
    const std::string dir = TestRoot() + "/move";
    TestWrite("/move/old.TIF", "old");
    TestWrite("/move/old_1.TIF", "old one");
    TestWrite("/move/.new.part", "new");
    EXPECT_EQ(ZelRenameNoReplace(dir + "/.new.part", dir + "/old.TIF"), -1);
    EXPECT_EQ(errno, EEXIST);
    std::string named;
    // The refused move left .new.part where it was, so the same source can be published now.
    // old.TIF and old_1.TIF are taken, which makes _2 the first free number.
    EXPECT_EQ(ZelPublishFile(dir + "/.new.part", dir + "/old.TIF", &named), 0);
    EXPECT_EQ(named, dir + "/old_2.TIF");
    EXPECT_EQ(TestRead("/move/old.TIF"), "old");
    EXPECT_EQ(TestRead("/move/old_1.TIF"), "old one");
    EXPECT_EQ(TestRead("/move/old_2.TIF"), "new");
    EXPECT_EQ(ZelPartPath("/a/b/QVX00001.TIF"), "/a/b/.QVX00001.TIF.part");
    EXPECT_TRUE(ZelIsPartName(".QVX00001.TIF.part"));
    EXPECT_FALSE(ZelIsPartName("QVX00001.TIF"));
    // The folder has a dot too: the number goes before the extension of the file name, not at the
    // first dot of the path.
    EXPECT_EQ(ZelNameBeside("/a.b/QVA00002.JPG", 3), "/a.b/QVA00002_3.JPG");
}

// The sandbox's bin holds the simulated raspistill, told to stay on its TERM (only SIGKILL ends it).
void stubbornProgram() {
    std::string bin = TestRoot() + "/bin";
    mkdir(bin.c_str(), 0755);
    // symlink fails when the name exists, so a link from an earlier run has to go first.
    unlink((bin + "/raspistill").c_str());
    ASSERT_EQ(symlink((std::string(ZEL_BIN_DIR) + "/zelsim").c_str(), (bin + "/raspistill").c_str()), 0);
    TestWrite("/sim/config", "raspistill_ignores_term=1\n");
}

struct RunArgs {
    std::atomic<bool> wanted{true};
    // Stays -2 until the command has returned, which lets the test tell a running program from an
    // ended one.
    std::atomic<int> status{-2};
};

void* runStubborn(void* arg) {
    RunArgs* a = static_cast<RunArgs*>(arg);
    ZelCommand cmd;
    cmd.argv = {"raspistill", "-s", "-t", "0", "-o", TestRoot() + "/stubborn.jpg"};
    a->status = RunCommandWhile(cmd, [a] { return a->wanted.load() ? TRUE : FALSE; }, 300);
    // The status is stored before this loop, so the test can read it while the thread lives on.
    // The loop ends when the sleep reports a stop, which lets ZelThreadStop join the thread.
    while (!ZelSleepUs(10000)) {
    }
    return nullptr;
}

TEST(ProgramEnd, AProgramThatIgnoresItsTermIsKilledAfterTheGrace) {
    stubbornProgram();
    // First pass: the callback turns false and the command ends by itself. Second pass: the thread
    // is stopped while the command runs. The thread holds a pointer to `args`, so it must be
    // joined before the pass ends.
    for (bool byStop : {false, true}) {
        RunArgs args;
        pthread_t t;
        ASSERT_EQ(ZelThreadCreate(&t, runStubborn, &args), 0);
        // Its TERM is sent only once it waits for its signals (a loaded machine starts it late).
        for (int i = 0; i < 2000 && !SandboxProgramWaits(TestRoot(), "raspistill"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(args.status.load(), -2) << "still running";
        auto start = std::chrono::steady_clock::now();
        if (byStop) {
            EXPECT_TRUE(ZelThreadStop(t, 20000));
        } else {
            args.wanted = false;
            for (int i = 0; i < 2000 && args.status.load() == -2; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(ZelThreadStop(t, 20000));
        }
        // 128 + 9 = 137; a program that had obeyed its TERM would not show SIGKILL here.
        EXPECT_EQ(args.status.load(), 128 + SIGKILL) << (byStop ? "stop" : "not wanted");
        // The bound of 15 s lies below the 20 s waits above, so a wait that merely ran out fails
        // here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    }
    TestRemove("/sim/config");
}

void* deafThread(void* arg) {
    std::atomic<bool>* release = static_cast<std::atomic<bool>*>(arg);
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return nullptr;
}

TEST(ProgramEnd, AThreadStopWaitsOnlyUpToItsBound) {
    std::atomic<bool> release{false};
    pthread_t t;
    ASSERT_EQ(ZelThreadCreate(&t, deafThread, &release), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ZelThreadStop(t, 100)); // never sleeps through the host layer
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The thread reads this local flag, so it must be released and joined before the test returns.
    release = true;
    EXPECT_TRUE(ZelThreadStop(t, 10000)); // asked again, it is joined
}

} // namespace
