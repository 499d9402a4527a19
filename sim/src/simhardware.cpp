// The sandbox's hardware: sysfs GPIO files and one 256-byte register file per I2C device.
#include "simhardware.h"

#include "simcommon.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

namespace {

// Register contents: 256 bytes, zero except the given (register, value) pairs.
std::string registerFile(const std::vector<std::pair<int, int>>& set = {}) {
    std::string regs(256, '\0');
    for (const auto& p : set) regs[(size_t)p.first] = (char)p.second;
    return regs;
}

} // namespace

bool SimWriteHardware(const std::string& dir, bool rtc, const std::string& imu) {
    std::vector<std::pair<std::string, std::string>> files;
    if (rtc) {
        // A clock that was set once: the seconds counter holds the time of the set-up.
        unsigned long now = (unsigned long)time(nullptr);
        files.push_back({"68", registerFile({{0, now & 0xff}, {1, (now >> 8) & 0xff},
                                             {2, (now >> 16) & 0xff}, {3, (now >> 24) & 0xff}})});
    }
    files.push_back({"10-0", registerFile()});
    files.push_back({"10-1", registerFile()});
    // Inertial units: only their identification registers so far.
    if (imu == "bno055") {
        files.push_back({"28", registerFile({{0x00, 0xA0}})});
    } else if (imu == "lsm9ds0") {
        files.push_back({"1e", registerFile({{0x0F, 0x49}})});
        files.push_back({"6a", registerFile()});
    } else if (imu == "lsm9ds1") {
        files.push_back({"1c", registerFile({{0x0F, 0x3D}})});
        files.push_back({"6a", registerFile()});
    } else if (imu != "none") {
        fprintf(stderr, "zelsim setup: unknown inertial unit %s\n", imu.c_str());
        return false;
    }

    std::string gpio = dir + "/sys/class/gpio", bus = dir + "/dev/i2c-1";
    bool ok = SimMakeDirs(gpio) && SimMakeDirs(bus) && SimWriteFile(gpio + "/export", "") &&
              SimWriteFile(gpio + "/unexport", "");
    for (const auto& f : files) ok = ok && SimWriteFile(bus + "/" + f.first, f.second);
    return ok;
}
