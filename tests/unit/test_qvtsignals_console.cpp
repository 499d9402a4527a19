// The console's byte level against a scripted host: hexadecimal arguments, the bound on a
// command's arguments, status fields, the poll budget, and the names a download may take.
#include "console_partner.h"
#include "testroot.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// An argument is four characters, and the values run in ASCII order from '0' to '?', so ':' is 10
// as 'A' is: ":;<=" reads as 0xABCD. Lower case is refused. The first bad character ends the
// argument with -1 and is itself consumed, which is why "00a0" leaves only "0".
TEST(ConsoleBytes, HexArguments) {
    struct Case {
        const char* input;
        // Wider than 16 bits, so that 65535 from "FFFF" stays distinct from the -1 of a bad
        // argument.
        long value;
        const char* left; // what stays unread
    };
    const Case cases[] = {
        {"0000", 0, ""},      {"00FF", 255, ""},    {"FFFF", 65535, ""}, {"1234x", 0x1234, "x"},
        {":;<=", 0xABCD, ""}, {">?00", 0xEF00, ""}, {"00a0", -1, "0"},   {"0G00", -1, "00"},
        {"0 12", -1, "12"},   {"/000", -1, "000"},
    };
    for (const Case& c : cases) {
        ConsolePartner partner;
        partner.send(c.input);
        EXPECT_EQ(getHexArg(), c.value) << c.input;
        EXPECT_EQ(std::string(partner.input.begin(), partner.input.end()), c.left) << c.input;
    }
}

TEST(ConsoleBytes, DigitEncodings) {
    ConsolePartner partner;
    // Each digit is '0' plus its value, so B goes out as ';' (0x30 + 11), while outTrueHexDigits
    // sends the letter itself.
    OutHex4Digit(0x00B3);
    OutHex4Digit(0xEA60);
    outTrueHexDigits(0xEA60);
    EXPECT_EQ(partner.take(), "00;3>:60EA60");
    // Parity runs on across all three calls, and the sum has no other term, so it must be 0 before
    // the first digit.
    EXPECT_EQ(Parity, (U8)('0' ^ '0' ^ ';' ^ '3' ^ '>' ^ ':' ^ '6' ^ '0' ^ 'E' ^ 'A' ^ '6' ^ '0'));
}

TEST(ConsoleBytes, IncompleteArgumentsAreDroppedAfterTheirBudget) {
    ConsolePartner partner;
    QVTCamGetSettings()->m_fixedExposure = 7;
    partner.send("X00");
    ConsoleRequest request;
    EXPECT_FALSE(ReadConsoleCommand(&request));
    EXPECT_EQ(QVTCamGetSettings()->m_fixedExposure, 7);
    EXPECT_EQ(partner.elapsedMs(), CONSOLE_ARG_MS);
    EXPECT_EQ(xmodemAbort, 0u);
    // The budget covers the whole command, file name included.
    long long before = partner.elapsedMs();
    // The name has no space after it, so it is still open when the budget runs out.
    partner.send("Dname");
    EXPECT_FALSE(ReadConsoleCommand(&request));
    EXPECT_EQ(partner.elapsedMs() - before, CONSOLE_ARG_MS);
    // The next command is served as usual.
    partner.send("##X0064");
    ASSERT_TRUE(ReadConsoleCommand(&request));
    RunConsoleCommand(&request);
    // The stray "##" is skipped within the same read, and 0x0064 is 100, stored as 100 * 40 =
    // 4000.
    EXPECT_EQ(QVTCamGetSettings()->m_fixedExposure, 4000);
}

TEST(ConsoleBytes, ArgumentsOfTheTable) {
    struct Case {
        const char* input;
        bool ready;
        U16 arg0, arg1;
    };
    // A bad digit does not by itself refuse a command: each Z costs one argument, whose -1 becomes
    // 0xFFFF in the U16. The bound depends on the command, as L takes FFFF and A does not. The
    // size after D's file name fills both arguments, high half first.
    const Case cases[] = {
        {"R0101", true, 0x101, 0},
        {"M010F0001", true, 0x10F, 1},
        {"MZZ", true, 0xFFFF, 0xFFFF},
        {"AFFFF", false, 0, 0},
        {"Az000", false, 0, 0},
        {"LFFFF", true, 0xFFFF, 0},
        {"c00010002", true, 1, 2},
        {"K", false, 0, 0},
        {"N12345678", true, 0x1234, 0x5678},
        {"Da.bin 00000100", true, 0, 0x100},
    };
    for (const Case& c : cases) {
        ConsolePartner partner;
        partner.send(c.input);
        ConsoleRequest request;
        EXPECT_EQ(ReadConsoleCommand(&request) != FALSE, c.ready) << c.input;
        if (!c.ready) continue;
        EXPECT_EQ(request.arg[0], c.arg0) << c.input;
        EXPECT_EQ(request.arg[1], c.arg1) << c.input;
    }
    // 't' answers with ACK before it reads its length.
    ConsolePartner partner;
    partner.send("t0010");
    ConsoleRequest request;
    ASSERT_TRUE(ReadConsoleCommand(&request));
    EXPECT_EQ(partner.take(), "\x06");
    EXPECT_EQ(request.arg[0], 0x10);
}

