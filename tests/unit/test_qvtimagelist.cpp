// Tests of the image list: building from the folder, numbering, order, lookups, deletion,
// counters, and adds/deletes racing a walker that keeps busy marks.
#include "qvtdebug.h"
#include "qvtimagelist.h"
#include "testroot.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string image(const std::string& name) { return std::string(RAWFILES) + "/" + name; }
std::string extraction(const std::string& name) { return std::string(INDEX_FOLDER) + "/" + name; }
bool existsAt(const std::string& cameraPath) {
    return access((TestRoot() + cameraPath).c_str(), F_OK) == 0;
}

std::vector<std::string> names() {
    std::vector<std::string> v;
    for (QVTImageNode* n = TheRoot.firstImage; n; n = n->nextImage) v.push_back(n->fileName);
    return v;
}

// The links agree both ways, the ends and the count match, and nothing is left busy.
void expectConsistent() {
    int count = 0;
    QVTImageNode* prev = nullptr;
    for (QVTImageNode* n = TheRoot.firstImage; n; n = n->nextImage) {
        EXPECT_EQ(n->previousImage, prev);
        EXPECT_FALSE(n->isBusy) << n->fileName;
        prev = n;
        ++count;
    }
    EXPECT_EQ(TheRoot.lastImage, prev);
    EXPECT_EQ(TheRoot.FileTotalCount, count);
}

class ImageList : public ::testing::Test {
  protected:
    void SetUp() override {
        TestRoot();
        DebugLevel = 0;
        QVTListDelete(FALSE);
        TestResetFolder(RAWFILES);
        TestResetFolder(INDEX_FOLDER);
        TestRemove(LOGFILE);
        TheRoot.FileTotalCount = 0;
        TheRoot.PicRoomLeft = 0;
        TheRoot.nextFileNameIndex = 1;
        QVTCamGetSettings()->m_fileIndex = 0;
    }
    void TearDown() override { QVTListDelete(FALSE); }

    // Adds nodes by name (not sorted) and clears their busy marks as the capture does.
    static void add(const std::vector<std::string>& list) {
        for (const auto& n : list) QVTListSetBusy(QVTListAddNode(n.c_str()), FALSE);
    }
};

struct NumberingCase {
    std::vector<std::string> files;
    int fileIndexBefore;
    int fileIndexAfter;
    std::string currentLog = "";  // the event log of this run
    std::string rolledLog = "";   // an earlier run's log beside the pictures
};

TEST_F(ImageList, RebuildSetsTheFileNumbering) {
    const NumberingCase cases[] = {
        {{}, 0, 2}, {{}, 1, 2}, {{}, 7, 7},
        {{"QVR00005.JPG"}, 6, 6}, {{"QVR00020.JPG"}, 6, 21}, {{"QVR00020.JPG"}, 21, 21},
        // The highest number of any listed capture, not the last name in name order: a stray
        // low-numbered QVR sorts after every QVA, and its number would reuse theirs.
        {{"QVA00009.JPG", "QVR00004.JPG"}, 0, 10},
        {{"QVA00012.JPG", "QVA00030.JPG", "QVR00002.JPG"}, 5, 31},
        // Numbers the event log named (captures deleted, or killed, before a crash) stay used.
        {{"QVR00003.JPG"}, 0, 8, "CLK 000000001000 Date\nIMG 000000001234 00007\n"},
        {{}, 0, 13, "", "00005-00012.LOG"},
        {{"QVR00020.JPG"}, 0, 21, "IMG 000000001234 00007\n", "00001-00009.LOG"},
    };
    for (const auto& c : cases) {
        SetUp();
        if (!c.currentLog.empty()) TestWrite(LOGFILE, c.currentLog);
        if (!c.rolledLog.empty()) TestWrite(image(c.rolledLog), "IMG 000000000001 00005\n");
        for (const auto& f : c.files) TestWrite(image(f), "jpeg");
        QVTCamGetSettings()->m_fileIndex = c.fileIndexBefore;
        ASSERT_TRUE(QVTListInit());
        SCOPED_TRACE(c.files.empty() ? "empty" : c.files.back());
        EXPECT_EQ(QVTCamGetSettings()->m_fileIndex, c.fileIndexAfter);
        EXPECT_EQ(TheRoot.nextFileNameIndex, c.fileIndexAfter);
        EXPECT_EQ(TheRoot.FileTotalCount, (int)c.files.size());
        expectConsistent();
    }
}

