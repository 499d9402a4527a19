// The six shared-memory segments seen from the other side: sizes and permissions, the request
// slots (web before scheduled job), the reply copies, and a set-up that fails and is retried.
#include "testroot.h"
#include "zelfuncs.h"
#include "zelplatform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <vector>

namespace {

// Key offsets from the base that stands for 0x5551.
enum { WEB_IN = 0, WEB_OUT = 1, IMAGE_OUT = 2, CRON_IN = 3, CRON_OUT = 4, INDEX_MSG = 5 };

key_t base() {
    TestRoot();
    return (key_t)strtol(getenv("ZEL_SHM_KEY"), nullptr, 0);
}

// The segment as a page sees it (attached again when the segment under the key is a new one).
char* page(int which) {
    static int ids[6] = {-1, -1, -1, -1, -1, -1};
    static char* attached[6] = {};
    int id = shmget(base() + which, 0, 0);
    if (id < 0) return nullptr;
    if (id != ids[which]) {
        ids[which] = id;
        attached[which] = static_cast<char*>(shmat(id, nullptr, 0));
    }
    return attached[which];
}

void removeSegments() {
    for (int i = 0; i < 6; ++i) {
        int id = shmget(base() + i, 0, 0);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
}

class SharedMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        base();
        ASSERT_TRUE(InitSharedMemory());
    }
};

TEST_F(SharedMemory, SixSegmentsWithTheirSizesForEveryone) {
    const struct {
        int which;
        size_t size;
    } cases[] = {{WEB_IN, 1024},  {WEB_OUT, 1024},  {IMAGE_OUT, 2544896},
                 {CRON_IN, 1024}, {CRON_OUT, 1024}, {INDEX_MSG, 2542896}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.which);
        int id = shmget(base() + c.which, 0, 0);
        ASSERT_GE(id, 0);
        struct shmid_ds ds;
        ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_segsz, c.size);
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0666u);
    }
    IndexMessage* index = GetIndexMsgBuff();
    ASSERT_NE(index, nullptr);
    index->width = 0x1234;
    U16 width;
    memcpy(&width, page(INDEX_MSG) + offsetof(IndexMessage, width), sizeof(width));
    EXPECT_EQ(width, 0x1234) << "the index message is the shared segment";
}

TEST_F(SharedMemory, WebRequestFirstScheduledJobAcknowledgedWhenTaken) {
    memcpy(page(WEB_IN), "#I", 3);
    memcpy(page(CRON_IN), "#E", 3);
    char got[1100] = {};
    BOOL fromWeb = FALSE;
    ASSERT_TRUE(CheckForShmIn(got, &fromWeb));
    EXPECT_TRUE(fromWeb);
    EXPECT_STREQ(got, "#I");
    EXPECT_EQ(page(WEB_IN)[0], '%') << "marked taken until handled";
    EXPECT_EQ(page(CRON_IN)[0], '#');
    AckShmIn();
    EXPECT_EQ(page(WEB_IN)[0], '@');

    memset(got, 0, sizeof(got));
    ASSERT_TRUE(CheckForShmIn(got, &fromWeb));
    EXPECT_FALSE(fromWeb);
    EXPECT_STREQ(got, "#E");
    EXPECT_EQ(page(CRON_IN)[0], '@');
    EXPECT_FALSE(CheckForShmIn(got, &fromWeb));
}

// A page may withdraw a request the camera has not taken, and may post the next one once the
// camera has refused or acknowledged; the camera changes the state byte only from what it set.
TEST_F(SharedMemory, WithdrawnRequestsAreNotTakenAndAcknowledgementsKeepNewRequests) {
    char got[1100] = {};
    memcpy(page(WEB_IN), "!E", 3); // withdrawn before the camera looked
    EXPECT_FALSE(CheckForShmIn(got));

    memcpy(page(WEB_IN), "#T", 3);
    ASSERT_TRUE(CheckForShmIn(got));
    page(WEB_IN)[0] = '#'; // the next page's request after a withdrawal raced the take
    AckShmIn();
    EXPECT_EQ(page(WEB_IN)[0], '#') << "the new request stays waiting";
    ASSERT_TRUE(CheckForShmIn(got));
    RefuseShmIn();
    EXPECT_EQ(page(WEB_IN)[0], '!');
}