TEST(ConsoleBytes, FreeBlocksFieldTakesSixOrTenCharacters) {
    TestRoot();
    struct Case {
        unsigned long blocks;
        const char* field;
    };
    // Static because the lambda becomes a plain function pointer and so cannot capture a local.
    static unsigned long freeBlocks;
    DiskStatFunction = [](const char*, struct statvfs* fs) {
        memset(fs, 0, sizeof(*fs));
        fs->f_bavail = freeBlocks;
        fs->f_frsize = 4096;
        return 0;
    };
    // 70000 is 0x11170, too big for four digits, so eight are sent; 60000 is 0xEA60 and fits the
    // short form ">:60".
    for (Case c : {Case{70000, " L00011170 "}, Case{60000, " L>:60 "}}) {
        freeBlocks = c.blocks;
        ConsolePartner partner;
        // Queued beforehand as the host's answer to the block's parity byte.
        partner.send("\x06");
        StatusBlock block;
        GetCameraStatusString(&block);
        EXPECT_TRUE(EmitString(&block, STATUS_BLOCKSIZE, TRUE));
        std::string sent = partner.take();
        ASSERT_EQ(sent.size(), 128u);
        EXPECT_NE(sent.find(c.field), std::string::npos) << sent;
        U8 parity = 0;
        // The last of the 128 bytes is the XOR of the 127 before it.
        for (size_t i = 0; i < 127; ++i)
            parity ^= (U8)sent[i];
        EXPECT_EQ((U8)sent[127], parity);
    }
}

TEST(ConsoleBytes, ABlockLongerThanItsSizeIsNotSent) {
    ConsolePartner partner;
    StatusBlock block;
    block.count = 0;
    std::string text(120, 'x');
    block.item[block.count++] = {0, 0, text.c_str()};
    // 0x10000 is the first value past 16 bits and needs the ten-character form, which no longer
    // fits after 120 characters of text. The length must be settled before the first byte goes
    // out, since a refused block leaves nothing on the port.
    block.item[block.count++] = {'S', 0x10000, nullptr};
    EXPECT_FALSE(EmitString(&block, STATUS_BLOCKSIZE, TRUE));
    EXPECT_EQ(partner.take(), "");
}

TEST(ConsoleBytes, ParityWaitSkipsOtherBytes) {
    struct Case {
        const char* answer;
        S16 result;
    };
    for (Case c : {Case{"x\x06", ACK_RECEIVED}, Case{"\x15", NAK_RECEIVED}, Case{"a#", '#'},
                   Case{"$", '$'}}) {
        ConsolePartner partner;
        Parity = 0x5A;
        partner.send(c.answer);
        EXPECT_EQ(parityWait(), c.result) << c.answer;
        // The parity byte goes out once and the sum restarts at 0 for the next block; a skipped
        // byte causes no second sending.
        EXPECT_EQ(partner.take(), "\x5A");
        EXPECT_EQ(Parity, 0);
        EXPECT_TRUE(partner.input.empty());
    }
}

TEST(ConsoleBytes, WaitingPollsTheTriggersAndSleeps) {
    ConsolePartner partner;
    SetWaitBudget(3);
    EXPECT_EQ(getChar(FALSE), -1);
    EXPECT_EQ(partner.emptyPolls, 3);
    // Three empty polls at 1000 microseconds each. The total accumulates, so the same 3000 after
    // the tight wait means that it added no sleep.
    EXPECT_EQ(partner.sleptUs, 3000);
    SetWaitBudget(3);
    EXPECT_EQ(getChar(TRUE), -1);
    EXPECT_EQ(partner.sleptUs, 3000) << "the tight wait waits in the port, not in a sleep";
    // A stop request ends a wait that has no budget.
    partner.stopWhenIdle = true;
    EXPECT_EQ(getChar(FALSE), -1);
    EXPECT_TRUE(ConsoleStopping());
}

TEST(ConsoleBytes, DownloadNames) {
    struct Case {
        const char* name;
        bool plain;
    };
    // Two dots in a row are refused anywhere in the name, while a single leading dot or a
    // backslash is accepted. Control characters, DEL included, are refused.
    const Case cases[] = {
        {"zelmain", true}, {"VIEW.JPG", true},   {".profile", true}, {"a\\b", true},
        {"", false},       {"a/b", false},       {"/etc", false},    {"..", false},
        {"x..y", false},   {"tab\there", false}, {"del\x7f", false}, {"nl\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlainFileName(c.name) != FALSE, c.plain) << c.name;
}

} // namespace
