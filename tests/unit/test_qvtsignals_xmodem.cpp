// XMODEM against a scripted partner: the receiver and the sender byte by byte, their results,
// the bounded waits at the line's pace, and the CRC-16 they check blocks with.
#include "console_partner.h"
#include "crc16.h"
#include "zelglobals.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The partner cancels with two CAN bytes, and the camera itself sends three when it gives up.
const std::string kAck = "\x06", kNak = "\x15", kEot = "\x04", kCan2 = "\x18\x18";
const std::string kCan3 = "\x18\x18\x18";

// Seven is odd, so 256 bytes in a row hold each byte value once. The 1 KB patterns therefore carry
// ACK, NAK, EOT and CAN as plain data, and different seeds make swapped or repeated blocks show.
std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = (char)((i * 7 + (size_t)seed * 31) & 0xFF);
    return s;
}

enum Check { SUM, CRC };

// One block as a sender puts it on the line; `data` is filled with CTRLZ and zeros to `size`.
std::string block(int number, std::string data, Check check, size_t size = 128) {
    // Data that fills the block exactly gets no end mark; 100 bytes in a 128-byte block get one
    // 0x1A and 27 zeros.
    if (data.size() < size)
        data += std::string(1, '\x1A') + std::string(size - data.size() - 1, '\0');
    std::string b;
    // The first byte tells the receiver the block's length: 0x02 for 1024 data bytes, 0x01 for
    // 128.
    b += size == 1024 ? '\x02' : '\x01';
    b += (char)number;
    // The number and its complement add up to 255, so block 1 starts with 0x01 0xFE after the
    // length mark.
    b += (char)(255 - number);
    b += data;
    if (check == CRC) {
        // Both checks cover the data only, padding included but not the three header bytes. The
        // CRC goes out high byte first; the sum is one byte and wraps at 256.
        U16 crc = crc16_ccitt((const U8*)data.data(), (int)data.size());
        b += (char)(crc >> 8);
        b += (char)crc;
    } else {
        U8 sum = 0;
        for (char c : data)
            sum = (U8)(sum + (U8)c);
        b += (char)sum;
    }
    return b;
}

// A sender that answers each byte the camera writes with the next reply; with `deafToC` it
// ignores the camera's 'C' requests (it speaks checksum mode only).
ConsolePartner::Answer replies(std::vector<std::string> list, bool deafToC = false) {
    // The position in the list lives behind a shared pointer because the lambda cannot change its
    // own captures, and copies of it must go on from the same place.
    auto next = std::make_shared<size_t>(0);
    return [list, deafToC, next](const std::string& written) -> std::string {
        // An ignored 'C' uses up no reply, so the first block is still there for the first NAK.
        // After the last reply the partner stays silent.
        if (deafToC && written == "C") return "";
        return *next < list.size() ? list[(*next)++] : "";
    };
}

// One scripted transfer. The result is the number of bytes stored, or -1 when the sender cancels,
// -2 when it falls silent and -3 when it repeats one block too often.
struct ReceiveCase {
    const char* name;
    int destsz;
    // One entry goes out for each write of the camera, so a block follows the request or the
    // answer before it.
    std::vector<std::string> sender;
    bool deafToC;
    std::string camera; // what the camera sends
    int result;
    // Checked after failures too: blocks accepted before a cancel or a silence stay in the
    // destination.
    std::string kept;
};