TEST_F(ImageList, RebuildSortsByNameAndSkipsWhatIsNoImage) {
    std::vector<std::string> files = {"QVR00003.JPG", "QVR00010.JPG", "QVR00007.TIF"};
    std::sort(files.begin(), files.end());
    do { // every creation order, so the folder is read in several orders
        SetUp();
        for (const auto& f : files) TestWrite(image(f), "data of " + f);
        TestWrite(image("README"), "text");
        TestWrite(image("A.TXT"), "text");
        std::filesystem::create_directories(TestRoot() + image("QVR00099.JPG"));
        symlink("QVR00003.JPG", (TestRoot() + image("QVR00098.JPG")).c_str());
        ASSERT_TRUE(QVTListInit());
        EXPECT_EQ(names(), (std::vector<std::string>{"QVR00003.JPG", "QVR00007.TIF", "QVR00010.JPG"}));
        EXPECT_EQ(TheRoot.firstImage->fileType, JPG_TYPE);
        EXPECT_EQ(TheRoot.firstImage->nextImage->fileType, TIF_TYPE);
        EXPECT_EQ(TheRoot.firstImage->fileSize, std::string("data of QVR00003.JPG").size());
        EXPECT_NE(TheRoot.firstImage->imgTimeStamp, 0);
        EXPECT_EQ(QVTCamGetSettings()->m_fileIndex, 11);
        expectConsistent();
    } while (std::next_permutation(files.begin(), files.end()));
}

// The rebuild's lines on standard error at each level: one "entry val" line per folder entry
// from level 1 (the default shows them), the entry and name lines from level 4, in folder order.
TEST_F(ImageList, RebuildPrintsItsLinesInOrderAtEachLevel) {
    const std::string longName(250, 'L'); // a line longer than the usual message
    for (U16 level : {0, 1, 3, 4}) {
        SetUp();
        TestWrite(image("QVR00001.JPG"), "jpeg");
        TestWrite(image(longName + ".JPG"), "jpeg");
        DebugLevel = level;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(QVTListInit());
        const std::string err = testing::internal::GetCapturedStderr();
        DebugLevel = 0;
        SCOPED_TRACE(level);
        // ".", "..", the two files, and the end (a null entry).
        std::vector<std::string> expected;
        if (level > 3) expected.push_back("\rget first dir entry\n");
        size_t at = 0;
        for (int entry = 0; entry < 4; ++entry) {
            const size_t from = err.find("\rget next dir entry: ", at);
            if (level > 3) {
                ASSERT_NE(from, std::string::npos);
                const size_t end = err.find('\n', from);
                const std::string name = err.substr(from + 21, end - from - 21);
                expected.push_back("\rget next dir entry: " + name + "\n");
                if (name != "." && name != "..") expected.push_back("\r" + name + "\n");
                at = end;
            }
            if (level > 0) {
                const size_t val = err.find("\rentry val = ", at);
                ASSERT_NE(val, std::string::npos);
                const size_t end = err.find('\n', val);
                const std::string line = err.substr(val, end + 1 - val);
                expected.push_back(entry == 3 ? "\rentry val = 0\n" : line);
                at = end;
            }
        }
        std::string joined;
        for (const auto& e : expected)
            joined += e;
        EXPECT_EQ(err, joined);
        if (level > 3) {
            EXPECT_NE(err.find("\r" + longName + ".JPG\n"), std::string::npos);
            EXPECT_NE(err.find("\rQVR00001.JPG\n"), std::string::npos);
        }
    }
}

