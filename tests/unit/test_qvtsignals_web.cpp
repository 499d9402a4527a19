// Web requests carried out by the console thread's poll: what each letter posts to the main
// thread, what it changes in place, the image list reply for any file name, and the erase.
#include "qvtimagelist.h"
#include "qvtsignals.h"
#include "testroot.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/shm.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

enum { WEB_IN = 0, WEB_OUT = 1, IMAGE_OUT = 2, CRON_IN = 3 };

char* segment(int which) {
    static char* attached[6] = {};
    if (!attached[which]) {
        key_t base = (key_t)strtol(getenv("ZEL_SHM_KEY"), nullptr, 0);
        attached[which] = static_cast<char*>(shmat(shmget(base + which, 0, 0), nullptr, 0));
    }
    return attached[which];
}

class WebRequests : public ::testing::Test {
  protected:
    void SetUp() override {
        TestRoot();
        ASSERT_TRUE(InitSharedMemory());
        initFifos();
        autoStart = FALSE;
        nextTrigger = 0;
        QVTSettings* s = QVTCamGetSettings();
        s->m_captureMode = CAP_OFF;
        s->m_fixedExposure = 0;
        s->m_language = 0;
    }
    // Writes a request as a page does, lets the console thread's poll handle it, and returns
    // what it posted to the main thread.
    static std::string request(const std::string& text, int slot = WEB_IN) {
        char* in = segment(slot);
        memset(in, 0, 1024);
        memcpy(in + 1, text.c_str(), text.size());
        in[0] = '#';
        checkSharedMemory();
        EXPECT_EQ(in[0], '@') << text << ": acknowledged";
        return FifoInIsEmpty() ? "" : readFifoInKey();
    }
    static void images(std::initializer_list<const char*> names) {
        TestResetFolder(RAWFILES);
        for (const char* n : names)
            TestWrite(std::string(RAWFILES) + "/" + n, n);
        ASSERT_TRUE(QVTListInit());
    }
    static std::string imageOut(size_t n) { return std::string(segment(IMAGE_OUT), n); }
};

TEST_F(WebRequests, LettersPostTheirMessagesOrChangeSettings) {
    const struct {
        const char* request;
        const char* posted;
    } cases[] = {
        {"B3", "B3"}, {"P1 0", "P1 0"}, {"Z2 1", "Z2 1"}, {"E", "E"}, {"F", "F"}, {"V", "V"},
        {"v", "v"},   {"q", "q"},       {"T", "T"},       {"U", "T"}, {"K", ""},  {"X4000", ""},
        {"M", ""},    {"M7", ""},       {"x", ""},        {"x1", ""},
    };
    images({});
    for (const auto& c : cases)
        EXPECT_EQ(request(c.request), c.posted) << c.request;
    EXPECT_EQ(QVTCamGetSettings()->m_fixedExposure, 4000);
    // A scheduled job's request is carried out the same way.
    EXPECT_EQ(request("U", CRON_IN), "T");
}

TEST_F(WebRequests, TimedCaptureStoppedByTakeAndByLiveView) {
    QVTCamGetSettings()->m_captureMode = CAP_AUTO;
    QVTCamGetSettings()->m_captureDelay = 30000;
    EXPECT_EQ(request("T"), "T");
    EXPECT_TRUE(autoStart);
    EXPECT_EQ(request("T"), "") << "stops the series, no picture";
    EXPECT_FALSE(autoStart);
    EXPECT_EQ(nextTrigger, 0u);
    EXPECT_EQ(request("T"), "T") << "starts it again";
    EXPECT_EQ(request("V"), "V");
    EXPECT_FALSE(autoStart);
}

TEST_F(WebRequests, ImageListForAnyNames) {
    images({});
    memset(segment(IMAGE_OUT), 'x', 64);
    request("I");
    EXPECT_EQ(imageOut(12), std::string("$EMPTY\n\0\0\0xx", 12));
    QVTCamGetSettings()->m_language = 2;
    memset(segment(IMAGE_OUT), 'x', 64);
    request("I");
    EXPECT_EQ(imageOut(12), std::string("$LEER\n\0\0\0xxx", 12));
    QVTCamGetSettings()->m_language = 0;

    images({"QVR00003.JPG", "QVR00002.JPG", "QVA00004.JPG"});
    memset(segment(IMAGE_OUT), 'x', 64);
    request("I");
    EXPECT_EQ(imageOut(44), std::string("$QVA00004.JPG\nQVR00002.JPG\nQVR00003.JPG\n\0\0xx", 44));

    // Names of other lengths still make one whole list.
    images({"A.JPG", "QVR00002.JPG", "LONGER_NAME_1.TIF"});
    memset(segment(IMAGE_OUT), 'x', 64);
    request("I");
    EXPECT_EQ(imageOut(40), std::string("$A.JPG\nLONGER_NAME_1.TIF\nQVR00002.JPG\n\0\0x", 40));

    // A line break in a name would make two entries and shift every number after it.
    images({"QVA13\nQVA14.JPG", "QVA00015.JPG", "QVA00012 (1).JPG"});
    memset(segment(IMAGE_OUT), 'x', 64);
    request("I");
    EXPECT_EQ(imageOut(46),
              std::string("$QVA00012 (1).JPG\nQVA00015.JPG\nQVA13?QVA14.JPG\n\0\0x", 46));
}

