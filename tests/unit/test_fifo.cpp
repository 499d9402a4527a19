// Command FIFO: a single-slot mailbox that never loses, merges or splits a message.
#include "zelglobals.h"
#include "zelmain.h"
#include "zelplatform.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Takes messages the way the command loop does until `count` have arrived.
std::vector<std::string> drain(size_t count) {
    std::vector<std::string> got;
    for (int spins = 0; got.size() < count && spins < 200000; ++spins) {
        if (FifoInIsEmpty()) {
            usleep(50);
            continue;
        }
        got.push_back(readFifoInKey());
    }
    return got;
}

TEST(CommandFifo, ConcurrentPostersAreSerialised) {
    initFifos();
    const int perThread = 200;
    auto poster = [&](char letter, const char* args) {
        for (int i = 0; i < perThread; ++i) SendToFifoInText((U8)letter, args);
    };
    std::thread a(poster, 'P', "12 3");
    std::thread b(poster, 'T', "");
    std::vector<std::string> got = drain(2 * perThread);
    a.join();
    b.join();
    ASSERT_EQ(got.size(), 2u * perThread);
    int ps = 0, ts = 0;
    for (const auto& m : got) {
        if (m == "P12 3") ++ps;
        else if (m == "T") ++ts;
        else ADD_FAILURE() << "merged or torn message: " << m;
    }
    EXPECT_EQ(ps, perThread);
    EXPECT_EQ(ts, perThread);
    EXPECT_TRUE(FifoInIsEmpty());
}

TEST(CommandFifo, SingleLetterAndLongArgumentText) {
    initFifos();
    EXPECT_TRUE(FifoInIsEmpty());
    SendToFifoIn('E', TRUE);
    EXPECT_FALSE(FifoInIsEmpty());
    EXPECT_STREQ(readFifoInKey(), "E");
    EXPECT_TRUE(FifoInIsEmpty());

    std::string args(300, '7');
    SendToFifoInText('B', args.c_str());
    std::string msg = readFifoInKey();
    EXPECT_EQ(msg.size(), 99u);
    EXPECT_EQ(msg, "B" + std::string(98, '7'));
    EXPECT_EQ(sigInWritePtr.load(), sigInFifo);
}

// A post from a thread started by the thread wrapper, the way the console thread posts.
struct Post {
    char letter;
    std::atomic<bool> started{false};
    std::atomic<int> result{-1};
};

void* postFromThread(void* arg) {
    Post* post = static_cast<Post*>(arg);
    post->started = true;
    post->result = SendToFifoIn((U8)post->letter, TRUE);
    return nullptr;
}

// A poster waiting for a taken slot gives up when its thread is stopped (a format or quit
// stops the console thread while nobody empties the slot), and leaves the FIFO usable.
TEST(CommandFifo, StoppedPosterGivesUpAndNormalPostsStillArrive) {
    initFifos();
    SendToFifoIn('E', TRUE); // the slot is taken and nobody takes it
    Post blocked{'T'};
    pthread_t thread;
    ASSERT_EQ(ZelThreadCreate(&thread, postFromThread, &blocked), 0);
    while (!blocked.started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let it reach the wait

    auto stopped = std::async(std::launch::async, [&] { ZelThreadStop(thread); });
    if (stopped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        readFifoInKey(); // free the poster so the test can end
        stopped.wait();
        FAIL() << "a poster waiting for the slot did not end when its thread was stopped";
    }
    EXPECT_EQ(blocked.result.load(), FALSE);
    EXPECT_STREQ(readFifoInKey(), "E"); // the given-up message was not written
    EXPECT_TRUE(FifoInIsEmpty());

    Post normal{'U'};
    ASSERT_EQ(ZelThreadCreate(&thread, postFromThread, &normal), 0);
    std::vector<std::string> got = drain(1);
    ZelThreadStop(thread);
    EXPECT_EQ(normal.result.load(), TRUE);
    EXPECT_EQ(got, std::vector<std::string>{"U"});
}

// What was posted while a preview was made: another preview is dropped, anything else (a
// capture, an erase) is kept for the loop.
TEST(CommandFifo, APreviewDropsOnlyAnotherPreviewPostedMeanwhile) {
    const struct {
        const char* posted;
        bool kept;
    } cases[] = {{"T", true}, {"E", true}, {"q", true}, {"P1 0", false}, {"Z2 1", false}};
    for (const auto& c : cases) {
        initFifos();
        SendToFifoInText((U8)c.posted[0], c.posted + 1);
        ZelDoCommand("P999 0"); // no such picture: nothing to make, the posted message waits
        if (c.kept) {
            ASSERT_FALSE(FifoInIsEmpty()) << c.posted;
            EXPECT_STREQ(readFifoInKey(), c.posted);
        } else {
            EXPECT_TRUE(FifoInIsEmpty()) << c.posted;
        }
    }
}

} // namespace
