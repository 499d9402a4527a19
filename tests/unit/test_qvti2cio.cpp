// The I2C operations against a recording bus: request layouts, results, the clock, the bus lock.
//
// This file defines the host layer's four I2C functions itself, so the linker takes these
// instead of the i2c-dev / register-file ones: every request the unit makes is seen here.
#include "qvtdebug.h"
#include "zelio.h"
#include "zelplatform.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One transfer as ZelI2cSmbus received it. The device and address come from the open and select
// that went before, and the entry is stored before the failure checks, so refused transfers are
// counted as well.
struct Request {
    std::string device;
    int address;
    U8 readWrite;
    U8 command;
    U32 size;
    // For byte and word transfers block[0] shares its storage with the data in the union, so this
    // is a length only for block reads.
    U8 length; // block[0] as sent
};

// A device on the recording bus: 256 registers; a register listed in `failing` does not answer.
struct FakeBus {
    // Guards the registers and the recorded calls and requests while several threads transfer. The
    // tests read those without it, once the other threads are joined or held back.
    std::mutex lock;
    bool openFails = false;
    bool selectFails = false;
    int deviceAddress = MAXIM_SLAVE_ADDR;
    std::vector<int> failing;
    U8 regs[256] = {};
    // Lets the claimed length differ from the number of bytes the fake really filled in.
    U8 blockReply = 0; // when non-zero, the length the device claims for a block read
    std::vector<Request> requests;
    std::vector<std::string> calls; // open / select / smbus / close, in order
    int selectedAddress = -1;
    std::string openDevice;
    // Overlap detection: transfers in progress between open and close.
    std::atomic<int> inside{0};
    // High-water mark of inside: 1 means that transfers took turns, 2 or more that two of them
    // were open at once.
    std::atomic<int> maxInside{0};
    std::atomic<int> delayUs{0};
} bus;

// Runs before each test because the bus is one global object. openDevice and selectedAddress keep
// their old values, as every open and select sets them again before a request is recorded.
void resetBus() {
    std::lock_guard<std::mutex> g(bus.lock);
    bus.openFails = bus.selectFails = false;
    bus.deviceAddress = MAXIM_SLAVE_ADDR;
    bus.failing.clear();
    memset(bus.regs, 0, sizeof(bus.regs));
    bus.blockReply = 0;
    bus.requests.clear();
    bus.calls.clear();
    bus.inside = bus.maxInside = 0;
    bus.delayUs = 0;
}

} // namespace

int ZelI2cOpen(const char* cameraPath) {
    // A failed open leaves no trace in calls and does not raise inside, so the caller must not
    // close after it: the extra decrement would make the overlap count wrong.
    if (bus.openFails) return -1;
    int now = ++bus.inside;
    int seen = bus.maxInside.load();
    // Raises the maximum without a lock. When another thread changes maxInside first, the exchange
    // fails and reloads seen, and the loop ends once the stored maximum is at least now.
    while (now > seen && !bus.maxInside.compare_exchange_weak(seen, now)) {
    }
    std::lock_guard<std::mutex> g(bus.lock);
    bus.openDevice = cameraPath;
    bus.calls.push_back(std::string("open ") + cameraPath);
    return 42;
}

int ZelI2cSelect(int, U8 address) {
    std::lock_guard<std::mutex> g(bus.lock);
    bus.calls.push_back("select " + std::to_string(address));
    // The address is kept even when the select is made to fail, so a transfer attempted afterwards
    // is still recorded with the address it was meant for.
    bus.selectedAddress = address;
    return bus.selectFails ? -1 : 0;
}

int ZelI2cSmbus(int, U8 readWrite, U8 command, U32 size, union i2c_smbus_data* data) {
    // Sleeping before taking bus.lock keeps the fake from putting the transfers in turn itself;
    // only the code under test may do that.
    if (bus.delayUs) std::this_thread::sleep_for(std::chrono::microseconds(bus.delayUs.load()));
    std::lock_guard<std::mutex> g(bus.lock);
    bus.calls.push_back("smbus");
    bus.requests.push_back({bus.openDevice, bus.selectedAddress, readWrite, command, size, data->block[0]});
    // Any address but the fitted device's behaves like an empty bus: the select succeeds and the
    // transfer fails.
    if (bus.selectFails || bus.selectedAddress != bus.deviceAddress) return -1;
    for (int f : bus.failing)
        if (f == command) return -1;
    bool read = readWrite == I2C_SMBUS_READ;
    if (size == I2C_SMBUS_BYTE_DATA) {
        if (read) data->byte = bus.regs[command];
        else bus.regs[command] = data->byte;
    } else if (size == I2C_SMBUS_WORD_DATA) {
        // Words are stored low byte first: 0xEF in register 8 and 0xBE in register 9 read as
        // 0xBEEF. The mask wraps register 255 round to 0.
        if (read) data->word = (U16)(bus.regs[command] | bus.regs[(command + 1) & 0xff] << 8);
        else {
            bus.regs[command] = (U8)data->word;
            bus.regs[(command + 1) & 0xff] = (U8)(data->word >> 8);
        }
    } else {
        // On entry block[0] holds the wanted length, and that many registers are copied from
        // block[1] on. The claimed length replaces it only afterwards, so a request for 4 with
        // blockReply 30 carries 4 real bytes.
        int n = data->block[0];
        for (int i = 0; i < n; ++i) data->block[1 + i] = bus.regs[(command + i) & 0xff];
        if (bus.blockReply) data->block[0] = bus.blockReply;
    }
    return 0;
}