// A repeat of the last block is acknowledged but not stored again, since the sender may have
// missed the ACK. A number two behind gets a NAK. Blocks beyond the destination's size are still
// acknowledged and their surplus dropped: 1024 + 1024 + 952 bytes into 2500 give 2500.
TEST(XmodemReceive, AgainstScriptedSenders) {
    const std::string a = pattern(128, 1), b = pattern(128, 2), c = pattern(128, 3);
    const std::string k1 = pattern(1024, 4), k2 = pattern(1024, 5), k3 = pattern(1024, 6);
    std::string badComplement = block(1, a, CRC);
    badComplement[2] = 0x00;
    std::string badCrc = block(1, a, CRC);
    // One flipped bit in the last check byte is enough to make the block wrong while its length
    // and header stay right.
    badCrc.back() ^= 0x01;
    std::string badSum = block(1, a, SUM);
    badSum.back() ^= 0x01;
    // The block and 25 repeats. The first block and 24 repeats are acknowledged, which makes 25
    // ACKs; the 25th repeat ends the transfer.
    std::vector<std::string> repeated25 = {block(1, a, CRC)};
    for (int i = 0; i < 25; ++i)
        repeated25.push_back(block(1, a, CRC));
    const std::string cRequests(XMODEM_CRC_REQUESTS, 'C');
    const std::string nakRequests(XMODEM_SUM_REQUESTS, kNak[0]);
    // The block breaks off after 3 header and 47 data bytes. The CAN bytes that follow must end
    // the transfer and not be taken as the rest of the data.
    const std::string cutByCancel = block(1, a, CRC).substr(0, 50) + "\x18\x18\x18\b\b\b";

    // clang-format off
    const std::vector<ReceiveCase> cases = {
        {"CRC mode, two blocks", 256, {block(1, a, CRC), block(2, b, CRC), kEot}, false,
         "C" + kAck + kAck + kAck, 256, a + b},
        {"1 KB blocks", 2048, {block(1, k1, CRC, 1024), block(2, k2, CRC, 1024), kEot}, false,
         "C" + kAck + kAck + kAck, 2048, k1 + k2},
        {"checksum-only sender", 128, {block(1, a, SUM), kEot}, true,
         cRequests + kNak + kAck + kAck, 128, a},
        {"a line end before the first block", 128, {"\r" + block(1, a, CRC), kEot}, false,
         "C" + kAck + kAck, 128, a},
        {"noise and a lone CAN before the first block", 128, {"x\x18\r" + block(1, a, CRC), kEot},
         false, "C" + kAck + kAck, 128, a},
        {"repeated block stored once", 384,
         {block(1, a, CRC), block(1, a, CRC), block(2, b, CRC), block(3, c, CRC), kEot}, false,
         "C" + std::string(5, kAck[0]), 384, a + b + c},
        {"25 repeats in a row", 1000, repeated25, false, "C" + std::string(25, kAck[0]) + kCan3, -3, a},
        {"wrong complement", 128, {badComplement, block(1, a, CRC), kEot}, false,
         "C" + kNak + kAck + kAck, 128, a},
        {"wrong CRC", 128, {badCrc, block(1, a, CRC), kEot}, false, "C" + kNak + kAck + kAck, 128, a},
        {"wrong checksum", 128, {badSum, block(1, a, SUM), kEot}, true,
         cRequests + kNak + kNak + kAck + kAck, 128, a},
        {"number two behind", 384,
         {block(1, a, CRC), block(2, b, CRC), block(1, a, CRC), block(3, c, CRC), kEot}, false,
         "C" + kAck + kAck + kNak + kAck + kAck, 384, a + b + c},
        {"3000 bytes into 2500", 2500,
         {block(1, k1, CRC, 1024), block(2, k2, CRC, 1024), block(3, k3.substr(0, 952), CRC, 1024), kEot},
         false, "C" + std::string(4, kAck[0]), 2500, (k1 + k2 + k3).substr(0, 2500)},
        {"sender cancels", 128, {kCan2}, false, "C" + kAck, -1, ""},
        {"sender cancels after a block", 256, {block(1, a, CRC), kCan2}, false, "C" + kAck + kAck, -1, a},
        {"sender cancels after a refused block", 128, {badCrc + kCan2}, false, "C" + kAck, -1, ""},
        {"sender cancels inside a block", 128, {cutByCancel}, false, "C" + kAck, -1, ""},
        {"silent sender", 128, {}, false, cRequests + nakRequests + kCan3, -2, ""},
        {"sender gone after a block", 256, {block(1, a, CRC)}, false, "C" + kAck + kCan3, -2, a},
    };
    // clang-format on
    for (const ReceiveCase& t : cases) {
        SCOPED_TRACE(t.name);
        initFifos();
        ConsolePartner partner;
        partner.answer = replies(t.sender, t.deafToC);
        // The room behind destsz takes a write past the end without harming other memory, and the
        // 0xEE filling makes it visible.
        std::vector<U8> dest((size_t)t.destsz + 2048, 0xEE);
        int result = XmodemReceive(dest.data(), t.destsz);
        EXPECT_EQ(result, t.result);
        EXPECT_EQ(partner.take(), t.camera);
        EXPECT_EQ(std::string((const char*)dest.data(), t.kept.size()), t.kept);
        EXPECT_EQ(dest[t.kept.size()], 0xEE) << "nothing kept beyond what was received";
        EXPECT_EQ(xmodemAbort, 0);
    }
}