TEST_F(ImageList, SortGivesNameOrderAndTheLastNumber) {
    std::vector<std::string> files = {"QVA00002.JPG", "QVR00003.JPG", "QVR00010.JPG", "QVR00007.TIF"};
    std::sort(files.begin(), files.end());
    do {
        SetUp();
        add(files);
        EXPECT_EQ(QVTListSort(SORT_NAME), 10);
        EXPECT_EQ(names(), (std::vector<std::string>{"QVA00002.JPG", "QVR00003.JPG", "QVR00007.TIF",
                                                    "QVR00010.JPG"}));
        expectConsistent();
    } while (std::next_permutation(files.begin(), files.end()));
    SetUp();
    add({"QVR12x45.JPG"});
    EXPECT_EQ(QVTListSort(SORT_NAME), 12); // the number ends at the first non-digit
}

TEST_F(ImageList, FileTypeRule) {
    const struct {
        const char* name;
        U16 type;
    } cases[] = {
        {"QVR00001.JPG", JPG_TYPE}, {"QVR00001.TIF", TIF_TYPE}, {"QVR00001.RAW", RAW_TYPE},
        {"X.JPGX", JPG_TYPE},       {".JPG", JPG_TYPE},         {"README", INVALID_TYPE},
        {"A.TXT", INVALID_TYPE},    {"x.jpg", INVALID_TYPE},    {"a.b.JPG", INVALID_TYPE},
        {"X.JP", INVALID_TYPE},     {"00001-00009.LOG", INVALID_TYPE}, {"", INVALID_TYPE},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidFileType(c.name), c.type) << c.name;
    EXPECT_EQ(QVTListAddNode("README"), nullptr);
    EXPECT_EQ(TheRoot.FileTotalCount, 0);
}

TEST_F(ImageList, ExtractionFileNameRule) {
    const struct {
        const char* image;
        const char* extraction;
    } cases[] = {{"QVR00012.JPG", "QVX00012.TIF"}, {"QVA00012.JPG", "QVX00012.TIF"},
                 {"QVR00001.RAW", "QVX00001.TIF"}, {"QVR00001.TIF", "QVX00001.TIF"}};
    for (const auto& c : cases) EXPECT_EQ(ExtractionFileName(c.image), c.extraction);
}

TEST_F(ImageList, NamesThatDoNotFitAreNotListed) {
    std::string fits = "QVR0000000001234.JPG"; // 20 characters
    EXPECT_EQ(QVTListAddNode(fits.c_str()), nullptr);
    QVTImageNode* n = QVTListAddNode(fits.substr(1).c_str()); // 19 characters
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->fileName, fits.substr(1).c_str());
    EXPECT_EQ(n->fileSize, 0u); // no such file: size and time 0
    EXPECT_EQ(n->imgTimeStamp, 0);
    EXPECT_TRUE(n->isBusy); // the adder clears it when the file is complete
    QVTListSetBusy(n, FALSE);
}

// The node lookup and the copying lookup agree on every position.
TEST_F(ImageList, LookupByPosition) {
    QVTImageInfo info;
    EXPECT_EQ(QVTListGetNodeByIndex(1), nullptr);
    EXPECT_FALSE(QVTListGetImageInfo(1, &info));
    TestWrite(image("QVR00002.TIF"), "twelve bytes");
    add({"QVR00001.JPG", "QVR00002.TIF", "QVR00003.JPG"});
    const struct {
        int index;
        const char* name;
    } cases[] = {{-5, "QVR00001.JPG"}, {0, "QVR00001.JPG"}, {1, "QVR00001.JPG"},
                 {2, "QVR00002.TIF"},  {3, "QVR00003.JPG"}, {4, nullptr}, {100, nullptr}};
    for (const auto& c : cases) {
        QVTImageNode* n = QVTListGetNodeByIndex(c.index);
        EXPECT_STREQ(n ? n->fileName : nullptr, c.name) << c.index;
        BOOL found = QVTListGetImageInfo(c.index, &info);
        EXPECT_STREQ(found ? info.fileName : nullptr, c.name) << c.index;
    }
    ASSERT_TRUE(QVTListGetImageInfo(2, &info));
    EXPECT_EQ(info.fileType, TIF_TYPE);
    EXPECT_EQ(info.fileSize, 12u);
    EXPECT_NE(info.imgTimeStamp, 0);
}