void ZelI2cClose(int) {
    {
        std::lock_guard<std::mutex> g(bus.lock);
        bus.calls.push_back("close");
    }
    --bus.inside;
}

namespace {

class I2cTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetBus();
        DebugLevel = 3;
    }
    // DebugLevel is global, so a level set by the message test must not carry over into later
    // tests.
    void TearDown() override { DebugLevel = 3; }
};

TEST_F(I2cTest, SetClockWritesEachByteToItsRegisterInOrderAndReadsItBack) {
    // Four different bytes, so any swapped order shows: register 0 gets 0x78 and register 3 gets
    // 0x12.
    RTCSetClock(0x12345678);
    ASSERT_EQ(bus.requests.size(), 4u);
    const U8 expected[4] = {0x78, 0x56, 0x34, 0x12};
    for (int i = 0; i < 4; ++i) {
        const Request& r = bus.requests[i];
        EXPECT_EQ(r.device, "/dev/i2c-1");
        EXPECT_EQ(r.address, 0x68);
        EXPECT_EQ(r.readWrite, I2C_SMBUS_WRITE);
        EXPECT_EQ(r.size, (U32)I2C_SMBUS_BYTE_DATA);
        EXPECT_EQ(r.command, i) << "write " << i;
        EXPECT_EQ(bus.regs[i], expected[i]);
    }
    // Each byte is a transfer of its own: open, select, transfer, close.
    std::vector<std::string> one = {"open /dev/i2c-1", "select 104", "smbus", "close"};
    // Four bytes with four calls each make 16, and i % 4 below picks the expected call within each
    // group. Address 104 is 0x68.
    ASSERT_EQ(bus.calls.size(), 16u);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(bus.calls[i], one[i % 4]);

    // Only the requests are cleared; the registers keep the bytes just written, which the read
    // must put together again.
    bus.requests.clear();
    EXPECT_EQ(RTCGetClock(), 0x12345678u);
    ASSERT_EQ(bus.requests.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bus.requests[i].command, i);
        EXPECT_EQ(bus.requests[i].readWrite, I2C_SMBUS_READ);
        EXPECT_EQ(bus.requests[i].size, (U32)I2C_SMBUS_BYTE_DATA);
    }
}

TEST_F(I2cTest, ClockReadFailures) {
    const U8 count[4] = {0x78, 0x56, 0x34, 0x12};
    memcpy(bus.regs, count, 4);
    bus.failing = {2};
    // Only the 0x34 of register 2 is replaced; the bytes from the other three registers stay in
    // their places.
    EXPECT_EQ(RTCGetClock(), 0x12FF5678u) << "a failing register 2 gives 0xFF in bits 16 to 23";
    bus.failing.clear();
    bus.openFails = true;
    EXPECT_EQ(RTCGetClock(), 0u) << "a bus that cannot be opened gives 0 in every byte";
}

TEST_F(I2cTest, ClockInitStartsTheOscillatorAndTellsWhetherTheClockAnswered) {
    // Set beforehand because resetBus leaves 0 here, and the final check for 0 would then not show
    // that the register was written.
    bus.regs[MAXIM_EOSC_REG] = 0x80;
    EXPECT_EQ(RTCInit(), 0);
    ASSERT_EQ(bus.requests.size(), 1u);
    EXPECT_EQ(bus.requests[0].command, MAXIM_EOSC_REG);
    EXPECT_EQ(bus.regs[MAXIM_EOSC_REG], 0);

    bus.deviceAddress = 0x28; // no clock fitted
    EXPECT_LT(RTCInit(), 0);
    bus.openFails = true;
    EXPECT_LT(RTCInit(), 0);
}