TEST(XmodemReceive, WaitsAreBoundedInTime) {
    {
        // A 'D' that no sender follows frees the console after about a minute.
        ConsolePartner partner;
        // A null destination will do here because no block ever arrives to be stored.
        EXPECT_EQ(XmodemReceive(nullptr, 0), -2);
        EXPECT_NEAR(partner.elapsedMs(),
                    (XMODEM_CRC_REQUESTS + XMODEM_SUM_REQUESTS) * XMODEM_REQUEST_MS, 10);
        EXPECT_LE(partner.elapsedMs(), 70000);
    }
    {
        // Noise does not stretch a request's wait.
        ConsolePartner partner;
        // Each 'C' is answered by a stray byte. The total must equal that of the silent sender, so
        // a byte that starts no block may not restart the wait.
        partner.answer = [](const std::string& w) -> std::string { return w == "C" ? "\r" : ""; };
        EXPECT_EQ(XmodemReceive(nullptr, 0), -2);
        EXPECT_NEAR(partner.elapsedMs(),
                    (XMODEM_CRC_REQUESTS + XMODEM_SUM_REQUESTS) * XMODEM_REQUEST_MS, 10);
    }
    {
        // Between blocks a sender has XMODEM_GAP_MS to go on.
        ConsolePartner partner;
        partner.answer = replies({block(1, pattern(128, 7), CRC)});
        std::vector<U8> dest(128);
        EXPECT_EQ(XmodemReceive(dest.data(), 128), -2);
        // The block comes at once as no line speed is set, so the time measured is the gap after
        // it alone.
        EXPECT_NEAR(partner.elapsedMs(), XMODEM_GAP_MS, 10);
    }
    {
        // A stop request ends the wait at once with the cancel sequence.
        ConsolePartner partner;
        partner.stopWhenIdle = true;
        // The result is the same as for a silent sender, but only one 'C' goes out before the
        // cancel.
        EXPECT_EQ(XmodemReceive(nullptr, 0), -2);
        EXPECT_EQ(partner.take(), "C" + kCan3);
    }
}

// The speeds 'B' offers, from the slowest; a 1 KB block takes 2.1 s at 4800 baud.
const long kSlowSpeeds[] = {4800, 9600, 14400, 115200};

class AtLineSpeed : public ::testing::Test {
  protected:
    // The speed is part of the shared settings. Restoring it here also covers a test that a failed
    // assertion leaves early.
    void TearDown() override { QVTCamGetSettings()->m_consoleBaud = 115200; }
    // The camera's waits follow the setting and the partner's bytes follow its pace, so both must
    // get the same speed.
    static void speed(long baud, ConsolePartner* partner) {
        QVTCamGetSettings()->m_consoleBaud = (S32)baud;
        partner->pace(baud);
    }
};

