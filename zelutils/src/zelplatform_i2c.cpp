// The host layer's I2C access: i2c-dev on the camera, register files in a sandbox.
#include "zelio.h"
#include "zelplatform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

static_assert(I2C_SLAVE == 0x0703 && I2C_SMBUS == 0x0720, "i2c-dev requests");

namespace {

const int registerCount = 256;

// Sandbox: the slave selected on each open bus folder.
std::mutex selectedLock;
std::map<int, int> selected;

std::string deviceFile(int address) {
    char name[16];
    if (address == VISHAY_SLAVE_ADDR) {
        char value[4] = "0";
        ssize_t got = 0;
        // The selector line as the camera numbers it: from the header chip's base.
        ZelGpioRead(ZelGpioLinePath(VISHAY_SELECTOR, "value").c_str(), value, sizeof(value) - 1, &got);
        snprintf(name, sizeof(name), "%02x-%c", address, got > 0 && value[0] == '1' ? '1' : '0');
    } else {
        snprintf(name, sizeof(name), "%02x", address);
    }
    return name;
}

// Reads or writes `count` consecutive registers; every one of them must answer.
bool registers(int file, bool write, int first, U8* bytes, int count) {
    struct stat st;
    if (fstat(file, &st) != 0 || first + count > st.st_size || first + count > registerCount) {
        errno = EREMOTEIO;
        return false;
    }
    ssize_t n = write ? pwrite(file, bytes, (size_t)count, first) : pread(file, bytes, (size_t)count, first);
    if (n != count) {
        errno = EREMOTEIO;
        return false;
    }
    return true;
}

// The ST inertial parts read on through the following registers when bit 7 of the register
// number is set; the register itself is in the low seven bits.
bool autoIncrementing(int address) {
    return address == 0x1c || address == 0x1d || address == 0x1e || address == 0x6a || address == 0x6b;
}

// The battery clock counts on by itself: its seconds counter (registers 0 to 3) reads as the
// count last written plus the whole seconds since then (the file's date, which writes of its
// other registers keep), so the sandbox's camera clock keeps the time of its world.
void tickingClock(int file, int first, U8* bytes, int count) {
    U8 counter[4];
    struct stat st;
    struct timespec now;
    if (first > MAXIM_BYTE3_REG || fstat(file, &st) != 0 || pread(file, counter, 4, 0) != 4 ||
        clock_gettime(CLOCK_REALTIME, &now) != 0)
        return;
    const double since = (double)(now.tv_sec - st.st_mtim.tv_sec) +
                         (double)(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
    U32 value = (U32)counter[0] | (U32)counter[1] << 8 | (U32)counter[2] << 16 | (U32)counter[3] << 24;
    if (since > 0) value += (U32)since;
    for (int r = first; r < first + count && r <= MAXIM_BYTE3_REG; ++r)
        bytes[r - first] = (U8)(value >> (8 * r));
}

int sandboxTransfer(int bus, int address, U8 readWrite, U8 command, U32 size,
                    union i2c_smbus_data* data) {
    int file = openat(bus, deviceFile(address).c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0) {
        errno = ENXIO; // no device answers at this address
        return -1;
    }
    bool read = readWrite == I2C_SMBUS_READ;
    bool ok = false;
    // The clock counts from its counter's last setting: other registers written leave it be.
    struct stat before;
    const bool keepDate = !read && address == MAXIM_SLAVE_ADDR && command > MAXIM_BYTE3_REG &&
                          fstat(file, &before) == 0;
    U8 pair[2];
    switch (size) {
    case I2C_SMBUS_BYTE_DATA: ok = registers(file, !read, command, &data->byte, 1); break;
    case I2C_SMBUS_WORD_DATA:
        pair[0] = (U8)(data->word & 0xff);
        pair[1] = (U8)(data->word >> 8);
        // The light sensors' registers are 16 bits wide: register N is bytes 2N and 2N+1.
        ok = registers(file, !read, address == VISHAY_SLAVE_ADDR ? 2 * command : command, pair, 2);
        if (ok && read) data->word = (U16)(pair[0] | (pair[1] << 8));
        break;
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_I2C_BLOCK_DATA: {
        // As i2c-dev does: the old block read always asks for the largest block.
        if (size == I2C_SMBUS_I2C_BLOCK_BROKEN && read) data->block[0] = I2C_SMBUS_BLOCK_MAX;
        int length = data->block[0];
        if (length < 1 || length > I2C_SMBUS_BLOCK_MAX) {
            errno = EINVAL;
            break;
        }
        int first = autoIncrementing(address) ? (command & 0x7f) : command;
        ok = registers(file, !read, first, &data->block[1], length);
        break;
    }
    default: errno = EOPNOTSUPP; break;
    }
    if (ok && keepDate) {
        const struct timespec dates[2] = {before.st_atim, before.st_mtim};
        futimens(file, dates);
    }
    if (ok && read && address == MAXIM_SLAVE_ADDR) {
        if (size == I2C_SMBUS_BYTE_DATA) tickingClock(file, command, &data->byte, 1);
        if (size == I2C_SMBUS_I2C_BLOCK_DATA || size == I2C_SMBUS_I2C_BLOCK_BROKEN)
            tickingClock(file, command, &data->block[1], data->block[0]);
    }
    int err = errno;
    close(file);
    errno = err;
    return ok ? 0 : -1;
}

} // namespace

int ZelI2cOpen(const char* cameraPath) {
    std::string path = ZelPath(cameraPath);
    if (!ZelInSandbox()) return open(path.c_str(), O_RDWR | O_CLOEXEC);
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        std::lock_guard<std::mutex> g(selectedLock);
        selected[fd] = -1;
    }
    return fd;
}

int ZelI2cSelect(int fd, U8 address) {
    if (!ZelInSandbox()) return ioctl(fd, I2C_SLAVE, (unsigned long)address);
    std::lock_guard<std::mutex> g(selectedLock);
    auto it = selected.find(fd);
    if (it == selected.end() || address > 0x7f) {
        errno = it == selected.end() ? EBADF : EINVAL;
        return -1;
    }
    it->second = address;
    return 0;
}

int ZelI2cSmbus(int fd, U8 readWrite, U8 command, U32 size, union i2c_smbus_data* data) {
    if (!ZelInSandbox()) {
        struct i2c_smbus_ioctl_data args = {readWrite, command, size, data};
        return ioctl(fd, I2C_SMBUS, &args);
    }
    int address = -1;
    {
        std::lock_guard<std::mutex> g(selectedLock);
        auto it = selected.find(fd);
        if (it == selected.end()) {
            errno = EBADF;
            return -1;
        }
        address = it->second;
    }
    if (address < 0) {
        errno = EINVAL; // no slave selected
        return -1;
    }
    return sandboxTransfer(fd, address, readWrite, command, size, data);
}

void ZelI2cClose(int fd) {
    if (fd < 0) return;
    if (ZelInSandbox()) {
        std::lock_guard<std::mutex> g(selectedLock);
        selected.erase(fd);
    }
    close(fd);
}