TEST_F(I2cTest, TransferLayoutsAndResults) {
    bus.deviceAddress = 0x10;
    EXPECT_EQ(I2cWriteWord(1, 0x10, 0x08, 0xBEEF), 0);
    EXPECT_EQ(bus.regs[0x08], 0xEF);
    EXPECT_EQ(bus.regs[0x09], 0xBE);
    EXPECT_EQ(I2cReadWord(1, 0x10, 0x08), 0xBEEF);
    EXPECT_EQ(I2cWriteByte(1, 0x10, 0x20, 0x7F), 0);
    EXPECT_EQ(I2cReadByte(1, 0x10, 0x20), 0x7F);
    // One row for each of the four calls above, in the same order.
    struct {
        U8 readWrite;
        U32 size;
        U8 command;
    } expected[] = {{I2C_SMBUS_WRITE, I2C_SMBUS_WORD_DATA, 0x08},
                    {I2C_SMBUS_READ, I2C_SMBUS_WORD_DATA, 0x08},
                    {I2C_SMBUS_WRITE, I2C_SMBUS_BYTE_DATA, 0x20},
                    {I2C_SMBUS_READ, I2C_SMBUS_BYTE_DATA, 0x20}};
    ASSERT_EQ(bus.requests.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bus.requests[i].readWrite, expected[i].readWrite) << i;
        EXPECT_EQ(bus.requests[i].size, expected[i].size) << i;
        EXPECT_EQ(bus.requests[i].command, expected[i].command) << i;
        EXPECT_EQ(bus.requests[i].address, 0x10) << i;
    }
    // Bus numbers: 0 is the first device, 1 and 2 (I2CPORT2) name the second.
    I2cReadByte(0, 0x10, 0);
    EXPECT_EQ(bus.requests.back().device, "/dev/i2c-0");
    I2cReadByte(I2CPORT2, 0x10, 0);
    EXPECT_EQ(bus.requests.back().device, "/dev/i2c-1");
}

TEST_F(I2cTest, FailureResults) {
    // Device does not answer (transfer fails) / bus cannot be opened.
    bus.deviceAddress = 0x10;
    U8 buffer[32];
    // The expected results differ when the bus cannot be opened: I2cReadByte and I2cReadMultiple
    // give 0, the others -1. Address 0x11 is one off the fitted device, so the transfer itself
    // fails in the first run of each case.
    struct {
        const char* what;
        int noAnswer, noBus;
        int (*op)(U8*);
    } cases[] = {
        {"I2cReadByte", -1, 0, [](U8*) { return I2cReadByte(1, 0x11, 0); }},
        {"I2cReadWord", -1, -1, [](U8*) { return I2cReadWord(1, 0x11, 0); }},
        {"I2cReadMultiple", -1, 0, [](U8* b) { return I2cReadMultiple(1, 0x11, 0, b, 8); }},
        {"I2cWriteByte", -1, -1, [](U8*) { return I2cWriteByte(1, 0x11, 0, 1); }},
        {"I2cWriteWord", -1, -1, [](U8*) { return I2cWriteWord(1, 0x11, 0, 1); }},
    };
    for (const auto& c : cases) {
        // The previous case left this set, so it has to be cleared before the no-answer half.
        bus.openFails = false;
        EXPECT_EQ(c.op(buffer), c.noAnswer) << c.what;
        bus.openFails = true;
        EXPECT_EQ(c.op(buffer), c.noBus) << c.what;
    }
    // A failed select is reported, the transfer still made, and its failure returned.
    bus.openFails = false;
    bus.selectFails = true;
    bus.requests.clear();
    // The address is the fitted device's, so the -1 can come only from the failed select.
    EXPECT_EQ(I2cReadByte(1, 0x10, 0), -1);
    EXPECT_EQ(bus.requests.size(), 1u);
}

TEST_F(I2cTest, BlockReadsAreLimitedTo32Bytes) {
    bus.deviceAddress = 0x1e;
    // Each register holds its own number, so the buffer shows both where the read began and its
    // order.
    for (int i = 0; i < 256; ++i) bus.regs[i] = (U8)i;
    // Larger than the 40 bytes asked for, so a copy past 32 would land inside the array and change
    // the 0xEE fill.
    U8 buffer[48];
    memset(buffer, 0xEE, sizeof(buffer));
    EXPECT_EQ(I2cReadMultiple(1, 0x1e, 0x28, buffer, 40), 32);
    // The cut from 40 to 32 is made before the request goes out, not on the reply.
    EXPECT_EQ(bus.requests.back().length, 32);
    EXPECT_EQ(bus.requests.back().size, (U32)I2C_SMBUS_I2C_BLOCK_BROKEN) << "32 bytes use size code 6";
    for (int i = 0; i < 32; ++i) EXPECT_EQ(buffer[i], 0x28 + i);
    EXPECT_EQ(buffer[32], 0xEE) << "nothing past 32 bytes";

    EXPECT_EQ(I2cReadMultiple(1, 0x1e, 0x28, buffer, 6), 6);
    EXPECT_EQ(bus.requests.back().length, 6);
    EXPECT_EQ(bus.requests.back().size, (U32)I2C_SMBUS_I2C_BLOCK_DATA);

    // A device claiming a longer block than asked for never writes past the caller's buffer.
    bus.blockReply = 30;
    memset(buffer, 0xEE, sizeof(buffer));
    EXPECT_EQ(I2cReadMultiple(1, 0x1e, 0, buffer, 4), 4);
    EXPECT_EQ(buffer[4], 0xEE);
}

