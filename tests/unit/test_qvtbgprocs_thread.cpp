// Background processing: which capture is next, what becomes of it, and how the thread stops.
#include "testroot.h"

#include "qvtbgprocs.h"
#include "qvtimagelist.h"
#include "qvtindexproc.h"
#include "qvtprocs.h"
#include "simcapture.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kImages = "/home/mirovane/RORERE/ZELJPGS/";
const std::string kRamDisk = "/home/mirovane/QVTRDISK/";
const std::string kExtractions = "/home/mirovane/RORERE/EXTRACTIONS/";

// A capture as the camera stores it: JPEG, raw block, then the 1024-byte metadata block.
std::string captureBytes(bool half) {
    SimCaptureOptions o;
    o.halfSize = half;
    o.seed = 3;
    std::vector<uint8_t> bytes = MakeSimCapture(o);
    std::string block = ">TIME:1797408298.ILS:000000 000000 000000 000000.TEMP:000072."
                        "EXPOSURE:00008000 Ticks.SERIAL:260001 EOT\n";
    block.resize(1024, '\0');
    return std::string(bytes.begin(), bytes.end()) + block;
}

const std::string& halfCapture() {
    static const std::string c = captureBytes(true);
    return c;
}

bool waitFor(const std::function<bool()>& pred, int ms = 30000) {
    for (int waited = 0; !pred(); waited += 5) {
        if (waited >= ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class BackgroundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestRoot();
        SetProcYields(FALSE);
        QVTListDelete(FALSE);
        TestResetFolder(kImages);
        TestResetFolder(kExtractions);
        TestResetFolder(kRamDisk);
        ResetBgProcsForTest();
        QVTSettings* s = QVTCamGetSettings();
        s->m_alignPlanes = 1;
        s->m_disableRawData = 0;
        s->m_resFactor = 0;
        for (auto& r : IndexArray)
            snprintf(r.indexID, sizeof(r.indexID), "OFF");
        snprintf(IndexArray[0].indexID, sizeof(IndexArray[0].indexID), "NDVI");
        CamState = IDLE_WITH_FAT;
        CapFileBusy = 0;
    }
    void TearDown() override {
        if (running) ZelThreadStop(thread);
        QVTListDelete(FALSE);
    }
    void listCaptures(const std::vector<std::string>& names) {
        for (const auto& n : names)
            TestWrite(kImages + n, halfCapture());
        QVTListInit();
        TheRoot.PicRoomLeft = 100;
    }
    void start() {
        ASSERT_EQ(ZelThreadCreate(&thread, BackgroundProcs, nullptr), 0);
        running = true;
    }
    void stop() {
        ZelThreadStop(thread);
        running = false;
    }
    pthread_t thread{};
    bool running = false;
};

TEST_F(BackgroundTest, NextCaptureIsTheFirstUnprocessedOneAndABusyNodeEndsTheWalk) {
    listCaptures({"QVA00002.JPG", "QVR00003.JPG", "QVR00004.JPG"});
    QVTImageNode* first = QVTListGetNodeByIndex(1);
    QVTListSetBusy(first, TRUE);
    EXPECT_EQ(getNextRawNode(), nullptr) << "a busy node ends the walk";
    QVTListSetBusy(first, FALSE);
    QVTImageNode* next = getNextRawNode();
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(next->fileName, "QVR00003.JPG");
    EXPECT_TRUE(next->isBusy) << "found and marked in one step";
    EXPECT_EQ(getNextRawNode(), nullptr);
    QVTListSetBusy(next, FALSE);
}

TEST_F(BackgroundTest, CaptureBecomesProcessedWithItsExtractionFile) {
    listCaptures({"QVR00002.JPG"});
    start();
    ASSERT_TRUE(waitFor([] { return TestExists(kImages + "QVA00002.JPG"); }));
    ASSERT_TRUE(waitFor([] { return std::string(GetBgStatus()) == "Nothing To Do."; }));
    stop();
    EXPECT_FALSE(TestExists(kImages + "QVR00002.JPG"));
    EXPECT_STREQ(QVTListGetNodeByIndex(1)->fileName, "QVA00002.JPG");
    EXPECT_FALSE(QVTListGetNodeByIndex(1)->isBusy);
    std::string tif = TestRead(kExtractions + "QVX00002.TIF");
    ASSERT_GT(tif.size(), 1640u * 1232u);
    EXPECT_EQ(tif.substr(0, 4), std::string("II*\0", 4));
}

TEST_F(BackgroundTest, WithoutRecipesOrRoomTheCaptureWaits) {
    listCaptures({"QVR00002.JPG"});
    for (auto& r : IndexArray)
        snprintf(r.indexID, sizeof(r.indexID), "OFF");
    start();
    ASSERT_TRUE(waitFor([] { return std::string(GetBgStatus()) == "Nothing To Do."; }));
    EXPECT_TRUE(TestExists(kImages + "QVR00002.JPG"));
    EXPECT_FALSE(TestExists(kExtractions + "QVX00002.TIF"));

    TheRoot.PicRoomLeft = 0;
    ASSERT_TRUE(waitFor([] { return std::string(GetBgStatus()) == "Out of Disk Space!"; }))
        << GetBgStatus();
    stop();
    EXPECT_TRUE(TestExists(kImages + "QVR00002.JPG"));
    EXPECT_FALSE(QVTListGetNodeByIndex(1)->isBusy) << "a waiting capture is not left busy";
}

TEST_F(BackgroundTest, CollapseFactorsGiveTheSmallMosaics) {
    TestWrite(kImages + "QVR00002.JPG", captureBytes(false));
    struct {
        S16 align;
        U16 w, h;
    } cases[] = {{4, 410, 308}, {5, 204, 154}};
    for (const auto& c : cases) {
        QVTCamGetSettings()->m_alignPlanes = c.align;
        char name[] = "QVR00002.JPG";
        ASSERT_EQ(generateRGBBuffers(name), 0);
        EXPECT_EQ(theGeometry.width, c.w) << "align " << c.align;
        EXPECT_EQ(theGeometry.height, c.h) << "align " << c.align;
    }
}

// Golden output: whole extraction files of a simulated capture, hashed. Recorded once on x86-64;
// the ARM builds (make cross-check) must give the same bytes, so any float that rounds another
// way on the camera's board, or any layout that depends on the compiler, shows here.
uint64_t FileHash(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Where the master block keeps the extraction's local date and time, the one thing that changes.
constexpr size_t kExtractionDate = 932;

TEST_F(BackgroundTest, GoldenExtractionFiles) {
    std::string capture = halfCapture();
    const std::string block = ">TIME:1797408298.ILS:000380 000520 000430 000300.TEMP:000072."
                              "EXPOSURE:00008000 Ticks.SERIAL:260001 EOT\n";
    capture.replace(capture.size() - 1024, block.size(), block);
    TestWrite(kImages + "QVR00002.JPG", capture);
    QVTListInit();
    ChrPal ramp = DefaultPalette;
    for (int i = 0; i < 17; ++i)
        ramp.intPalette[i] = (S32)(0x0F0000 * i + 0x000F00 * (16 - i) + 0x0000F0 * (i % 2));
    ramp.intPalette[17] = 230;
    ramp.intPalette[18] = 40;
    const int cal[6] = {400, 500, 450, 600, 620, 640};
    std::copy(cal, cal + 6, TheCPF + 17);
    CameraBandData[0] = {40, -30, 35.0f, 2.5f, "800-10", 0, 0, 0, 0, 0};

    struct Case {
        const char* what;
        S16 alignPlanes;
        BOOL reflectance;
        S16 savi;
        std::vector<std::pair<const char*, ChrPal*>> recipes;
        uint64_t hash;
    } cases[] = {
        {"full size, grey and palette pages, reflectance",
         1,
         1,
         5,
         {{"NDVI-M", nullptr},
          {"NDVI", &ramp},
          {"IPVI", nullptr},
          {"SAVI-M", nullptr},
          {"RGB", nullptr}},
         0xb6b004c542a0797a},
        {"factor 4 at load",
         3,
         2,
         3,
         {{"SAVI", nullptr}, {"IPVI-M", nullptr}, {"RGB", nullptr}},
         0x5badc5ccd7c3631c},
        {"collapsed", 5, 0, 0, {{"NDVI", nullptr}, {"SAVI", &ramp}}, 0x9cfb58124103fd23},
    };
    for (const Case& c : cases) {
        QVTSettings* s = QVTCamGetSettings();
        s->m_alignPlanes = c.alignPlanes;
        s->m_reflectanceCalc = c.reflectance;
        s->m_saviLValue = c.savi;
        for (int i = 0; i < MAX_INDEX_PROCS; ++i) {
            const bool set = (size_t)i < c.recipes.size();
            snprintf(IndexArray[i].indexID, MAX_IDX_ID, "%s",
                     set ? c.recipes[(size_t)i].first : "OFF");
            IndexArray[i].palData = set ? c.recipes[(size_t)i].second : nullptr;
        }
        TestRemove(kExtractions + "QVX00002.TIF");
        char name[] = "QVR00002.JPG";
        ASSERT_GE(generateRGBBuffers(name), 0) << c.what;
        ExtractIndexImages(QVTListGetNodeByIndex(1), &theGeometry);
        std::string file = TestRead(kExtractions + "QVX00002.TIF");
        ASSERT_GT(file.size(), kExtractionDate + 20) << c.what;
        file.replace(kExtractionDate, 19, 19, '#');
        const uint64_t h = FileHash(file);
        EXPECT_EQ(h, c.hash) << c.what << ": 0x" << std::hex << h;
    }
}

TEST_F(BackgroundTest, CorruptCaptureIsReportedOnceAndNotPickedAgain) {
    TestWrite(kImages + "QVR00002.JPG", std::string(5000, 'x'));
    TestWrite(kImages + "QVR00003.JPG", halfCapture());
    QVTListInit();
    TheRoot.PicRoomLeft = 100;
    testing::internal::CaptureStderr();
    start();
    bool done = waitFor([] { return TestExists(kImages + "QVA00003.JPG"); });
    // Some more idle passes, in which the failed capture must not come back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << err;
    size_t first = err.find("QVR00002.JPG is a corrupt file.");
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("QVR00002.JPG is a corrupt file.", first + 1), std::string::npos);
    EXPECT_TRUE(TestExists(kImages + "QVR00002.JPG"));
    QVTImageNode* failed = QVTListGetNodeByIndex(1);
    EXPECT_STREQ(failed->fileName, "QVR00002.JPG");
    EXPECT_FALSE(failed->isBusy) << "erasing must never wait for a failed capture";
}

TEST_F(BackgroundTest, RamDiskCaptureLeavesItsJpegAndMetadataUnderTheProcessedName) {
    QVTCamGetSettings()->m_disableRawData = 1;
    const std::string capture = halfCapture();
    TestWrite(kRamDisk + "QVR00002.JPG", capture);
    QVTListInit();
    TheRoot.PicRoomLeft = 100;
    QVTListSetBusy(QVTListAddNode("QVR00002.JPG"), FALSE);
    CapFileBusy = 1;
    start();
    ASSERT_TRUE(waitFor([] { return TestExists(kImages + "QVA00002.JPG"); }));
    stop();
    EXPECT_FALSE(TestExists(kRamDisk + "QVR00002.JPG"));
    EXPECT_EQ(CapFileBusy.load(), 0);
    EXPECT_TRUE(TestExists(kExtractions + "QVX00002.TIF"));
    std::string kept = TestRead(kImages + "QVA00002.JPG");
    const size_t rawRows = 1248 * 2080; // what follows the JPEG part and the raw header
    const std::string want =
        capture.substr(0, capture.size() - rawRows - 1024) + capture.substr(capture.size() - 1024);
    EXPECT_EQ(kept.size(), want.size());
    EXPECT_TRUE(kept == want) << "the JPEG part and the metadata block, nothing else";
}

TEST_F(BackgroundTest, StopRequestLetsTheCaptureInProgressFinish) {
    listCaptures({"QVR00002.JPG"});
    std::unique_lock<std::mutex> hold(PaletteLock); // the extraction waits here
    start();
    ASSERT_TRUE(waitFor([] { return QVTListGetNodeByIndex(1)->isBusy == TRUE; }));
    std::thread stopper([this] { stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(TestExists(kImages + "QVA00002.JPG"));
    hold.unlock();
    stopper.join();
    EXPECT_TRUE(TestExists(kImages + "QVA00002.JPG"));
    EXPECT_TRUE(TestExists(kExtractions + "QVX00002.TIF"));
}

TEST(BackgroundStatus, PublishedTextIsCutTo127Characters) {
    SetNewBgStatus("first");
    EXPECT_STREQ(GetBgStatus(), "first");
    std::string longText(300, 'a');
    SetNewBgStatus(longText.c_str());
    EXPECT_EQ(std::string(GetBgStatus()), std::string(127, 'a'));
}

TEST(Preview, JpegLengthFollowsTheSizeRules) {
    const struct {
        long size, jpeg;
    } cases[] = {{12000000, 1761536}, {150000, 150000}, {200000, 200000}, {200001, -1},
                 {1000000, -1},       {2542847, -1},    {2596864, 0},     {10238464, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(PreviewJpegLength(c.size), c.jpeg) << c.size;
}

TEST(Preview, PublishesTheJpegPartOfACapture) {
    TestRoot();
    const std::string capture = captureBytes(false);
    TestWrite(kImages + "QVR00009.JPG", capture);
    TestRemove("/var/www/html/image/pview.jpg");
    TestWrite("/var/www/html/image/.keep", "");
    char name[] = "QVR00009.JPG";
    MakeJpegPreview(name, 0, nullptr);
    std::string preview = TestRead("/var/www/html/image/pview.jpg");
    EXPECT_EQ(preview.size(), capture.size() - 10238464);
    EXPECT_EQ(preview, capture.substr(0, preview.size()));

    TestWrite(kImages + "QVR00010.JPG", std::string(1000000, 'j'));
    char other[] = "QVR00010.JPG";
    MakeJpegPreview(other, 0, nullptr);
    EXPECT_EQ(TestRead("/var/www/html/image/pview.jpg"), preview)
        << "no preview: the old one stays";
}

} // namespace