TEST_F(ImageList, DeleteByPosition) {
    for (const char* f : {"QVR00001.JPG", "QVR00002.JPG", "QVR00003.JPG"}) TestWrite(image(f), "j");
    TestWrite(extraction("QVX00002.TIF"), "t");
    ASSERT_TRUE(QVTListInit());
    TheRoot.PicRoomLeft = 5;
    EXPECT_FALSE(QVTListDeleteByIndex(4, TRUE)); // past the end: nothing
    EXPECT_TRUE(QVTListDeleteByIndex(2, TRUE));
    EXPECT_EQ(names(), (std::vector<std::string>{"QVR00001.JPG", "QVR00003.JPG"}));
    EXPECT_FALSE(existsAt(image("QVR00002.JPG")));
    EXPECT_FALSE(existsAt(extraction("QVX00002.TIF")));
    EXPECT_EQ(TheRoot.PicRoomLeft, 6);
    EXPECT_TRUE(QVTListDeleteByIndex(0, TRUE)); // 1 or less: the first
    EXPECT_EQ(names(), (std::vector<std::string>{"QVR00003.JPG"}));
    EXPECT_FALSE(existsAt(image("QVR00001.JPG")));
    expectConsistent();
}

void* deleteFirst(void* result) {
    *static_cast<std::atomic<int>*>(result) = QVTListDeleteByIndex(1, FALSE);
    return nullptr;
}

// A busy picture is deleted once its mark is cleared; a deleter whose thread is stopped while
// it waits gives up and leaves the picture alone.
TEST_F(ImageList, DeleteByPositionWaitsForABusyPicture) {
    add({"QVR00001.JPG", "QVR00002.JPG"});
    QVTImageNode* held = QVTListGetNodeByIndex(1);
    QVTListSetBusy(held, TRUE);

    std::atomic<int> result{-1};
    pthread_t thread;
    ASSERT_EQ(ZelThreadCreate(&thread, deleteFirst, &result), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ZelThreadStop(thread);
    EXPECT_EQ(result.load(), FALSE);
    EXPECT_EQ(TheRoot.FileTotalCount, 2);
    EXPECT_STREQ(held->fileName, "QVR00001.JPG"); // still ours (ASan would see a freed node)

    result = -1;
    ASSERT_EQ(ZelThreadCreate(&thread, deleteFirst, &result), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), -1);
    QVTListSetBusy(held, FALSE);
    for (int i = 0; i < 30000 && result.load() == -1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ZelThreadStop(thread);
    EXPECT_EQ(result.load(), TRUE);
    EXPECT_EQ(names(), (std::vector<std::string>{"QVR00002.JPG"}));
}

TEST_F(ImageList, RoomLeftOnAdditions) {
    TheRoot.PicRoomLeft = 10;
    add({"QVR00001.JPG"});
    EXPECT_EQ(TheRoot.PicRoomLeft, 10); // the first image does not lower it
    add({"QVR00002.JPG"});
    EXPECT_EQ(TheRoot.PicRoomLeft, 9);
    add({"QVR00003.JPG"});
    EXPECT_EQ(TheRoot.PicRoomLeft, 8);
    TheRoot.PicRoomLeft = 0;
    add({"QVR00004.JPG"});
    EXPECT_EQ(TheRoot.PicRoomLeft, 0);
    EXPECT_EQ(TheRoot.FileTotalCount, 4);
}

TEST_F(ImageList, DeletingTheOnlyImageWithItsFiles) {
    TestWrite(image("QVR00012.JPG"), "jpeg");
    TestWrite(extraction("QVX00012.TIF"), "tiff");
    TestWrite(extraction("QVX00013.TIF"), "other");
    ASSERT_TRUE(QVTListInit());
    TheRoot.PicRoomLeft = 5;
    EXPECT_EQ(QVTListDeleteNode(TheRoot.firstImage, TRUE), nullptr);
    EXPECT_EQ(TheRoot.firstImage, nullptr);
    EXPECT_EQ(TheRoot.lastImage, nullptr);
    EXPECT_EQ(TheRoot.FileTotalCount, 0);
    EXPECT_EQ(TheRoot.PicRoomLeft, 6);
    EXPECT_FALSE(existsAt(image("QVR00012.JPG")));
    EXPECT_FALSE(existsAt(extraction("QVX00012.TIF")));
    EXPECT_TRUE(existsAt(extraction("QVX00013.TIF")));
}

TEST_F(ImageList, DeletingWithoutFilesRelinksAndKeepsCounters) {
    for (const char* f : {"QVR00001.JPG", "QVR00002.JPG", "QVR00003.JPG"}) TestWrite(image(f), "j");
    ASSERT_TRUE(QVTListInit());
    TheRoot.PicRoomLeft = 5;
    QVTImageNode* middle = QVTListGetNodeByIndex(2);
    QVTImageNode* last = QVTListGetNodeByIndex(3);
    EXPECT_EQ(QVTListDeleteNode(middle, FALSE), last);
    EXPECT_EQ(names(), (std::vector<std::string>{"QVR00001.JPG", "QVR00003.JPG"}));
    EXPECT_EQ(QVTListDeleteNode(last, FALSE), nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"QVR00001.JPG"}));
    EXPECT_EQ(TheRoot.lastImage, TheRoot.firstImage);
    EXPECT_EQ(TheRoot.FileTotalCount, 3);
    EXPECT_EQ(TheRoot.PicRoomLeft, 5);
    EXPECT_TRUE(existsAt(image("QVR00002.JPG")));
    // A node no longer in the list is not touched again.
    EXPECT_EQ(QVTListDeleteNode(middle, TRUE), nullptr);
    EXPECT_TRUE(existsAt(image("QVR00002.JPG")));
}