TEST_F(AtLineSpeed, BlockWaitsFollowTheSpeed) {
    for (long baud : kSlowSpeeds) {
        SCOPED_TRACE(baud);
        QVTCamGetSettings()->m_consoleBaud = (S32)baud;
        // Ten bits on the line for each byte, times 1000 for milliseconds: 1029 * 10000 / 4800 =
        // 2143 ms. The wait must then lie between 4286 and 5386 ms.
        long lineMs = 1029 * 10000L / baud; // a 1 KB block with header and CRC
        EXPECT_GE(XmodemWaitMs(1029), 2 * lineMs);
        EXPECT_LE(XmodemWaitMs(1029), 2 * lineMs + 1100);
    }
}

TEST_F(AtLineSpeed, ReceivesBlocksAsFastAsTheLineCarriesThem) {
    const std::string k1 = pattern(1024, 1), k2 = pattern(1024, 2), a = pattern(128, 3);
    for (long baud : kSlowSpeeds) {
        for (Check check : {CRC, SUM}) {
            SCOPED_TRACE(std::to_string(baud) + (check == CRC ? " CRC" : " checksum"));
            ConsolePartner partner;
            speed(baud, &partner);
            // The checksum runs use a sender deaf to 'C', which brings the camera to ask with NAK.
            partner.answer = replies(
                {block(1, k1, check, 1024), block(2, k2, check, 1024), block(3, a, check), kEot},
                check == SUM);
            std::vector<U8> dest(2176);
            EXPECT_EQ(XmodemReceive(dest.data(), 2176), 2176);
            // In checksum mode the camera first uses up its 'C' requests, and then a single NAK
            // starts the sender.
            std::string requests =
                check == CRC ? "C" : std::string(XMODEM_CRC_REQUESTS, 'C') + kNak;
            // Three blocks and the end mark make four ACKs; a NAK among them would mean a wait ran
            // out while a block was still on the line.
            EXPECT_EQ(partner.take(), requests + std::string(4, kAck[0]));
            EXPECT_EQ(std::string((const char*)dest.data(), 2176), k1 + k2 + a);
        }
    }
}

TEST_F(AtLineSpeed, SendsEachBlockOnceWhenAnswersComeAtTheLinesPace) {
    for (long baud : kSlowSpeeds) {
        SCOPED_TRACE(baud);
        ConsolePartner partner;
        speed(baud, &partner);
        std::vector<std::string> sent;
        partner.answer = [&sent](const std::string& w) -> std::string {
            sent.push_back(w);
            return kAck;
        };
        // The receiver's request is queued before the transfer starts, since the partner otherwise
        // speaks only after a write.
        partner.send("C");
        std::string data = pattern(3000, 5);
        // 3000 bytes go as 2 * 1024, and the 952 left over as 8 * 128, which makes 3072 with the
        // padding.
        EXPECT_EQ(xmodemTransmit((U8*)data.data(), 3000), 3072);
        // Two 1 KB blocks, eight of 128 bytes, the end: nothing sent twice.
        EXPECT_EQ(sent.size(), 11u);
    }
}

// The blocks the camera sends, each answered with `answers` in turn and then ACK.
struct SentBlocks {
    std::vector<std::string> chunks;
};

// Records each write as one entry, so the tests can compare whole blocks. When the given answers
// are used up it acknowledges everything, which lets a transfer finish.
ConsolePartner::Answer receiver(SentBlocks* sent, std::vector<std::string> answers = {}) {
    auto next = std::make_shared<size_t>(0);
    return [sent, answers, next](const std::string& written) -> std::string {
        sent->chunks.push_back(written);
        if (*next < answers.size()) return answers[(*next)++];
        return kAck;
    };
}

