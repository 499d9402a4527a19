// Tests of the data-disk utilities: mount test, room for captures, free blocks, disk threads
// and the clock (inside a private root, so the machine's clock is never touched).
#include "nmeaparser.h"
#include "qvtdebug.h"
#include "qvtimagelist.h"
#include "testroot.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- mount test

TEST(DiskIsMounted, ReadsTheMountTable) {
    TestRoot();
    const std::string longOptions(600, 'o');
    const struct {
        std::string table;
        const char* device;
        bool mounted;
    } cases[] = {
        {"/dev/mmcblk0p3 /home/mirovane/RORERE ext4 rw 0 0\n", "/dev/mmcblk0p3", true},
        {"/dev/mmcblk0p3 /a ext4 rw 0 0\n/dev/mmcblk0p3 /b ext4 rw 0 0\n", "/dev/mmcblk0p3", true},
        {"/dev/mmcblk0p8 /home/mirovane/RORERE ext4 rw 0 0\n", "/dev/mmcblk0p3", false},
        {"/dev/mmcblk0p30 /x ext4 rw 0 0\n", "/dev/mmcblk0p3", false},
        {"/dev/root / ext4 rw 0 0\n", "/dev/mmcblk0p3", false},
        {"", "/dev/mmcblk0p3", false},
        // The end of a long line is no entry of its own.
        {"tmpfs /t tmpfs " + longOptions.substr(0, 496) + " /dev/mmcblk0p3 x\n", "/dev/mmcblk0p3",
         false},
        {"tmpfs /t tmpfs " + longOptions + "\n/dev/mmcblk0p8 /r ext4 rw 0 0\n", "/dev/mmcblk0p8",
         true},
    };
    for (const auto& c : cases) {
        TestWrite(MOUNTS_FILE, c.table);
        EXPECT_EQ(diskIsMounted(c.device), c.mounted ? TRUE : FALSE) << c.table;
    }
    unlink((TestRoot() + MOUNTS_FILE).c_str());
    EXPECT_FALSE(diskIsMounted("/dev/mmcblk0p3")); // no table at all
}

// ---------------------------------------------------------------- room for captures

struct FakeDisk {
    static int result;
    static unsigned long bavail, frsize, bsize;
    static std::string path;
    static int stat(const char* p, struct statvfs* f) {
        path = p;
        if (result != 0) return result;
        *f = {};
        f->f_bavail = bavail;
        f->f_frsize = frsize;
        f->f_bsize = bsize;
        return 0;
    }
};
int FakeDisk::result = 0;
unsigned long FakeDisk::bavail = 0, FakeDisk::frsize = 0, FakeDisk::bsize = 0;
std::string FakeDisk::path;

class Space : public ::testing::Test {
  protected:
    void SetUp() override {
        TestRoot();
        saved = DiskStatFunction;
        DiskStatFunction = FakeDisk::stat;
        FakeDisk::result = 0;
        FakeDisk::bavail = 1000000;
        FakeDisk::frsize = FakeDisk::bsize = 4096;
        TheRoot.PicRoomLeft = -1;
    }
    void TearDown() override { DiskStatFunction = saved; }
    static void set(S16 align, S16 noRaw, S16 res) {
        QVTSettings* s = QVTCamGetSettings();
        s->m_alignPlanes = align;
        s->m_disableRawData = noRaw;
        s->m_resFactor = res;
    }
    int (*saved)(const char*, struct statvfs*) = nullptr;
};

TEST_F(Space, WorkedExampleFullResolutionNoProcessing) {
    set(0, 0, 0);
    ASSERT_EQ(GetIndexTiffSize(), 0); // no index files without processing
    calculatePicSpace();
    // 10338464 / 4096 = 2524 blocks per capture; 900 000 usable blocks.
    EXPECT_FLOAT_EQ(TheRoot.PicRoomLeft, (float)(900000.0 / 2524));
    EXPECT_NEAR(TheRoot.PicRoomLeft, 356.6, 0.05);
    EXPECT_EQ(FakeDisk::path, TestRoot() + QVTDISK);
}