TEST_F(ImageList, DeletingAll) {
    for (const char* f : {"QVR00001.JPG", "QVR00002.JPG", "QVR00003.TIF"}) TestWrite(image(f), "j");
    TestWrite(extraction("QVX00001.TIF"), "t");
    TestWrite(image("README"), "r");
    ASSERT_TRUE(QVTListInit());
    TheRoot.PicRoomLeft = 7;
    QVTListDelete(FALSE);
    EXPECT_EQ(TheRoot.firstImage, nullptr);
    EXPECT_EQ(TheRoot.FileTotalCount, 0);
    EXPECT_EQ(TheRoot.PicRoomLeft, 7);
    EXPECT_TRUE(existsAt(image("QVR00001.JPG")));

    ASSERT_TRUE(QVTListInit());
    EXPECT_EQ(TheRoot.FileTotalCount, 3);
    QVTListDelete(TRUE);
    EXPECT_EQ(TheRoot.firstImage, nullptr);
    EXPECT_EQ(TheRoot.lastImage, nullptr);
    EXPECT_EQ(TheRoot.FileTotalCount, 0);
    EXPECT_EQ(TheRoot.PicRoomLeft, 5 + 3); // 7 - 2 for the later additions, + 3 deleted
    for (const char* f : {"QVR00001.JPG", "QVR00002.JPG", "QVR00003.TIF"}) EXPECT_FALSE(existsAt(image(f)));
    EXPECT_FALSE(existsAt(extraction("QVX00001.TIF")));
    EXPECT_TRUE(existsAt(image("README")));
}