TEST(XmodemTransmit, BlocksOnTheLine) {
    struct Case {
        const char* name;
        int size;
        // The receiver's first byte picks the check: 'C' asks for a CRC, NAK for the one-byte sum.
        std::string request;
        std::vector<size_t> blockSizes; // data bytes of each block
        int result;
    };
    // The data is followed by at least one 0x1A, so 256 bytes need a third block that holds only
    // padding, and empty data still sends one block. From 1500 bytes, 476 remain after the 1 KB
    // block and take four small ones: 1024 + 512 = 1536.
    const std::vector<Case> cases = {
        {"1500 bytes", 1500, "C", {1024, 128, 128, 128, 128}, 1536},
        {"1500 bytes, checksum", 1500, kNak, {1024, 128, 128, 128, 128}, 1536},
        {"256 bytes", 256, "C", {128, 128, 128}, 384},
        {"nothing", 0, "C", {128}, 128},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        ConsolePartner partner;
        SentBlocks sent;
        partner.answer = receiver(&sent);
        partner.send(t.request);
        std::string data = pattern((size_t)t.size, 9);
        EXPECT_EQ(xmodemTransmit((U8*)data.data(), t.size), t.result);
        // One more write than blocks, for the end mark. The test must stop here on a mismatch
        // because the loop below indexes by the expected blocks.
        ASSERT_EQ(sent.chunks.size(), t.blockSizes.size() + 1);
        EXPECT_EQ(sent.chunks.back(), kEot);
        std::string padded = data + std::string(1, '\x1A');
        padded.resize((size_t)t.result, '\0');
        size_t at = 0;
        for (size_t i = 0; i < t.blockSizes.size(); ++i) {
            size_t n = t.blockSizes[i];
            // Block numbers start at 1, not 0.
            EXPECT_EQ(sent.chunks[i],
                      block((int)i + 1, padded.substr(at, n), t.request == "C" ? CRC : SUM, n))
                << "block " << i + 1;
            at += n;
        }
    }
}

TEST(XmodemTransmit, AnswersOfTheReceiver) {
    struct Case {
        const char* name;
        std::string request;
        std::vector<std::string> answers; // to each write, then ACK
        std::vector<std::string> camera;  // the camera's writes
        int result;
    };
    // 100 bytes fit one block, so a repeated block shows as b1 twice and the result is 128.
    const std::string data = pattern(100, 9), b1 = block(1, data, CRC);
    // A cancel from the receiver is answered with one ACK and gives -1, before the first block as
    // well as after it. Without a usable request the camera sends its own cancel and returns -2.
    const std::vector<Case> cases = {
        {"NAK repeats the block unchanged", "C", {kNak}, {b1, b1, kEot}, 128},
        {"any other answer repeats it too", "C", {"x"}, {b1, b1, kEot}, 128},
        {"receiver cancels", "C", {kCan2}, {b1, kAck}, -1},
        {"receiver cancels before it starts", kCan2, {}, {kAck}, -1},
        {"no request at all", "", {}, {kCan3}, -2},
        {"16 wrong requests", std::string(16, 'x'), {}, {kCan3}, -2},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        ConsolePartner partner;
        SentBlocks sent;
        partner.answer = receiver(&sent, t.answers);
        partner.send(t.request);
        EXPECT_EQ(xmodemTransmit((U8*)data.data(), 100), t.result);
        EXPECT_EQ(sent.chunks, t.camera);
    }
}

TEST(XmodemTransmit, WhatFollowsAnAcknowledgedEndStays) {
    ConsolePartner partner;
    // The ACK for the end and the next console input arrive in one piece, so the sender must read
    // just the ACK.
    partner.answer = [](const std::string& w) -> std::string { return w == kEot ? kAck + "#S" : kAck; };
    partner.send("C");
    std::string data = pattern(10, 4);
    EXPECT_EQ(xmodemTransmit((U8*)data.data(), 10), 128);
    // Anything the sender read too much would be missing here, and the console would lose the
    // start of the next command.
    EXPECT_EQ(std::string(partner.input.begin(), partner.input.end()), "#S");
}

