// Command FIFO: a single-slot mailbox that never loses, merges or splits a message.
#include "zelglobals.h"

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

} // namespace