TEST_F(ImageList, FolderIsCreatedWhenMissingAndAnUnusableOneFails) {
    std::filesystem::remove_all(TestRoot() + RAWFILES);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_TRUE(QVTListInit());
    struct stat st;
    ASSERT_EQ(stat((TestRoot() + RAWFILES).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0775u & ~mask);

    add({"QVR00001.JPG"});
    std::filesystem::remove_all(TestRoot() + RAWFILES);
    TestWrite(RAWFILES, "a file where the folder should be");
    EXPECT_FALSE(QVTListInit());
    EXPECT_EQ(names(), (std::vector<std::string>{"QVR00001.JPG"})); // left as it was
    std::filesystem::remove_all(TestRoot() + RAWFILES);
}

// QVTListDelete waits for a node another thread holds busy and frees it only afterwards.
TEST_F(ImageList, DeleteAllWaitsForABusyNode) {
    add({"QVR00001.JPG", "QVR00002.JPG"});
    QVTImageNode* held = QVTListGetNodeByIndex(2);
    QVTListSetBusy(held, TRUE);
    std::atomic<bool> done{false};
    std::thread deleter([&] {
        QVTListDelete(FALSE);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    EXPECT_STREQ(held->fileName, "QVR00002.JPG"); // still ours (ASan would see a freed node)
    QVTListSetBusy(held, FALSE);
    deleter.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(TheRoot.firstImage, nullptr);
    EXPECT_EQ(TheRoot.FileTotalCount, 0);
}

// One thread adds, deletes single nodes and drops the whole list while another walks it the way
// the background search does (under the list lock, stopping at the first busy node) and keeps
// the node it takes busy while it reads it. Run under AddressSanitizer this catches any node
// freed while in use and any half-linked list a walker could see.
TEST_F(ImageList, ChangesRaceAWalkerWithoutHarm) {
    const int rounds = 3000;
    std::atomic<bool> stop{false};
    std::atomic<long> taken{0};
    std::thread walker([&] {
        while (!stop) {
            QVTImageNode* mine = nullptr;
            {
                std::lock_guard<std::mutex> g(QVTListMutex());
                QVTImageNode* prev = nullptr;
                for (QVTImageNode* n = TheRoot.firstImage; n && !n->isBusy; n = n->nextImage) {
                    EXPECT_EQ(n->previousImage, prev);
                    prev = n;
                    if (strncmp(n->fileName, "QVR", 3) == 0) {
                        QVTListSetBusyLocked(n, TRUE);
                        mine = n;
                        break;
                    }
                }
            }
            if (!mine) continue;
            char copy[FILENAME_LENGTH];
            for (int i = 0; i < 20; ++i) memcpy(copy, mine->fileName, sizeof(copy));
            EXPECT_EQ(strncmp(copy, "QVR", 3), 0);
            QVTListSetBusy(mine, FALSE);
            ++taken;
        }
    });
    for (int i = 0; i < rounds; ++i) {
        char name[FILENAME_LENGTH];
        snprintf(name, sizeof(name), "QVR%05d.JPG", i % 50);
        QVTListSetBusy(QVTListAddNode(name), FALSE);
        if (i % 3 == 0) QVTListDeleteNode(QVTListGetNodeByIndex(i % 7), FALSE);
        if (i % 500 == 499) QVTListDelete(FALSE);
    }
    // Bounded wait so that the walker certainly took some nodes before it stops.
    for (int i = 0; i < 2000 && taken < 10; ++i) {
        QVTListSetBusy(QVTListAddNode("QVR00001.JPG"), FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    walker.join();
    EXPECT_GE(taken.load(), 10);
    expectConsistent();
}

// The console thread's use of the list (copying lookups, deletes by position with the files)
// races the main thread's erase-and-rebuild and new captures. Under AddressSanitizer this
// catches any node read or freed in use; at the end the count matches the files on the disk.
TEST_F(ImageList, CopyingLookupsAndPositionDeletesRaceAnErase) {
    std::atomic<bool> stop{false};
    std::atomic<long> found{0};
    std::thread console([&] {
        for (int i = 0; !stop; ++i) {
            QVTImageInfo info;
            if (QVTListGetImageInfo(1 + i % 5, &info)) {
                EXPECT_EQ(strncmp(info.fileName, "QVR", 3), 0) << info.fileName;
                ++found;
            }
            if (i % 4 == 0) QVTListDeleteByIndex(1 + i % 3, TRUE);
        }
    });
    const int rounds = 1500;
    for (int i = 0; i < rounds || found < 10; ++i) {
        char name[FILENAME_LENGTH];
        snprintf(name, sizeof(name), "QVR%05d.JPG", i);
        TestWrite(image(name), "jpeg");
        QVTListSetBusy(QVTListAddNode(name), FALSE);
        if (i % 100 == 99) { // erase: drop the pictures with their files, then rebuild
            QVTListDelete(TRUE);
            ASSERT_TRUE(QVTListInit());
        }
        if (i > 100 * rounds) break;
    }
    stop = true;
    console.join();
    EXPECT_GE(found.load(), 10);
    expectConsistent();
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(TestRoot() + RAWFILES)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ((size_t)TheRoot.FileTotalCount, files);
}

} // namespace