TEST(XmodemTransmit, GivesUpOnASilentOrStubbornReceiver) {
    std::string data = pattern(200, 3);
    {
        ConsolePartner partner;
        EXPECT_EQ(xmodemTransmit((U8*)data.data(), 200), -2);
        EXPECT_EQ(partner.take(), kCan3);
        // About 5 s, then the console is free.
        EXPECT_NEAR(partner.elapsedMs(), XMODEM_SILENT_ANSWERS * XmodemWaitMs(1), 10);
    }
    {
        ConsolePartner partner;
        SentBlocks sent;
        // 100 refusals are more than the sender accepts, so the script does not run out and turn
        // to ACK.
        partner.answer = receiver(&sent, std::vector<std::string>(100, kNak));
        partner.send("C");
        EXPECT_EQ(xmodemTransmit((U8*)data.data(), 200), -4);
        // The first block 25 times and then the cancel sequence.
        ASSERT_EQ(sent.chunks.size(), 26u);
        EXPECT_EQ(sent.chunks[24], sent.chunks[0]);
        EXPECT_EQ(sent.chunks[25], kCan3);
    }
    {
        // Blocks acknowledged, the end never.
        ConsolePartner partner;
        SentBlocks sent;
        partner.answer = [&sent](const std::string& w) -> std::string {
            sent.chunks.push_back(w);
            // Only the end mark is refused, so the blocks go through and the failure gets its own
            // result, -5.
            return w == kEot ? kNak : kAck;
        };
        partner.send("C");
        EXPECT_EQ(xmodemTransmit((U8*)data.data(), 200), -5);
        // 200 bytes need two blocks, and the end mark is tried ten times. No cancel sequence
        // follows, or there would be a 13th write.
        EXPECT_EQ(sent.chunks.size(), 2u + 10u);
    }
    {
        // The receiver goes silent: each unanswered block is sent again, five times in all.
        ConsolePartner partner;
        SentBlocks sent;
        partner.answer = [&sent](const std::string& w) -> std::string {
            sent.chunks.push_back(w);
            return "";
        };
        partner.send("C");
        // A receiver that falls silent after its request gives -4, while one that never asked
        // gives -2.
        EXPECT_EQ(xmodemTransmit((U8*)data.data(), 200), -4);
        ASSERT_EQ(sent.chunks.size(), (size_t)XMODEM_SILENT_ANSWERS + 1);
        EXPECT_EQ(sent.chunks[XMODEM_SILENT_ANSWERS - 1], sent.chunks[0]);
        EXPECT_EQ(sent.chunks.back(), kCan3);
        // Each wait is sized for the block just sent: 3 header bytes, 128 of data and 2 of CRC
        // make 133.
        EXPECT_NEAR(partner.elapsedMs(), XMODEM_SILENT_ANSWERS * XmodemWaitMs(133), 10);
    }
}

TEST(Crc16, XmodemVariant) {
    const std::string check = "123456789";
    // 0x31C3 is the published check value of CRC-16/XMODEM for these nine digits; variants with
    // another start value give a different one.
    EXPECT_EQ(crc16_ccitt((const U8*)check.data(), 9), 0x31C3);
    for (int i = 0; i < 256; ++i) {
        U8 byte = (U8)i;
        // The CRC starts at 0, so for a single byte it is the table entry itself. This tests all
        // 256 entries against the function.
        ASSERT_EQ(crc16_ccitt(&byte, 1), crc16tab[i]) << i;
    }
    // Entry 1 is the polynomial, which ties the table to the XMODEM variant.
    EXPECT_EQ(crc16tab[1], 0x1021);
    EXPECT_EQ(crc16_ccitt((const U8*)check.data(), 0), 0);
    // A negative length counts as no data and leaves the start value 0.
    EXPECT_EQ(crc16_ccitt((const U8*)check.data(), -3), 0);
}

} // namespace