// A request whose page stopped waiting, or one that waited before the camera started, is not
// carried out when it only changes something; reading ones are served.
TEST_F(WebRequests, RequestsNobodyWaitsForAreDroppedUnlessTheyOnlyRead) {
    images({"QVR00002.JPG"});
    const std::string late = "DL" + std::to_string(ZelMonotonicMs() - 1);
    const std::string inTime = "DL" + std::to_string(ZelMonotonicMs() + 60000);
    const struct {
        const char* letter;
        std::string deadline;
        bool leftOver;
        const char* posted;
        char state;
    } cases[] = {
        {"E", late, false, "", '!'},     {"T", late, false, "", '!'},
        {"E", inTime, false, "E", '@'},  {"E", "", true, "", '!'},
        {"d1", "", true, "", '!'},       {"G", "", true, "", '@'},
        {"I", "", true, "", '@'},        {"E", "", false, "E", '@'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.letter) + " " + c.deadline + (c.leftOver ? " left over" : ""));
        char* in = segment(WEB_IN);
        memset(in, 0, 1024);
        strcpy(in + 1, c.letter);
        memcpy(in + SHM_DEADLINE_AT, c.deadline.c_str(), c.deadline.size());
        in[0] = '#';
        if (c.leftOver) { // as the camera finds it when it starts
            ResetSharedMemoryForTest();
            ASSERT_TRUE(InitSharedMemory());
        }
        checkSharedMemory();
        EXPECT_EQ(in[0], c.state);
        EXPECT_EQ(std::string(FifoInIsEmpty() ? "" : readFifoInKey()), c.posted);
    }
    EXPECT_EQ(TheRoot.FileTotalCount, 1);
}

// Once a second the poll says that the camera program answers, with what the pages show when
// a request of theirs may still be carried out.
TEST_F(WebRequests, PollPublishesAHeartbeat) {
    images({"QVR00002.JPG", "QVR00003.JPG"});
    char name[64];
    snprintf(name, sizeof(name), "/run/lock/zelcam-camera-%x.beat", (unsigned)WebLinkKey());
    std::string beat;
    for (int i = 0; i < 300 && beat.find("pictures 2\n") == std::string::npos; ++i) {
        checkSharedMemory();
        beat = TestRead(name);
        usleep(10000);
    }
    EXPECT_EQ(beat.rfind("pid " + std::to_string(getpid()) + "\nbeat ", 0), 0u) << beat;
    EXPECT_NE(beat.find("\npictures 2\nseries 0\n"), std::string::npos) << beat;
}

// With the picture's name after the number, the picture at the number goes only while it
// still has that name.
TEST_F(WebRequests, DeleteByPositionAndName) {
    const std::string dir = std::string(RAWFILES) + "/";
    const struct {
        const char* request;
        const char* gone; // nullptr: nothing deleted
    } cases[] = {
        {"d2 QVR00004.JPG", nullptr}, {"d2 QVR00003", nullptr},
        {"d9 QVR00003.JPG", nullptr}, {"d4", nullptr},
        {"d70000", nullptr},          {"d3", "QVR00004.JPG"},
        {"d1 QVR00003.JPG", nullptr}, {"d2 QVR00003.JPG", "QVR00003.JPG"},
        {"d0", "QVR00002.JPG"},       {"d-5", nullptr},
    };
    images({"QVR00002.JPG", "QVR00003.JPG", "QVR00004.JPG"});
    TestWrite(std::string(INDEX_FOLDER) + "/QVX00004.TIF", "index");
    int count = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        request(c.request);
        if (c.gone) {
            --count;
            EXPECT_FALSE(TestExists(dir + c.gone));
        }
        EXPECT_EQ(TheRoot.FileTotalCount, count);
    }
    EXPECT_FALSE(TestExists(std::string(INDEX_FOLDER) + "/QVX00004.TIF")) << "with its index file";
}

TEST_F(WebRequests, StatusReportGivesTheDiskSizeFromItsTotalBlocks) {
    images({"QVR00002.JPG"});
    auto realStat = DiskStatFunction;
    DiskStatFunction = [](const char*, struct statvfs* fs) {
        memset(fs, 0, sizeof(*fs));
        fs->f_blocks = 7700000; // a 32 GB card, a quarter of it free
        fs->f_bfree = 1900000;
        fs->f_bavail = 1800000;
        fs->f_bsize = fs->f_frsize = 4096;
        return 0;
    };
    CameraState state = CamState;
    CamState = IDLE_WITH_FAT;
    request("G");
    CamState = state;
    DiskStatFunction = realStat;
    std::string report(segment(WEB_OUT), 400);
    // (7700000 / 1024) * 4096 KiB, in MiB
    EXPECT_NE(report.find(" Disk Size:30076M "), std::string::npos) << report;
}

TEST_F(WebRequests, EraseRemovesPicturesAndIndexFilesOnly) {
    images({"QVR00002.JPG", "QVA00003.JPG"});
    TestWrite(std::string(RAWFILES) + "/notes.txt", "kept");
    for (const char* f : {"QVX00002.TIF", "QVX00003.TIF", "QVX99999.TIF", "README"})
        TestWrite(std::string(INDEX_FOLDER) + "/" + f, f);
    EXPECT_EQ(request("E"), "E");
    ClearAll(); // what the main thread does with it
    EXPECT_EQ(TheRoot.FileTotalCount, 0);
    EXPECT_FALSE(TestExists(std::string(RAWFILES) + "/QVR00002.JPG"));
    EXPECT_FALSE(TestExists(std::string(RAWFILES) + "/QVA00003.JPG"));
    EXPECT_FALSE(TestExists(std::string(INDEX_FOLDER) + "/QVX99999.TIF"));
    EXPECT_TRUE(TestExists(std::string(RAWFILES) + "/notes.txt"));
    EXPECT_TRUE(TestExists(std::string(INDEX_FOLDER) + "/README"));
}

} // namespace
