// I2C bus access under one process-wide lock, and the battery-backed clock on it.
#include "qvtdebug.h"
#include "zelio.h"
#include "zelplatform.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

const char* i2cDevices[3] = {"/dev/i2c-0", "/dev/i2c-1", "/dev/i2c-2"};
const U32 i2cLockWaitUs = 1000;

// The bus lock: held over one whole open, select, transfer and close.
std::atomic<BOOL> i2cSemaphore{FALSE};

// Holds the bus lock and the open device for one transfer; both are given back on every path.
struct BusTransfer {
    int fd;
    explicit BusTransfer(U8 port) {
        I2cTakeSemaphore();
        fd = port < 3 ? ZelI2cOpen(i2cDevices[port]) : -1;
    }
    ~BusTransfer() {
        if (fd >= 0) ZelI2cClose(fd);
        I2cGiveSemaphore();
    }
    BusTransfer(const BusTransfer&) = delete;
    BusTransfer& operator=(const BusTransfer&) = delete;
};

int writeData(U8 port, U8 address, U16 regnum, U32 size, U16 value, int threshold) {
    BusTransfer bus(port);
    if (bus.fd < 0) return -1;
    int rc = ZelI2cSelect(bus.fd, address);
    DebugMsg(threshold, "\r%d returned from ioctl for port %d\n", rc, port);
    union i2c_smbus_data data;
    memset(&data, 0, sizeof(data));
    if (size == I2C_SMBUS_BYTE_DATA) data.byte = (U8)value;
    else data.word = value;
    rc = ZelI2cSmbus(bus.fd, I2C_SMBUS_WRITE, (U8)regnum, size, &data);
    DebugMsg(threshold, "\r%d returned from i2cwritebyte for address %0x, data %0x\n", rc, regnum,
             value);
    return rc;
}

} // namespace

BOOL I2cTakeSemaphore() {
    while (i2cSemaphore.exchange(TRUE, std::memory_order_acquire)) {
        // A thread asked to stop still waits its turn: the wait must not turn into a spin.
        if (ZelSleepUs(i2cLockWaitUs))
            std::this_thread::sleep_for(std::chrono::microseconds(i2cLockWaitUs));
    }
    return TRUE;
}

BOOL I2cGiveSemaphore() {
    i2cSemaphore.store(FALSE, std::memory_order_release);
    return FALSE;
}

int I2cWriteByte(U8 port, U8 address, U16 regnum, U8 data) {
    return writeData(port, address, regnum, I2C_SMBUS_BYTE_DATA, data, 4);
}

int I2cWriteWord(U8 port, U8 address, U16 regnum, U16 data) {
    return writeData(port, address, regnum, I2C_SMBUS_WORD_DATA, data, 3);
}

int I2cReadByte(U8 port, U8 address, U16 regnum) {
    BusTransfer bus(port);
    if (bus.fd < 0) return 0;
    if (ZelI2cSelect(bus.fd, address) < 0) DebugMsg(2, "\rError Selecting I2c Slave\n");
    union i2c_smbus_data data;
    memset(&data, 0, sizeof(data));
    int result = ZelI2cSmbus(bus.fd, I2C_SMBUS_READ, (U8)regnum, I2C_SMBUS_BYTE_DATA, &data) < 0
                     ? -1
                     : data.byte;
    DebugMsg(5, "\rRead %c from port %d\n", result, port);
    return result;
}

int I2cReadWord(U8 port, U8 address, U16 regnum) {
    BusTransfer bus(port);
    if (bus.fd < 0) return -1;
    if (ZelI2cSelect(bus.fd, address) < 0) DebugMsg(4, "\rError Selecting I2c Slave\n");
    union i2c_smbus_data data;
    memset(&data, 0, sizeof(data));
    int result = ZelI2cSmbus(bus.fd, I2C_SMBUS_READ, (U8)regnum, I2C_SMBUS_WORD_DATA, &data) < 0
                     ? -1
                     : data.word;
    DebugMsg(5, "\rRead %d from port %d reg %d\n", result, port, regnum);
    return result;
}

int I2cReadMultiple(U8 port, U8 address, U16 regnum, U8* buffer, U8 size) {
    U8 length = size > I2C_SMBUS_BLOCK_MAX ? I2C_SMBUS_BLOCK_MAX : size;
    BusTransfer bus(port);
    if (bus.fd < 0) return 0;
    if (ZelI2cSelect(bus.fd, address) < 0) DebugMsg(2, "\rError Selecting I2c Slave\n");
    union i2c_smbus_data data;
    memset(&data, 0, sizeof(data));
    data.block[0] = length;
    U32 code = length == I2C_SMBUS_BLOCK_MAX ? I2C_SMBUS_I2C_BLOCK_BROKEN : I2C_SMBUS_I2C_BLOCK_DATA;
    if (ZelI2cSmbus(bus.fd, I2C_SMBUS_READ, (U8)regnum, code, &data) < 0) return -1;
    // Never more than was asked for: the caller's buffer holds `size` bytes.
    int delivered = data.block[0] < length ? data.block[0] : length;
    memcpy(buffer, &data.block[1], (size_t)delivered);
    return delivered;
}

int ILSInit() { return 0; }

int RTCInit() { return I2cWriteByte(I2CPORT1, MAXIM_SLAVE_ADDR, MAXIM_EOSC_REG, 0); }

U32 RTCGetClock() {
    U32 count = 0;
    for (int i = 0; i < 4; ++i) {
        // A failed transfer gives -1, that is 0xFF in its byte; a bus that cannot be opened 0.
        U32 byte = (U8)I2cReadByte(I2CPORT1, MAXIM_SLAVE_ADDR, (U16)(MAXIM_BYTE0_REG + i));
        count |= byte << (8 * i);
    }
    return count;
}

void RTCSetClock(U32 count) {
    for (int i = 0; i < 4; ++i)
        I2cWriteByte(I2CPORT1, MAXIM_SLAVE_ADDR, (U16)(MAXIM_BYTE0_REG + i), (U8)(count >> (8 * i)));
}