// What a new run of the camera finds: a request the last run took and never finished is
// refused; a waiting one is taken, marked as left over.
TEST_F(SharedMemory, RequestsFromBeforeTheStartAreMarked) {
    char got[1100] = {};
    BOOL fromWeb = FALSE, leftOver = FALSE;
    memcpy(page(WEB_IN), "%T", 3);
    ResetSharedMemoryForTest();
    ASSERT_TRUE(InitSharedMemory());
    EXPECT_EQ(page(WEB_IN)[0], '!');
    EXPECT_FALSE(CheckForShmIn(got));

    memcpy(page(WEB_IN), "#E", 3);
    ResetSharedMemoryForTest();
    ASSERT_TRUE(InitSharedMemory());
    ASSERT_TRUE(CheckForShmIn(got, &fromWeb, &leftOver));
    EXPECT_TRUE(leftOver);
    AckShmIn();
    memcpy(page(WEB_IN), "#E", 3);
    ASSERT_TRUE(CheckForShmIn(got, &fromWeb, &leftOver));
    EXPECT_FALSE(leftOver) << "one posted during this run";
    AckShmIn();
}

TEST_F(SharedMemory, DeadlineOfARequestIsJudgedAfterItIsTaken) {
    const struct {
        std::string field;
        BOOL expired;
    } cases[] = {
        {"", FALSE},
        {"DL" + std::to_string(ZelMonotonicMs() - 1), TRUE},
        {"DL" + std::to_string(ZelMonotonicMs() + 60000), FALSE},
        {"DLsoon", FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        memset(page(WEB_IN), 0, 1024);
        memcpy(page(WEB_IN), "#E", 2);
        memcpy(page(WEB_IN) + SHM_DEADLINE_AT, c.field.c_str(), c.field.size());
        char got[1100] = {};
        ASSERT_TRUE(CheckForShmIn(got));
        EXPECT_EQ(ShmRequestExpired(got), c.expired);
        EXPECT_EQ(page(WEB_IN)[SHM_DEADLINE_AT], '\0') << "cleared once taken";
        AckShmIn();
    }
}

TEST_F(SharedMemory, RepliesAreCopiedToTheirSegments) {
    const std::string longText(1500, 'L');
    const struct {
        void (*put)(const char*);
        int which;
        std::string text;
    } cases[] = {{PutShmOut, WEB_OUT, "#PICTURE COUNT: 3"},
                 {PutShmOut, WEB_OUT, longText},
                 {PutCronOut, CRON_OUT, "done"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        memset(page(c.which), 'x', 1024);
        c.put(c.text.c_str());
        const std::string seen(page(c.which), 1024);
        if (c.text.size() >= 1024) {
            EXPECT_EQ(seen, c.text.substr(0, 1024)) << "fills the segment, no terminator";
        } else {
            EXPECT_EQ(seen.substr(0, c.text.size()), c.text);
            EXPECT_EQ(seen.find_first_not_of('\0', c.text.size()), std::string::npos)
                << "zero-filled behind the text";
        }
    }

    memset(page(IMAGE_OUT), 'x', 16);
    PutSharedImage("$EMPTY\n\0\0\0", 10);
    EXPECT_EQ(std::string(page(IMAGE_OUT), 12), std::string("$EMPTY\n\0\0\0xx", 12));
    std::vector<char> huge(IMAGESIZE + 4096, 'h');
    huge[IMAGESIZE - 1] = 'e';
    PutSharedImage(huge.data(), (int)huge.size()); // held to the segment
    EXPECT_EQ(page(IMAGE_OUT)[IMAGESIZE - 1], 'e');
}

TEST(SharedMemorySetUp, FailureLeavesTheLinkOffAndIsRetriedFromThatSegment) {
    ResetSharedMemoryForTest();
    removeSegments();
    // A segment of the wrong size under the image-out key cannot be taken.
    int wrong = shmget(base() + IMAGE_OUT, 16, IPC_CREAT | 0666);
    ASSERT_GE(wrong, 0);
    EXPECT_FALSE(InitSharedMemory());
    IndexMessage* index = GetIndexMsgBuff();
    EXPECT_NE(index, nullptr) << "set up before the image-out segment";
    memcpy(page(WEB_IN), "#G", 3);
    char got[1100];
    EXPECT_FALSE(CheckForShmIn(got)) << "no request is seen while the link is off";

    shmctl(wrong, IPC_RMID, nullptr);
    bool served = false;
    for (int i = 0; i < 500 && !served; ++i) {
        served = CheckForShmIn(got);
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(served) << "retried on a later use";
    EXPECT_EQ(GetIndexMsgBuff(), index) << "what was attached is not set up again";
    AckShmIn();
    EXPECT_EQ(page(WEB_IN)[0], '@');
}

} // namespace