TEST_F(Space, PerCaptureSizeFollowsTheSettings) {
    const struct {
        S16 align, noRaw, res;
        long long bytes;
    } cases[] = {
        {1, 1, 0, 104096},   // processing on, raw not kept
        {1, 1, 1, 104096},   // ... whatever the resolution
        {1, 0, 0, 10338464}, // processing on, raw kept
        {0, 1, 0, 10338464}, // raw "not kept" means nothing without processing
        {0, 0, 1, 2696864},  // half resolution
    };
    for (const auto& c : cases) {
        set(c.align, c.noRaw, c.res);
        long long blocks = (c.bytes + GetIndexTiffSize()) / 4096;
        calculatePicSpace();
        EXPECT_FLOAT_EQ(TheRoot.PicRoomLeft, (float)(900000.0 / (double)blocks)) << c.bytes;
    }
}

TEST_F(Space, FailuresAndOddFigures) {
    set(0, 0, 0);
    FakeDisk::result = -1;
    TheRoot.PicRoomLeft = 42.5f;
    DebugLevel = 3;
    testing::internal::CaptureStderr();
    calculatePicSpace();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\rError getting FAT stat!\n");
    EXPECT_EQ(TheRoot.PicRoomLeft, 42.5f); // the old estimate stays
    EXPECT_EQ(SysGetFreeDiskSpace(), 0u);

    FakeDisk::result = 0;
    FakeDisk::frsize = FakeDisk::bsize = 1 << 24; // larger than a capture
    calculatePicSpace();
    EXPECT_EQ(TheRoot.PicRoomLeft, 0.0f);
    FakeDisk::frsize = FakeDisk::bsize = 0;
    calculatePicSpace();
    EXPECT_EQ(TheRoot.PicRoomLeft, 0.0f);
    FakeDisk::frsize = 0; // figures in f_bsize only
    FakeDisk::bsize = 4096;
    calculatePicSpace();
    EXPECT_NEAR(TheRoot.PicRoomLeft, 356.6, 0.05);
}

TEST_F(Space, FreeBlocksOfTheImageFolder) {
    FakeDisk::bavail = 123456;
    EXPECT_EQ(SysGetFreeDiskSpace(), 123456u);
    EXPECT_EQ(FakeDisk::path, TestRoot() + RAWFILES);
    DiskStatFunction = saved; // the real query on the real folder
    EXPECT_GT(SysGetFreeDiskSpace(), 0u);
}

// ---------------------------------------------------------------- disk threads

int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The count once it has reached `want`, or after 5 s: a joined thread can stay listed a moment
// longer (under qemu-user its host thread ends after the join has returned).
int threadCountSettled(int want) {
    for (int i = 0; i < 500 && threadCount() != want; ++i)
        usleep(10000);
    return threadCount();
}

TEST(DiskThreads, FormatRestartKeepsOnePollingThread) {
    TestRoot();
    TestWrite(MOUNTS_FILE, "/dev/mmcblk0p3 /home/mirovane/RORERE ext4 rw 0 0\n");
    // Loaded first, as start-up does: the console thread's reload then keeps what is set here.
    GetSettings(QVTCamGetSettings());
    QVTCamGetSettings()->m_alignPlanes = 1;
    const int base = threadCount();

    startDiskThreads(); // console, polling, background (no GPS port)
    EXPECT_EQ(threadCountSettled(base + 3), base + 3);
    EXPECT_EQ(iret1, 0);
    EXPECT_EQ(iret3, 0);
    EXPECT_EQ(iret4, 0);
    EXPECT_NE(iret2, 0);
    startDiskThreads(); // nothing runs twice
    EXPECT_EQ(threadCountSettled(base + 3), base + 3);

    endDiskThreads(FALSE); // as a format does: polling stays
    EXPECT_EQ(threadCountSettled(base + 1), base + 1);
    EXPECT_NE(iret1, 0);
    EXPECT_NE(iret3, 0);
    EXPECT_EQ(iret4, 0);
    startDiskThreads();
    EXPECT_EQ(threadCountSettled(base + 3), base + 3);

    TestWrite(MOUNTS_FILE, "/dev/mmcblk0p8 /home/mirovane/RORERE ext4 rw 0 0\n");
    endDiskThreads(TRUE); // no data disk: every thread is left running
    EXPECT_EQ(threadCountSettled(base + 3), base + 3);

    TestWrite(MOUNTS_FILE, "/dev/mmcblk0p3 /home/mirovane/RORERE ext4 rw 0 0\n");
    endDiskThreads(TRUE);
    EXPECT_EQ(threadCountSettled(base), base);
    EXPECT_NE(iret4, 0);
}

// ---------------------------------------------------------------- clock