TEST_F(I2cTest, MessagesAndTheirThresholds) {
    bus.deviceAddress = 0x10;
    // Each message is tried at the lowest level that shows it and at the one below: 5 and 4 for a
    // byte write, 4 and 3 for a word write, 6 and 5 for a word read.
    struct {
        int level;
        std::string (*op)();
        const char* shown;  // expected at this level
    } cases[] = {
        {5, [] { I2cWriteByte(1, 0x10, 4, 0x2a); return std::string(); },
         "\r0 returned from ioctl for port 1\n\r0 returned from i2cwritebyte for address 4, data 2a\n"},
        {4, [] { I2cWriteByte(1, 0x10, 4, 0x2a); return std::string(); }, ""},
        {4, [] { I2cWriteWord(1, 0x10, 8, 0x1234); return std::string(); },
         "\r0 returned from ioctl for port 1\n\r0 returned from i2cwritebyte for address 8, data 1234\n"},
        {3, [] { I2cWriteWord(1, 0x10, 8, 0x1234); return std::string(); }, ""},
        {6, [] { I2cReadWord(1, 0x10, 8); return std::string(); }, "\rRead 4660 from port 1 reg 8\n"},
        {5, [] { I2cReadWord(1, 0x10, 8); return std::string(); }, ""},
    };
    // The order matters: the word read expects 4660, which is 0x1234 as left in registers 8 and 9
    // by the word writes before it.
    for (const auto& c : cases) {
        DebugLevel = (U16)c.level;
        ::testing::internal::CaptureStderr();
        c.op();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.shown) << "level " << c.level;
    }
    bus.selectFails = true;
    // A failed select is reported from level 3 for a byte read, but only from level 5 for a word
    // read.
    const struct {
        int level;
        bool word;
        bool shown;
    } selects[] = {{3, false, true}, {2, false, false}, {5, true, true}, {4, true, false}};
    for (const auto& s : selects) {
        DebugLevel = (U16)s.level;
        ::testing::internal::CaptureStderr();
        if (s.word) I2cReadWord(1, 0x10, 0);
        else I2cReadByte(1, 0x10, 0);
        std::string err = ::testing::internal::GetCapturedStderr();
        // Searches for the line instead of comparing the whole text, so other messages at that
        // level do not matter.
        EXPECT_EQ(err.find("\rError Selecting I2c Slave\n") != std::string::npos, s.shown)
            << "level " << s.level << (s.word ? " word" : " byte");
    }
}

TEST_F(I2cTest, TwoThreadsOnTheBusNeverOverlap) {
    bus.deviceAddress = 0x10;
    bus.delayUs = 200; // widens each transfer so that an overlap would be seen
    // Alternates word writes and byte reads, so the test also fails if the two kinds of transfer
    // do not share one lock.
    auto hammer = [](int n) {
        for (int i = 0; i < n; ++i) {
            if (i % 2) I2cReadByte(1, 0x10, (U16)i);
            else I2cWriteWord(1, 0x10, (U16)i, (U16)i);
        }
    };
    std::thread a(hammer, 200), b(hammer, 200), c(hammer, 200);
    a.join();
    b.join();
    c.join();
    // Open raises this count before it waits for bus.lock, so an overlap is counted even if the
    // fake then holds the second thread back.
    EXPECT_EQ(bus.maxInside.load(), 1);
    // Three threads with 200 transfers each; none may be dropped while waiting for its turn.
    EXPECT_EQ(bus.requests.size(), 600u);
}

TEST_F(I2cTest, AHeldLockKeepsEveryTransferWaiting) {
    bus.deviceAddress = 0x10;
    EXPECT_EQ(I2cTakeSemaphore(), TRUE);
    std::atomic<bool> done{false};
    std::thread t([&] {
        I2cReadByte(1, 0x10, 0);
        done = true;
    });
    // Time for the thread to reach the lock. With delayUs at 0, a transfer that ignored the lock
    // would normally be finished by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(bus.calls.empty()) << "the bus was not even opened";
    // FALSE is the expected result of a release, while taking gives TRUE. It must come before the
    // join, since the thread cannot end while the lock is held.
    EXPECT_EQ(I2cGiveSemaphore(), FALSE);
    t.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(bus.requests.size(), 1u);
}

} // namespace
