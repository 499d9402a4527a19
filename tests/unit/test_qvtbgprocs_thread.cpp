// Background processing: which capture is next, what becomes of it, how the thread stops, and the
// whole extraction files it makes, byte for byte.
#include "testroot.h"

#include "nmeaparser.h"
#include "qvtbgprocs.h"
#include "qvtimagelist.h"
#include "qvtindexproc.h"
#include "qvtprocs.h"
#include "sandbox.h"
#include "simcapture.h"
#include "tiff.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/statvfs.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The fixture empties these three folders before each test, so nothing but test files may be kept
// there. In the file names QVR marks a capture still to be processed, QVA a processed one and QVX
// its extraction; the number stays the same through all three.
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
    // Padding with zeros brings the text to the fixed 1024 bytes, so the block can be found by
    // counting back from the end of the file.
    block.resize(1024, '\0');
    return std::string(bytes.begin(), bytes.end()) + block;
}

// Built on the first call and shared by the later ones, because simulating a capture for every use
// would be wasteful. A test that needs other bytes takes its own copy.
const std::string& halfCapture() {
    static const std::string c = captureBytes(true);
    return c;
}

// Checks first and sleeps afterwards, so a condition that already holds costs no wait, and it is
// checked once more when the limit is reached. Only the sleeps are counted: a slow predicate makes
// the real wait longer than ms.
bool waitFor(const std::function<bool()>& pred, int ms = 30000) {
    for (int waited = 0; !pred(); waited += 5) {
        if (waited >= ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs the real BackgroundProcs thread against test folders. The thread and the test body share
// the image list, the settings, IndexArray and CapFileBusy, so a test sets these up before start()
// and mostly looks at the results after stop().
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
        // All slots are switched off and then the first is set to NDVI, so a plain test makes an
        // extraction from exactly one recipe, whatever an earlier test left in the table.
        for (auto& r : IndexArray)
            snprintf(r.indexID, sizeof(r.indexID), "OFF");
        snprintf(IndexArray[0].indexID, sizeof(IndexArray[0].indexID), "NDVI");
        CamState = IDLE_WITH_FAT;
        CapFileBusy = 0;
        // Some tests end with their failure rule still in this file. It has to go here, or the
        // next test's writes or renames would fail as well.
        TestRemove("/sim/config");
    }
    // A failed ASSERT leaves the test body with the thread still running. The thread must be
    // stopped before the list is deleted, as it works on the list's nodes.
    void TearDown() override {
        if (running) ZelThreadStop(thread);
        QVTListDelete(FALSE);
    }
    // The files must be there before QVTListInit, which fills the list from the folder.
    // PicRoomLeft is then set well above zero, since at zero the thread reports a full disk and
    // processes nothing.
    void listCaptures(const std::vector<std::string>& names) {
        for (const auto& n : names)
            TestWrite(kImages + n, halfCapture());
        QVTListInit();
        TheRoot.PicRoomLeft = 100;
    }
    // RAM-disk mode with good captures waiting on the RAM disk, listed and counted as the capture
    // side leaves them.
    void ramDiskCaptures(const std::vector<std::string>& names) {
        QVTCamGetSettings()->m_disableRawData = 1;
        // The images folder is empty at this point, so the list starts empty and the RAM-disk
        // captures are added by name below.
        QVTListInit();
        TheRoot.PicRoomLeft = 100;
        for (const auto& n : names) {
            TestWrite(kRamDisk + n, halfCapture());
            // The file is written before its node is added, and the node is left not busy, because
            // getNextRawNode ends its walk at a busy node.
            QVTListSetBusy(QVTListAddNode(n.c_str()), FALSE);
        }
        // Counts the captures that the thread has still to release from the RAM disk. The tests
        // wait for it to come down to 0.
        CapFileBusy = (S16)names.size();
    }
    void start() {
        // A failed ASSERT here returns from start() alone. running then stays false, and TearDown
        // does not try to stop a thread that was never created.
        ASSERT_EQ(ZelThreadCreate(&thread, BackgroundProcs, nullptr), 0);
        running = true;
    }
    // Returns only when the thread has ended, and the thread finishes the capture in hand first.
    // Checks placed after stop() therefore see finished files.
    void stop() {
        ZelThreadStop(thread);
        running = false;
    }
    pthread_t thread{};
    bool running = false;
};

TEST_F(BackgroundTest, NextCaptureIsTheFirstUnprocessedOneAndABusyNodeEndsTheWalk) {
    listCaptures({"QVA00002.JPG", "QVR00003.JPG", "QVR00004.JPG"});
    // List indexes start at 1. This node is the processed QVA00002.JPG, which would be passed over
    // if it were not busy.
    QVTImageNode* first = QVTListGetNodeByIndex(1);
    QVTListSetBusy(first, TRUE);
    EXPECT_EQ(getNextRawNode(), nullptr) << "a busy node ends the walk";
    QVTListSetBusy(first, FALSE);
    QVTImageNode* next = getNextRawNode();
    ASSERT_NE(next, nullptr);
    EXPECT_STREQ(next->fileName, "QVR00003.JPG");
    EXPECT_TRUE(next->isBusy) << "found and marked in one step";
    // QVR00004.JPG is still waiting, but the walk now meets QVR00003.JPG, busy since the call
    // above, and ends there. So one capture at a time is in hand.
    EXPECT_EQ(getNextRawNode(), nullptr);
    QVTListSetBusy(next, FALSE);
}

TEST_F(BackgroundTest, CaptureBecomesProcessedWithItsExtractionFile) {
    listCaptures({"QVR00002.JPG"});
    start();
    ASSERT_TRUE(waitFor([] { return TestExists(kImages + "QVA00002.JPG"); }));
    // The capture gets its processed name before the extraction gets its final one, so the idle
    // status is awaited as well to let the pass end.
    ASSERT_TRUE(waitFor([] { return std::string(GetBgStatus()) == "Nothing To Do."; }));
    stop();
    EXPECT_FALSE(TestExists(kImages + "QVR00002.JPG"));
    EXPECT_STREQ(QVTListGetNodeByIndex(1)->fileName, "QVA00002.JPG");
    EXPECT_FALSE(QVTListGetNodeByIndex(1)->isBusy);
    std::string tif = TestRead(kExtractions + "QVX00002.TIF");
    // 1640 x 1232 is 2020480, so the file must hold more than one page of that many one-byte
    // pixels.
    ASSERT_GT(tif.size(), 1640u * 1232u);
    // A little-endian TIFF starts with II and the number 42 in two bytes, '*' and zero. The length
    // 4 is given because the literal holds a zero byte, at which a plain C string would end.
    EXPECT_EQ(tif.substr(0, 4), std::string("II*\0", 4));
}

TEST_F(BackgroundTest, WithoutRecipesOrRoomTheCaptureWaits) {
    listCaptures({"QVR00002.JPG"});
    // This undoes the NDVI recipe from SetUp, so that the thread has a capture but nothing to make
    // from it.
    for (auto& r : IndexArray)
        snprintf(r.indexID, sizeof(r.indexID), "OFF");
    start();
    ASSERT_TRUE(waitFor([] { return std::string(GetBgStatus()) == "Nothing To Do."; }));
    EXPECT_TRUE(TestExists(kImages + "QVR00002.JPG"));
    EXPECT_FALSE(TestExists(kExtractions + "QVX00002.TIF"));

    TheRoot.PicRoomLeft = 0;
    // The room is taken away while the thread runs and the recipes are still off, so the room
    // check must show in the status even when there is no work to do.
    ASSERT_TRUE(waitFor([] { return std::string(GetBgStatus()) == "Out of Disk Space!"; }))
        << GetBgStatus();
    stop();
    EXPECT_TRUE(TestExists(kImages + "QVR00002.JPG"));
    EXPECT_FALSE(QVTListGetNodeByIndex(1)->isBusy) << "a waiting capture is not left busy";
}

// Calls the loader directly, without the thread, and reads the resulting size from theGeometry.
// Going from 4 to 5 halves each side: 410 x 308 would give 205 x 154, and the width expected is
// the even 204.
TEST_F(BackgroundTest, CollapseFactorsGiveTheSmallMosaics) {
    TestWrite(kImages + "QVR00002.JPG", captureBytes(false));
    struct {
        S16 align;
        U16 w, h;
    } cases[] = {{4, 410, 308}, {5, 204, 154}};
    for (const auto& c : cases) {
        QVTCamGetSettings()->m_alignPlanes = c.align;
        // A writable array, because generateRGBBuffers does not take a string literal. It is made
        // afresh in each round.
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
    // Xor, then multiply, in the manner of FNV-1a, with the product wrapping at 64 bits. The
    // recorded hashes rest on this start value and multiplier, so changing either one makes them
    // all useless.
    uint64_t h = 1469598103934665603ull;
    // The bytes are read as unsigned char because plain char is signed on x86 and unsigned on ARM
    // Linux. With plain char, a byte of 0x80 or more would hash differently on the two.
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Where the master block keeps the date and time. The capture's block gives them, so the hash
// holds them out only because they are local time. The band IFD's light reading is the block's
// blue one (300). The block has no position: the GPS directory holds the version alone.
constexpr size_t kExtractionDate = 932;

TEST_F(BackgroundTest, GoldenExtractionFiles) {
    // A copy, because halfCapture() hands out the one shared string.
    std::string capture = halfCapture();
    const std::string block = ">TIME:1797408298.ILS:000380 000520 000430 000300.TEMP:000072."
                              "EXPOSURE:00008000 Ticks.SERIAL:260001 EOT\n";
    // The new text has the same length as the one from captureBytes and differs only in its four
    // light readings. It covers the old text exactly, and the zero padding behind it stays.
    capture.replace(capture.size() - 1024, block.size(), block);
    TestWrite(kImages + "QVR00002.JPG", capture);
    QVTListInit();
    ChrPal ramp = DefaultPalette;
    // Entries 0 to 16 are the colours, from green to red, with blue switched on at every odd
    // entry. Entry 0 is 0x00F000, entry 1 is 0x0FE1F0 and entry 16 is 0xF00000. Entries 17 and 18
    // hold the upper and the lower limit.
    for (int i = 0; i < 17; ++i)
        ramp.intPalette[i] = (S32)(0x0F0000 * i + 0x000F00 * (16 - i) + 0x0000F0 * (i % 2));
    ramp.intPalette[17] = 230;
    ramp.intPalette[18] = 40;
    const int cal[6] = {400, 500, 450, 600, 620, 640};
    // Fills entries 17 to 22 of TheCPF, the same ones that the table in GoldenExtraction::SetUp
    // gives these six values.
    std::copy(cal, cal + 6, TheCPF + 17);
    CameraBandData[0] = {40, -30, 35.0f, 2.5f, "800-10", 0, 0, 0, 0, 0};

    struct Case {
        const char* what;
        S16 alignPlanes;
        // Takes the values 0, 1 and 2 in these cases, so the type must stay an integer: a C++ bool
        // could not keep 2 apart from 1.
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
         0x5d75d3931b59546b},
        {"factor 4 at load",
         3,
         2,
         3,
         {{"SAVI", nullptr}, {"IPVI-M", nullptr}, {"RGB", nullptr}},
         0xd436aa5f253bc015},
        {"collapsed", 5, 0, 0, {{"NDVI", nullptr}, {"SAVI", &ramp}}, 0x8cb18810130f8b9a},
    };
    for (const Case& c : cases) {
        QVTSettings* s = QVTCamGetSettings();
        s->m_alignPlanes = c.alignPlanes;
        s->m_reflectanceCalc = c.reflectance;
        s->m_saviLValue = c.savi;
        // Every slot is written in each round. The cases have 5, 3 and 2 recipes, so without the
        // OFF entries the later ones would also make pages left over from the first.
        for (int i = 0; i < MAX_INDEX_PROCS; ++i) {
            const bool set = (size_t)i < c.recipes.size();
            snprintf(IndexArray[i].indexID, MAX_IDX_ID, "%s",
                     set ? c.recipes[(size_t)i].first : "OFF");
            IndexArray[i].palData = set ? c.recipes[(size_t)i].second : nullptr;
        }
        // If the earlier file stayed, the new extraction would be named QVX00002_1.TIF, and the
        // read below would hash the old bytes again.
        TestRemove(kExtractions + "QVX00002.TIF");
        char name[] = "QVR00002.JPG";
        ASSERT_GE(generateRGBBuffers(name), 0) << c.what;
        ExtractIndexImages(QVTListGetNodeByIndex(1), &theGeometry);
        std::string file = TestRead(kExtractions + "QVX00002.TIF");
        ASSERT_GT(file.size(), kExtractionDate + 20) << c.what;
        // Nineteen characters are replaced by nineteen, so the file keeps its length and
        // everything behind the date keeps its place. The size check above keeps the replacement
        // inside the string.
        file.replace(kExtractionDate, 19, 19, '#');
        const uint64_t h = FileHash(file);
        // On a mismatch the new hash is printed, ready to be recorded when a change of the output
        // is intended.
        EXPECT_EQ(h, c.hash) << c.what << ": 0x" << std::hex << h;
    }
}

TEST_F(BackgroundTest, CorruptCaptureIsReportedOnceAndNotPickedAgain) {
    // 5000 bytes that hold no picture at all. The good capture behind it shows that a failed one
    // does not hold up the list.
    TestWrite(kImages + "QVR00002.JPG", std::string(5000, 'x'));
    TestWrite(kImages + "QVR00003.JPG", halfCapture());
    QVTListInit();
    TheRoot.PicRoomLeft = 100;
    testing::internal::CaptureStderr();
    start();
    // The result is kept and asserted only after the thread has stopped and the captured text is
    // fetched, so that a failed wait can show the thread's messages.
    bool done = waitFor([] { return TestExists(kImages + "QVA00003.JPG"); });
    // Some more idle passes, in which the failed capture must not come back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << err;
    size_t first = err.find("QVR00002.JPG is a corrupt file.");
    ASSERT_NE(first, std::string::npos) << err;
    // Searching from one character behind the first hit finds only a second report.
    EXPECT_EQ(err.find("QVR00002.JPG is a corrupt file.", first + 1), std::string::npos);
    EXPECT_TRUE(TestExists(kImages + "QVR00002.JPG"));
    QVTImageNode* failed = QVTListGetNodeByIndex(1);
    EXPECT_STREQ(failed->fileName, "QVR00002.JPG");
    EXPECT_FALSE(failed->isBusy) << "erasing must never wait for a failed capture";
}

TEST_F(BackgroundTest, RamDiskCaptureLeavesItsJpegAndMetadataUnderTheProcessedName) {
    const std::string capture = halfCapture();
    ramDiskCaptures({"QVR00002.JPG"});
    start();
    ASSERT_TRUE(waitFor([] { return TestExists(kImages + "QVA00002.JPG"); }));
    stop();
    EXPECT_FALSE(TestExists(kRamDisk + "QVR00002.JPG"));
    EXPECT_EQ(CapFileBusy.load(), 0);
    EXPECT_TRUE(TestExists(kExtractions + "QVX00002.TIF"));
    std::string kept = TestRead(kImages + "QVA00002.JPG");
    // 1248 x 2080 is 2595840 bytes of raw rows. They are cut out from between the front part of
    // the capture and its last 1024 bytes, and the processed file must be exactly those two pieces
    // joined.
    const size_t rawRows = 1248 * 2080; // what follows the JPEG part and the raw header
    const std::string want =
        capture.substr(0, capture.size() - rawRows - 1024) + capture.substr(capture.size() - 1024);
    EXPECT_EQ(kept.size(), want.size());
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two long binary strings.
    EXPECT_TRUE(kept == want) << "the JPEG part and the metadata block, nothing else";
}

TEST_F(BackgroundTest, StopRequestLetsTheCaptureInProgressFinish) {
    listCaptures({"QVR00002.JPG"});
    // If an ASSERT below fails, this lock is released as the test body returns, before TearDown
    // waits for the thread to end.
    std::unique_lock<std::mutex> hold(PaletteLock); // the extraction waits here
    start();
    // The busy mark shows that the thread has taken the capture. A stop asked for earlier could
    // end the thread before it had begun any work.
    ASSERT_TRUE(waitFor([] { return QVTListGetNodeByIndex(1)->isBusy == TRUE; }));
    // The stop needs a thread of its own: it waits for the extraction, which waits for the lock
    // held here, so calling it from the test body would block for good.
    std::thread stopper([this] { stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(TestExists(kImages + "QVA00002.JPG"));
    // The lock must be released before the join, or both sides would wait for each other.
    hold.unlock();
    stopper.join();
    EXPECT_TRUE(TestExists(kImages + "QVA00002.JPG"));
    EXPECT_TRUE(TestExists(kExtractions + "QVX00002.TIF"));
}

TEST_F(BackgroundTest, FailureIsForgottenWhenAnotherFileTakesTheName) {
    TestWrite(kImages + "QVR00002.JPG", std::string(5000, 'x'));
    QVTListInit();
    TheRoot.PicRoomLeft = 100;
    testing::internal::CaptureStderr();
    start();
    ASSERT_TRUE(waitFor([] { return std::string(GetBgStatus()) == "Nothing To Do."; }));
    stop();
    // Erased; the numbering comes round again and a good capture takes the name.
    QVTListDelete(TRUE);
    // The state of the background code is not reset between the two runs, so what the first run
    // remembered about this name is still there when the good file arrives.
    TestWrite(kImages + "QVR00002.JPG", halfCapture());
    QVTListInit();
    TheRoot.PicRoomLeft = 100;
    start();
    bool done = waitFor([] { return TestExists(kImages + "QVA00002.JPG"); });
    stop();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(done) << err;
    EXPECT_TRUE(TestExists(kExtractions + "QVX00002.TIF"));
}

TEST_F(BackgroundTest, ARenameThatGivesUpIsNotTakenForACorruptCapture) {
    listCaptures({"QVR00002.JPG", "QVR00003.JPG"});
    // The processed name cannot be given (a failing card); the next capture goes on.
    TestWrite("/sim/config", "fail_rename=" RAWFILES "/QVA00002.JPG EIO\n");
    testing::internal::CaptureStderr();
    start();
    bool next = waitFor([] { return TestExists(kImages + "QVA00003.JPG"); });
    // Long enough for further passes, in which a capture wrongly put back in line would be
    // processed a second time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // idle passes
    stop();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(next) << err;
    // EIO is error number 5 on Linux, which is why the rule's EIO appears as 5 in the message.
    EXPECT_NE(err.find("error 5 renaming QVR00002.JPG, not renamed"), std::string::npos) << err;
    EXPECT_EQ(err.find("corrupt file"), std::string::npos) << err;
    // The search starts at the rename message, so the first and proper processing of the capture
    // does not count. If that message were absent the search would find nothing and pass, but the
    // check above would already have failed.
    EXPECT_EQ(err.find("processing rgb for QVR00002.JPG", err.find("not renamed")), std::string::npos)
        << "given up, not tried again: " << err;
    EXPECT_FALSE(QVTListGetNodeByIndex(1)->isBusy);
}

TEST_F(BackgroundTest, NoRenameReplacesAnEarlierCaptureOrExtraction) {
    // Files left under the names a new capture comes to (copied back over the share, say).
    TestWrite(kImages + "QVA00002.JPG", "earlier capture");
    TestWrite(kExtractions + "QVX00002.TIF", "earlier extraction");
    TestWrite(kImages + "QVR00002.JPG", halfCapture());
    QVTListInit();
    TheRoot.PicRoomLeft = 100;
    // Only the new capture is to be processed; the earlier one is kept as it is.
    testing::internal::CaptureStderr();
    start();
    // The processed name is taken, so the capture gets _1 before the extension. Its extraction
    // avoids the existing file in the same way.
    bool done = waitFor([] { return TestExists(kImages + "QVA00002_1.JPG"); });
    ASSERT_TRUE(waitFor([] { return std::string(GetBgStatus()) == "Nothing To Do."; }));
    stop();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << err;
    EXPECT_EQ(TestRead(kImages + "QVA00002.JPG"), "earlier capture");
    EXPECT_EQ(TestRead(kExtractions + "QVX00002.TIF"), "earlier extraction");
    EXPECT_EQ(TestRead(kExtractions + "QVX00002_1.TIF").substr(0, 4), std::string("II*\0", 4));
    EXPECT_NE(err.find("QVA00002.JPG exists, QVR00002.JPG is kept as QVA00002_1.JPG"),
              std::string::npos)
        << err;
}

TEST_F(BackgroundTest, AFullCardDuringTheExtractionLeavesTheCaptureUnprocessed) {
    listCaptures({"QVR00002.JPG"});
    // The extraction comes to more than 2020480 bytes, so a failure at 500000 hits it with the
    // file partly written.
    TestWrite("/sim/config", "fail_write=" INDEX_FOLDER "/* ENOSPC 500000\n");
    start();
    ASSERT_TRUE(waitFor([] { return std::string(GetBgStatus()) == "Out of Disk Space!"; }));
    EXPECT_TRUE(TestExists(kImages + "QVR00002.JPG"));
    EXPECT_FALSE(TestExists(kExtractions + "QVX00002.TIF"));
    EXPECT_FALSE(TestExists(kExtractions + ".QVX00002.TIF.part")) << "the cut-off file is removed";
    EXPECT_FALSE(QVTListGetNodeByIndex(1)->isBusy);
    // Room again: the capture is processed.
    TestRemove("/sim/config");
    // The thread has run on all the while. A full disk, unlike a corrupt file, is not remembered
    // against the capture, which is tried again without a restart.
    ASSERT_TRUE(waitFor([] { return TestExists(kImages + "QVA00002.JPG"); }));
    stop();
    EXPECT_GT(TestRead(kExtractions + "QVX00002.TIF").size(), 1640u * 1232u);
}

TEST_F(BackgroundTest, RamDiskCaptureWhoseCopyFailsStaysUntilACopySucceeds) {
    ramDiskCaptures({"QVR00002.JPG"});
    TestWrite("/sim/config", "fail_write=" RAWFILES "/* ENOSPC 1000\n");
    start();
    ASSERT_TRUE(waitFor([] { return std::string(GetBgStatus()) == "Out of Disk Space!"; }));
    EXPECT_TRUE(TestExists(kRamDisk + "QVR00002.JPG")) << "the original is kept";
    // Still counted, because the capture has not left the RAM disk.
    EXPECT_EQ(CapFileBusy.load(), 1);
    // The three names a cut-off copy could be left under: the capture's own, the processed one and
    // the hidden .part name used during writing.
    for (const char* name : {"QVR00002.JPG", "QVA00002.JPG", ".QVR00002.JPG.part"})
        EXPECT_FALSE(TestExists(kImages + name)) << name << ": no cut-off copy";
    TestRemove("/sim/config");
    ASSERT_TRUE(waitFor([] { return TestExists(kImages + "QVA00002.JPG"); }));
    stop();
    EXPECT_FALSE(TestExists(kRamDisk + "QVR00002.JPG"));
    EXPECT_EQ(CapFileBusy.load(), 0);
    EXPECT_TRUE(TestExists(kExtractions + "QVX00002.TIF"));
}

TEST_F(BackgroundTest, RamDiskCaptureThatCannotBeLoadedIsKeptWholeOnTheDataDisk) {
    // A capture cut short (no raw rows to load) and a good one behind it, both on the RAM disk.
    ramDiskCaptures({"QVR00002.JPG", "QVR00003.JPG"});
    // The raw rows and the metadata block alone need 2596864 bytes, so the first 2000000 cannot
    // hold them.
    const std::string broken = halfCapture().substr(0, 2000000);
    TestWrite(kRamDisk + "QVR00002.JPG", broken);
    // The data disk takes nothing: the broken capture waits on the RAM disk, and the capture
    // side is told.
    TestWrite("/sim/config", "fail_write=" RAWFILES "/* ENOSPC 1000\n");
    testing::internal::CaptureStderr();
    start();
    // Kept for later, as in the other tests that capture stderr. Until the text is fetched, only
    // EXPECT checks are used, since they do not leave the test.
    bool stuck = waitFor([] { return RamDiskCapturesStuck() == TRUE; });
    EXPECT_TRUE(TestExists(kRamDisk + "QVR00002.JPG"));
    for (const char* name : {"QVR00002.JPG", ".QVR00002.JPG.part"})
        EXPECT_FALSE(TestExists(kImages + name)) << name << ": no cut-off copy";
    // Room again: it is kept whole as an ordinary capture and released; the good one is processed.
    TestRemove("/sim/config");
    // Both conditions are needed: the count reaches 0 only when the broken capture too has left
    // the RAM disk, and the new name shows that the good one was processed.
    bool done =
        waitFor([] { return CapFileBusy.load() == 0 && TestExists(kImages + "QVA00003.JPG"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // idle passes
    stop();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(stuck) << err;
    ASSERT_TRUE(done) << err;
    EXPECT_TRUE(TestRead(kImages + "QVR00002.JPG") == broken) << "the capture as it was taken";
    EXPECT_FALSE(TestExists(kRamDisk + "QVR00002.JPG"));
    EXPECT_FALSE(RamDiskCapturesStuck());
    // Exactly one report over the whole run: neither the wait on the RAM disk nor the move to the
    // data disk makes the thread load the capture again.
    EXPECT_EQ(CountOf(err, "QVR00002.JPG is a corrupt file."), 1u) << "not picked again: " << err;
    QVTImageNode* kept = QVTListGetNodeByIndex(1);
    EXPECT_STREQ(kept->fileName, "QVR00002.JPG");
    EXPECT_FALSE(kept->isBusy);
}

TEST_F(BackgroundTest, RamDiskCaptureWhoseProcessedNameCannotBeGivenLeavesTheRamDisk) {
    ramDiskCaptures({"QVR00002.JPG"});
    TestWrite("/sim/config", "fail_rename=" RAWFILES "/QVA00002.JPG EIO\n");
    testing::internal::CaptureStderr();
    start();
    // The count must fall although the processed name is refused. Otherwise a single bad name
    // would keep the RAM disk occupied.
    bool released = waitFor([] { return CapFileBusy.load() == 0; });
    // The RAM disk takes the next capture, which is processed as usual.
    TestWrite(kRamDisk + "QVR00003.JPG", halfCapture());
    // The thread is running, so the order matters: first the file, then the count, and the node
    // last. Once the node is listed and not busy, the thread may take it at once and must find the
    // other two in place.
    CapFileBusy = 1;
    QVTListSetBusy(QVTListAddNode("QVR00003.JPG"), FALSE);
    bool next =
        waitFor([] { return CapFileBusy.load() == 0 && TestExists(kImages + "QVA00003.JPG"); });
    stop();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(released) << err;
    ASSERT_TRUE(next) << err;
    EXPECT_NE(err.find("error 5 renaming QVR00002.JPG, not renamed"), std::string::npos) << err;
    // The whole capture is kept here, raw rows included, unlike the shortened file that a
    // processed RAM-disk capture leaves.
    EXPECT_TRUE(TestRead(kImages + "QVR00002.JPG") == halfCapture()) << "moved whole";
    for (const std::string& gone : {kRamDisk + "QVR00002.JPG", kImages + ".QVR00002.JPG.part"})
        EXPECT_FALSE(TestExists(gone)) << gone;
    EXPECT_FALSE(RamDiskCapturesStuck());
    EXPECT_EQ(CountOf(err, "processing rgb for QVR00002.JPG"), 1u)
        << "remembered as failed: " << err;
    EXPECT_FALSE(QVTListGetNodeByIndex(1)->isBusy);
}

// Free space the data disk reports in the next test.
unsigned long long reportedFree = 0;
// Has the signature of statvfs so that it can take its place in DiskStatFunction, and returns 0
// for success whatever path is asked about.
int reportFree(const char*, struct statvfs* fs) {
    memset(fs, 0, sizeof *fs);
    fs->f_frsize = fs->f_bsize = 4096;
    // Free space is given in blocks of 4096 bytes. 1000000 becomes 244 blocks, less than one
    // half-size capture needs; 1ull << 32 becomes 1048576 blocks, ample for both.
    fs->f_bavail = fs->f_bfree = reportedFree / 4096;
    return 0;
}

TEST_F(BackgroundTest, RamDiskCapturesNothingProcessesGoToTheDataDisk) {
    for (auto& r : IndexArray) snprintf(r.indexID, sizeof(r.indexID), "OFF");
    ramDiskCaptures({"QVR00002.JPG", "QVR00003.JPG"});
    // No room on the data disk: they stay, and the capture side is told they cannot move.
    reportedFree = 1000000;
    auto realStat = DiskStatFunction;
    // Swapped in before the thread starts and put back after it has stopped, so the pointer does
    // not change under the running thread.
    DiskStatFunction = reportFree;
    start();
    ASSERT_TRUE(waitFor([] { return RamDiskCapturesStuck() == TRUE; }));
    EXPECT_EQ(CapFileBusy.load(), 2);
    EXPECT_TRUE(TestExists(kRamDisk + "QVR00003.JPG"));
    // Room: both become ordinary captures on the data disk, whole, and are released.
    reportedFree = 1ull << 32;
    ASSERT_TRUE(waitFor([] { return CapFileBusy.load() == 0; }));
    EXPECT_FALSE(RamDiskCapturesStuck());
    // With no recipe there is nothing to extract, so the captures move with their raw rows and
    // under their raw names, and can still be processed later.
    for (const char* name : {"QVR00002.JPG", "QVR00003.JPG"}) {
        EXPECT_FALSE(TestExists(kRamDisk + name));
        EXPECT_TRUE(TestRead(kImages + name) == halfCapture()) << name;
    }
    // A recipe again: they are processed from there.
    snprintf(IndexArray[0].indexID, sizeof(IndexArray[0].indexID), "NDVI");
    // Waiting for the second capture is enough: they are taken in list order, so QVA00002.JPG must
    // be there by then.
    ASSERT_TRUE(waitFor([] { return TestExists(kImages + "QVA00003.JPG"); }));
    stop();
    DiskStatFunction = realStat;
    EXPECT_TRUE(TestExists(kImages + "QVA00002.JPG"));
    EXPECT_TRUE(TestExists(kExtractions + "QVX00003.TIF"));
}

// Puts the leftovers of several interruptions side by side and runs the recovery once, without the
// thread. The capture's name decides about a .part extraction: it is completed if the capture is
// already QVA and removed if it is still QVR.
TEST_F(BackgroundTest, StartUpFinishesOrUndoesInterruptedWork) {
    const std::string capture = halfCapture();
    // Processed, but the program ended before its extraction took its name: complete.
    TestWrite(kImages + "QVA00002.JPG", "processed");
    TestWrite(kExtractions + ".QVX00002.TIF.part", "whole extraction");
    // Not yet processed: its extraction was cut short.
    TestWrite(kImages + "QVR00003.JPG", capture);
    TestWrite(kExtractions + ".QVX00003.TIF.part", "cut");
    TestWrite(kImages + ".QVR00004.JPG.part", "copy cut short");
    // On the RAM disk: one done (its copy is on the data disk), one still waiting.
    const std::string block = capture.substr(capture.size() - 1024);
    TestWrite(kRamDisk + "QVR00005.JPG", capture);
    // The processed copy ends in the same metadata block as its original on the RAM disk, as a
    // real processed file does.
    TestWrite(kImages + "QVA00005.JPG", "jpeg" + block);
    TestWrite(kRamDisk + "QVR00007.JPG", capture);
    QVTCamGetSettings()->m_fileIndex = 0;
    QVTListInit();
    // Runs after QVTListInit, which lists the data disk; the capture still waiting on the RAM disk
    // has to join that list. SetUp leaves m_disableRawData at 0, so leftovers there are taken up
    // outside RAM-disk mode too.
    RecoverInterruptedWork();
    EXPECT_EQ(TestRead(kExtractions + "QVX00002.TIF"), "whole extraction");
    EXPECT_FALSE(TestExists(kExtractions + ".QVX00003.TIF.part"));
    EXPECT_FALSE(TestExists(kExtractions + "QVX00003.TIF"));
    EXPECT_FALSE(TestExists(kImages + ".QVR00004.JPG.part"));
    EXPECT_FALSE(TestExists(kRamDisk + "QVR00005.JPG"));
    EXPECT_TRUE(TestExists(kRamDisk + "QVR00007.JPG"));
    EXPECT_EQ(CapFileBusy.load(), 1);
    // The highest number found is 7, on the RAM disk, so the next name gets 8. The unused 6 is not
    // filled in.
    EXPECT_EQ(TheRoot.nextFileNameIndex, 8);
    std::vector<std::string> names;
    for (QVTImageNode* n = TheRoot.firstImage; n; n = n->nextImage) names.push_back(n->fileName);
    // The order is by name and A sorts before R, so QVA00005.JPG stands ahead of QVR00003.JPG.
    EXPECT_EQ(names, (std::vector<std::string>{"QVA00002.JPG", "QVA00005.JPG", "QVR00003.JPG",
                                               "QVR00007.JPG"}));
}

// Like captureBytes, but with a choice of seed and with a position sentence and light readings in
// the block. The exposure of 5000 stands both in the simulation options and in the text.
std::string GoldenCapture(bool half, unsigned seed) {
    SimCaptureOptions o;
    o.halfSize = half;
    o.seed = seed;
    o.exposureUs = 5000;
    std::vector<uint8_t> bytes = MakeSimCapture(o);
    std::string block = "$GPGGA,143015.00,4530.5000,N,07315.2500,W,1,08,0.9,123.5,M,,M,,*00\n"
                        ">TIME:1797408298.ILS:000380 000520 000430 000300.TEMP:000072."
                        "EXPOSURE:00005000 Ticks.SERIAL:260001 EOT\n";
    block.resize(METADATASIZE, '\0');
    return std::string(bytes.begin(), bytes.end()) + block;
}

// Reads byte by byte, so neither the byte order nor the alignment rules of the machine matter:
// 0x34 0x12 gives 0x1234. The uint8_t casts stop a byte of 0x80 or more from being sign-extended.
// The offset is not checked, so it must lie inside the file.
uint32_t Le16(const std::string& b, size_t at) {
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8;
}
uint32_t Le32(const std::string& b, size_t at) {
    return Le16(b, at) | Le16(b, at + 2) << 16;
}

// The date-and-time texts (DateTime of the first IFD, DateTimeOriginal and DateTimeDigitized of
// its EXIF IFD) set to one fixed text wherever they lie.
void FixDates(std::string& b) {
    // Walks one TIFF directory: a two-byte entry count, then entries of 12 bytes with the tag at
    // 0, the count at 4 and the value or its offset at 8. Returns the offset of the EXIF
    // directory, or 0 if there is none.
    auto fix = [&b](uint32_t ifd, bool exif) {
        const uint32_t n = Le16(b, ifd);
        uint32_t exifIfd = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const size_t e = ifd + 2 + 12 * i;
            const uint32_t tag = Le16(b, e), count = Le32(b, e + 4), at = Le32(b, e + 8);
            if (tag == 34665) exifIfd = at;
            // A date text is 19 characters and a closing zero, 20 in all. That is more than the 4
            // bytes in the entry, so the entry holds the offset of the text. Replacing 20 bytes by
            // 20 moves nothing else.
            if ((tag == 306 || tag == 36867 || tag == 36868) && count == 20)
                b.replace(at, 20, std::string("2000:01:01 00:00:00\0", 20));
        }
        // Always 0 for the EXIF directory, as no further one is followed from there.
        return exif ? 0 : exifIfd;
    };
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory.
    const uint32_t exifIfd = fix(Le32(b, 4), false);
    if (exifIfd) fix(exifIfd, true);
}

struct Recipe {
    const char* id;
    const ChrPal* palette;
};

struct GoldenFile {
    const char* what;
    bool half;
    S16 alignPlanes;
    BOOL reflectance;
    S16 saviTenths;
    std::vector<Recipe> recipes;
    uint64_t hash;
};

// A palette file's colours (0xRRGGBB), deep green to brown, with limits of its own.
ChrPal GreenRamp(S32 upper, S32 lower) {
    static const S32 ramp[17] = {0x004B00, 0x006400, 0x1A7F1A, 0x2E9B2E, 0x4CB84C, 0x7FCC3F,
                                 0xA6D936, 0xCCE62E, 0xF2F226, 0xF2D21E, 0xF2B21A, 0xEB8C14,
                                 0xE0660F, 0xCC400A, 0xB32405, 0x8C1400, 0x640A00};
    // Starts from the default palette, so every entry that is not set here has a defined value.
    // Entries 17 and 18 take the limits, as in the ramp of the earlier golden test.
    ChrPal p = DefaultPalette;
    for (int i = 0; i < 17; ++i)
        p.intPalette[i] = ramp[i];
    p.intPalette[17] = upper;
    p.intPalette[18] = lower;
    return p;
}

// Whole extraction files of simulated captures, hashed: the load, the flattening, the colour
// planes, every page and the raw plane, as this thread makes them, for several settings. The
// hashes were recorded before the pipeline was made faster (6201c52), and recorded again when the
// band IFD's light reading became the capture's own (its block's blue reading, 300: the two bytes
// at offset 636 were 0, nothing else changed); any change of one output byte shows here. The date
// and time of the master page are local time, so they are set to a fixed text before hashing.
class GoldenExtraction : public BackgroundTest {
  protected:
    void SetUp() override {
        // The base comes first because the calls below load the settings afresh, over the ones it
        // made. Whatever setting a case depends on is therefore set in the test's own loop.
        BackgroundTest::SetUp();
        ResetSettingsForTest();
        GetSettings(QVTCamGetSettings());
        ResetTiffBlocksForTest();
        // Every coefficient is given, so nothing set by an earlier test can reach the hashes.
        const int cpf[NUM_CPF] = {0, 0, 220, 112, -37, -90, -10, 118, -90, 1,   124, 227, 248,
                                  0, 0, 0,   0,   400, 500, 450, 600, 620, 640, 0,   0,   0};
        std::memcpy(TheCPF, cpf, sizeof cpf);
        QVTBandData& band = CameraBandData[0];
        // Cleared as a whole before three fields are set, so that the remaining ones do not depend
        // on the tests run before.
        band = QVTBandData();
        band.rotateBy = 25.0f;
        band.scaleBy = 9.0f;
        std::strcpy(band.bandInfo, "800-10");
        GPSValues* gps = GetGPS();
        *gps = GPSValues();
        // The same position, altitude and time as in the sentence that GoldenCapture writes into
        // the block, so both sources agree.
        gps->gps_latitude = 4530.5f;
        gps->gps_lat_reference = 'N';
        gps->gps_longitude = 7315.25f;
        gps->gps_long_reference = 'W';
        gps->gps_altitude = 123.5f;
        gps->gps_utc_time = 143015.0f;
        *GetIMU() = IMUState();
        // The capture's block holds no heading, so it is set by hand.
        GetIMU()->heading = 271.5f;
    }
    void TearDown() override {
        // The base stops the thread and clears the list first; only then are the recipes and their
        // palette pointers taken away.
        BackgroundTest::TearDown();
        for (auto& r : IndexArray) {
            snprintf(r.indexID, sizeof r.indexID, "OFF");
            r.palData = nullptr;
        }
    }
};

TEST_F(GoldenExtraction, WholeFilesKeepTheirBytes) {
    // Static, because IndexArray keeps pointers to these palettes and is cleared only in TearDown,
    // after the test body has returned.
    static const ChrPal file = GreenRamp(242, 102);
    static const ChrPal narrow = GreenRamp(200, 190);
    // For the case with the palette limits of the settings: no usable upper limit of its own, so
    // the 230 and 90 set in the loop come into play.
    static const ChrPal settingsLimits = GreenRamp(-1, 0);
    const std::vector<GoldenFile> cases = {
        {"full size, the sandbox's recipes",
         false,
         1,
         0,
         0,
         {{"NDVI", nullptr}, {"NDVI", &file}, {"RGB", nullptr}},
         0x7fc0fbb45bb7e7f4},
        {"full size, load factor 2, reflectance 1, SAVI",
         false,
         2,
         1,
         5,
         {{"SAVI", &file}, {"RGB", nullptr}, {"NDVI-M", nullptr}},
         0xc53fa76e3e04e9f8},
        {"half size, reflectance 1",
         true,
         1,
         1,
         0,
         {{"NDVI", nullptr}, {"IPVI", nullptr}, {"RGB", nullptr}},
         0xb635a4123752ad0a},
        {"half size, reflectance 2, SAVI",
         true,
         1,
         2,
         3,
         {{"SAVI-M", nullptr}, {"SAVI", &narrow}, {"IPVI-M", nullptr}},
         0xbb42f1f56a98e7bf},
        {"half size, collapsed (4), palette limits of the settings",
         true,
         4,
         0,
         0,
         {{"NDVI", &settingsLimits}, {"RGB", nullptr}, {"ZIZA-SAVI", nullptr}, {"IPVI", &file}},
         0x2cc022c63d9a635d},
        {"half size, load factor 2",
         true,
         2,
         0,
         0,
         {{"RGB", nullptr}, {"NDVI", &narrow}},
         0xc7390e04a2a9fd7d},
    };
    // Gives each case its own file name and, as the seed, its own picture. A new name is needed
    // because the extraction folder is not emptied between the cases.
    int number = 2;
    for (const GoldenFile& c : cases) {
        QVTSettings* s = QVTCamGetSettings();
        s->m_alignPlanes = c.alignPlanes;
        s->m_reflectanceCalc = c.reflectance;
        s->m_saviLValue = c.saviTenths;
        s->m_PaletteUpperLimit = 230;
        s->m_PaletteLowerLimit = 90;
        for (int i = 0; i < MAX_INDEX_PROCS; ++i) {
            const bool set = (size_t)i < c.recipes.size();
            snprintf(IndexArray[i].indexID, sizeof IndexArray[i].indexID, "%s",
                     set ? c.recipes[(size_t)i].id : "OFF");
            // palData is not a pointer to const, hence the cast. The palettes are const objects,
            // so the extraction may only read them.
            IndexArray[i].palData =
                set ? const_cast<ChrPal*>(c.recipes[(size_t)i].palette) : nullptr;
        }
        char name[32];
        snprintf(name, sizeof name, "QVR%05d.JPG", number);
        // Leaves the new capture as the only one, so getNextRawNode cannot return that of an
        // earlier case.
        TestResetFolder(kImages);
        TestWrite(kImages + name, GoldenCapture(c.half, (unsigned)number));
        QVTListInit();
        QVTImageNode* node = getNextRawNode();
        ASSERT_NE(node, nullptr) << c.what;
        ASSERT_GE(generateRGBBuffers(node->fileName), 0) << c.what;
        ASSERT_TRUE(ExtractIndexImages(node, &theGeometry, TRUE)) << c.what;
        // getNextRawNode marked the node busy. The mark is taken off by hand, as no background
        // thread runs here to do it.
        QVTListSetBusy(node, FALSE);
        // The five digits start at the fourth character: QVR00002.JPG gives 00002 and so
        // QVX00002.TIF.
        std::string bytes = TestRead(kExtractions + "QVX" + std::string(name + 3, 5) + ".TIF");
        // FixDates reads the 8-byte header without checking, so an empty or missing file has to
        // stop the test here.
        ASSERT_GT(bytes.size(), 8u) << c.what;
        FixDates(bytes);
        EXPECT_EQ(FileHash(bytes), c.hash) << c.what << ": 0x" << std::hex << FileHash(bytes);
        ++number;
    }
}

TEST(BackgroundStatus, PublishedTextIsCutTo127Characters) {
    SetNewBgStatus("first");
    EXPECT_STREQ(GetBgStatus(), "first");
    std::string longText(300, 'a');
    SetNewBgStatus(longText.c_str());
    // 127 characters and the closing zero make 128 bytes. A longer text is cut, not refused.
    EXPECT_EQ(std::string(GetBgStatus()), std::string(127, 'a'));
}

// Up to 200000 bytes the whole file counts as JPEG. Above that a raw tail is taken off: 12000000 -
// 10238464 = 1761536, while 2596864, a half-size tail alone, leaves 0. Sizes such as 200001 or
// 2542847, too long for the first rule and too short for a tail, give -1.
TEST(Preview, JpegLengthFollowsTheSizeRules) {
    const struct {
        long size, jpeg;
    } cases[] = {{12000000, 1761536}, {150000, 150000}, {200000, 200000}, {200001, -1},
                 {1000000, -1},       {2542847, -1},    {2596864, 0},     {10238464, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(PreviewJpegLength(c.size), c.jpeg) << c.size;
}

TEST(Preview, PublishesTheJpegPartOfACapture) {
    // These tests do not use the fixture, so the test root is set up here.
    TestRoot();
    const std::string capture = captureBytes(false);
    TestWrite(kImages + "QVR00009.JPG", capture);
    TestRemove("/var/www/html/image/pview.jpg");
    // Makes sure that the folder exists before a preview is written into it.
    TestWrite("/var/www/html/image/.keep", "");
    char name[] = "QVR00009.JPG";
    MakeJpegPreview(name, 0, nullptr);
    std::string preview = TestRead("/var/www/html/image/pview.jpg");
    // What is left after the full-size tail of 10238464 bytes, raw block and metadata together, is
    // the JPEG part.
    EXPECT_EQ(preview.size(), capture.size() - 10238464);
    EXPECT_EQ(preview, capture.substr(0, preview.size()));

    // At 1000000 bytes PreviewJpegLength gives -1, so nothing is published.
    TestWrite(kImages + "QVR00010.JPG", std::string(1000000, 'j'));
    char other[] = "QVR00010.JPG";
    MakeJpegPreview(other, 0, nullptr);
    EXPECT_EQ(TestRead("/var/www/html/image/pview.jpg"), preview) << "no preview: the old one stays";

    // A write that fails half way (a full card) leaves the old preview whole.
    TestWrite(kImages + "QVR00011.JPG", std::string(150000, 'k'));
    // The file of 150000 bytes counts as a whole JPEG, so it would be published; the failure at
    // 4096 bytes comes in the middle of writing it.
    TestWrite("/sim/config", "fail_write=/var/www/html/image/* ENOSPC 4096\n");
    char third[] = "QVR00011.JPG";
    MakeJpegPreview(third, 0, nullptr);
    TestRemove("/sim/config");
    EXPECT_EQ(TestRead("/var/www/html/image/pview.jpg"), preview) << "a failed write keeps the old";
    EXPECT_FALSE(TestExists("/var/www/html/image/.pview.jpg.part"));
    // The same call once more with the rule removed, which shows that the failed attempt left
    // nothing behind to block it.
    MakeJpegPreview(third, 0, nullptr);
    EXPECT_EQ(TestRead("/var/www/html/image/pview.jpg"), std::string(150000, 'k'));
}

} // namespace