TEST(SysClock, SetsTheClockWithoutABatteryClock) {
    TestRoot(); // the clock set below is the sandbox's offset, never the machine's
    ASSERT_TRUE(ZelInSandbox());
    DebugLevel = 3;
    const unsigned int ticks = 1500000000; // Fri Jul 14 02:40:00 2017 UTC
    testing::internal::CaptureStderr();
    SetSysClock(ticks);
    std::string err = testing::internal::GetCapturedStderr();
    time_t t = ticks;
    std::string expect =
        "\rSetting clock to 1500000000 ticks " + std::string(ctime(&t)) + " time\n";
    EXPECT_EQ(err, expect);
    EXPECT_GE(ZelTime(), (time_t)ticks);
    EXPECT_LE(ZelTime(), (time_t)ticks + 5);
    EXPECT_FALSE(TestRead("/sim/clockoffset").empty());
}

TEST(SysClock, SettingTheClockLeavesTheTimeSinceStartAlone) {
    TestRoot();
    ASSERT_TRUE(ZelInSandbox());
    DebugLevel = 0;
    gAppStartMS = ZelMonotonicMs() - 5000;
    const uint64_t start = gAppStartMS.load();
    for (unsigned int ticks : {1500000000u, 1400000000u, 1900000000u}) {
        SetSysClock(ticks);
        EXPECT_EQ(gAppStartMS.load(), start);
        EXPECT_LE(std::llabs((long long)ZelTime() - ticks), 5);
    }
}

TEST(GpsClock, TheFixTimeOfAValidRmcWithADate) {
    const struct {
        char status;
        long date;
        float time;
        bool valid;
        uint64_t ms;
    } cases[] = {
        {'A', 161226, 120000.0f, true, 1797422400000ull},
        {'A', 161226, 120000.25f, true, 1797422400250ull},
        {'A', 10100, 0.0f, true, 946684800000ull},           // 1 January 2000
        {'A', 290224, 235959.5f, true, 1709251199500ull},    // a leap day's last second
        {'A', 311279, 235959.0f, true, 3471292799000ull},    // the last year taken
        {'V', 161226, 120000.0f, false, 0},                  // no fix
        {'A', 0, 120000.0f, false, 0},                       // no date
        {'A', 161326, 120000.0f, false, 0},                  // month 13
        {'A', 1226, 120000.0f, false, 0},                    // day 0
        {'A', 60180, 120000.0f, false, 0},                   // 1980: a receiver's first date
        {'A', 161226, 246000.0f, false, 0},                  // hour 24
        {'A', 161226, 126000.0f, false, 0},                  // minute 60
        {'A', 161226, -1.0f, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.date) + " " + std::to_string(c.time) + " " + c.status);
        GPSValues gps;
        gps.gps_rmc_status = c.status;
        gps.gps_rmc_date = c.date;
        gps.gps_utc_time = c.time;
        uint64_t ms = 0;
        EXPECT_EQ(GpsFixTimeMs(&gps, &ms), c.valid ? TRUE : FALSE);
        if (c.valid) {
            EXPECT_EQ(ms, c.ms);
        }
    }
}

TEST(GpsClock, SetOnlyWhenMoreThanASecondOffAndSaidInTheLog) {
    TestRoot(); // the sandbox's clock, never the machine's
    ASSERT_TRUE(ZelInSandbox());
    DebugLevel = 0;
    QVTCamGetSettings()->m_logEvents = 1;
    const std::string log = "/home/mirovane/RORERE/CURRENT.LOG";
    TestWrite(log, "");
    const unsigned int ticks = 1797422400; // 2026-12-16 12:00:00 UTC
    SetSysClock(ticks);
    const uint64_t now = GetMSTime();
    EXPECT_FALSE(SetClockFromGps(now + 900));
    EXPECT_FALSE(SetClockFromGps(now - 900));
    EXPECT_EQ(TestRead(log), "");
    EXPECT_TRUE(SetClockFromGps((ticks - 86400 + 30) * 1000ull + 250));
    EXPECT_LE(std::llabs((long long)ZelTime() - (ticks - 86400 + 30)), 5);
    EXPECT_NE(TestRead(log).find(" Clock set from GPS: 2026-12-15 12:00:30 UTC\n"),
              std::string::npos)
        << TestRead(log);
    EXPECT_FALSE(SetClockFromGps(GetMSTime() + 500)) << "once set, the next fix agrees";
    const std::string text = TestRead(log);
    EXPECT_EQ(text.find("Clock set from GPS"), text.rfind("Clock set from GPS")) << "one line";
}

} // namespace
