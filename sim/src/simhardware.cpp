// The sandbox's hardware: sysfs GPIO files, one 256-byte register file per I2C device, and a
// pseudo-terminal standing for the USB GPS receiver.
#include "simhardware.h"

#include "simcommon.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <termios.h>
#include <iostream>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace {

typedef std::vector<std::pair<int, int>> RegisterSet;

// Register contents: 256 bytes, zero except the given (register, value) pairs.
std::string registerFile(const RegisterSet& set = {}) {
    std::string regs(256, '\0');
    for (const auto& p : set)
        regs[(size_t)p.first] = (char)p.second;
    return regs;
}

// A little-endian 16-bit value at `reg` and `reg` + 1.
void put16(RegisterSet& set, int reg, int value) {
    set.push_back({reg, value & 0xff});
    set.push_back({reg + 1, (value >> 8) & 0xff});
}

void putAxes(RegisterSet& set, int reg, int x, int y, int z) {
    put16(set, reg, x);
    put16(set, reg + 2, y);
    put16(set, reg + 4, z);
}

// Light sensor registers are words: register N is bytes 2N and 2N+1.
RegisterSet lightSensor(const std::vector<std::pair<int, int>>& words) {
    RegisterSet set;
    for (const auto& w : words)
        put16(set, 2 * w.first, w.second);
    return set;
}

// Where an LSM9 part keeps a sensor's axes: device file and first register.
struct AxesPlace {
    const char* imu;
    const char* sensor;
    const char* device;
    int reg;
};
const AxesPlace axesPlaces[] = {
    {"lsm9ds0", "mag", "1e", 0x08},   {"lsm9ds0", "acc", "1e", 0x28},
    {"lsm9ds0", "gyro", "6a", 0x28},  {"lsm9ds0-2", "mag", "1d", 0x08},
    {"lsm9ds0-2", "acc", "1d", 0x28}, {"lsm9ds0-2", "gyro", "6b", 0x28},
    {"lsm9ds1", "mag", "1c", 0x28},   {"lsm9ds1", "acc", "6a", 0x28},
    {"lsm9ds1", "gyro", "6a", 0x18},
};

bool lsmAxes(const std::string& imu, const std::string& sensor, std::string* device, int* reg) {
    for (const AxesPlace& p : axesPlaces) {
        if (imu == p.imu && sensor == p.sensor) {
            *device = p.device;
            *reg = p.reg;
            return true;
        }
    }
    return false;
}

// Level, facing a little east of north, still: magnetometer, accelerometer (1 g on Z), gyro.
const int kMag[3] = {400, -60, -300};
const int kAcc[3] = {0, 0, 16384};

bool addInertialUnit(const std::string& imu,
                     std::vector<std::pair<std::string, std::string>>& files) {
    if (imu == "none") return true;
    if (imu == "bno055") {
        RegisterSet bno = {{0x00, 0xA0}, {0x35, 0xFF}}; // chip id; fully calibrated
        put16(bno, 0x1A, 1414);                         // heading 90 degrees (pi/2 * 900)
        put16(bno, 0x1C, 45);                           // roll 0.05 rad
        put16(bno, 0x1E, -90);                          // pitch -0.1 rad
        putAxes(bno, 0x0E, 120, -35, -410);             // magnetometer
        for (int reg = 0x55; reg < 0x6B; ++reg)
            bno.push_back({reg, (reg * 7) & 0xff}); // offsets
        files.push_back({"28", registerFile(bno)});
        return true;
    }
    std::string magDev, accDev, gyroDev;
    int magReg = 0, accReg = 0, gyroReg = 0;
    if (!lsmAxes(imu, "mag", &magDev, &magReg)) return false;
    lsmAxes(imu, "acc", &accDev, &accReg);
    lsmAxes(imu, "gyro", &gyroDev, &gyroReg);
    RegisterSet mag, gyro;
    bool ds1 = imu == "lsm9ds1";
    mag.push_back({0x0F, ds1 ? 0x3D : 0x49}); // who am I of the magnetometer part
    gyro.push_back({0x0F, ds1 ? 0x68 : 0xD4});
    putAxes(mag, magReg, kMag[0], kMag[1], kMag[2]);
    RegisterSet& acc = accDev == magDev ? mag : gyro;
    putAxes(acc, accReg, kAcc[0], kAcc[1], kAcc[2]);
    putAxes(gyro, gyroReg, 0, 0, 0);
    files.push_back({magDev, registerFile(mag)});
    files.push_back({gyroDev, registerFile(gyro)});
    return true;
}

std::string busFile(const std::string& dir, const std::string& device) {
    return dir + "/dev/i2c-1/" + device;
}

bool oneProcessorBoard(const std::string& dir) {
    std::string config;
    SimReadFile(dir + "/sim/config", config);
    return ("\n" + config).find("\ncpus=1\n") != std::string::npos;
}

// The receiver's port as the board names it.
std::string gpsPortLink(const std::string& dir) {
    return dir + (oneProcessorBoard(dir) ? "/dev/ttyUSB0" : "/dev/ttyACM0");
}

} // namespace

bool SimWriteHardware(const std::string& dir, bool rtc, const std::string& imu) {
    std::vector<std::pair<std::string, std::string>> files;
    struct timespec setAt = {0, 0};
    if (rtc) {
        // A clock set at the set-up: the seconds counter holds its time, and the host layer
        // counts on from the file's last write, as the battery keeps a clock running. The file
        // is dated to the whole second it holds, so the count stays in step with the world's.
        clock_gettime(CLOCK_REALTIME, &setAt);
        setAt.tv_nsec = 0;
        unsigned long now = (unsigned long)setAt.tv_sec;
        files.push_back({"68", registerFile({{0, now & 0xff},
                                             {1, (now >> 8) & 0xff},
                                             {2, (now >> 16) & 0xff},
                                             {3, (now >> 24) & 0xff}})});
    }
    // Red, green, blue and white channels (registers 8 to 11) of each light sensor.
    files.push_back(
        {"10-0", registerFile(lightSensor({{8, 12000}, {9, 16000}, {10, 8000}, {11, 30000}}))});
    files.push_back(
        {"10-1", registerFile(lightSensor({{8, 3000}, {9, 3000}, {10, 3000}, {11, 20000}}))});
    if (!addInertialUnit(imu, files)) {
        fprintf(stderr, "zelsim setup: unknown inertial unit %s\n", imu.c_str());
        return false;
    }

    std::string gpio = dir + "/sys/class/gpio", bus = dir + "/dev/i2c-1";
    bool ok = SimMakeDirs(gpio) && SimMakeDirs(bus) && SimWriteFile(gpio + "/export", "") &&
              SimWriteFile(gpio + "/unexport", "");
    for (const auto& f : files)
        ok = ok && SimWriteFile(bus + "/" + f.first, f.second);
    const struct timespec dated[2] = {setAt, setAt};
    if (ok && rtc) ok = utimensat(AT_FDCWD, (bus + "/68").c_str(), dated, 0) == 0;
    return ok;
}

bool SimWriteGpioChip(const std::string& dir, const SimGpioChip& chip) {
    std::string at = dir + "/sys/class/gpio/gpiochip" + std::to_string(chip.base);
    // The Pi 4's controller has 58 lines, the others 54.
    int lines = chip.label == "pinctrl-bcm2711" ? 58 : 54;
    return SimMakeDirs(at) && SimWriteFile(at + "/label", chip.label + "\n") &&
           SimWriteFile(at + "/base", std::to_string(chip.base) + "\n") &&
           SimWriteFile(at + "/ngpio", std::to_string(lines) + "\n");
}

bool SimWriteRegisters(const std::string& dir, const std::string& device, int first,
                       const std::vector<uint8_t>& bytes) {
    if (first < 0 || first + (int)bytes.size() > 256) return false;
    int fd = open(busFile(dir, device).c_str(), O_WRONLY);
    if (fd < 0) return false;
    bool ok = pwrite(fd, bytes.data(), bytes.size(), first) == (ssize_t)bytes.size();
    close(fd);
    return ok;
}

bool SimSetLight(const std::string& dir, int sensor, int reg, unsigned value) {
    return SimWriteRegisters(dir, sensor ? "10-1" : "10-0", 2 * reg,
                             {(uint8_t)(value & 0xff), (uint8_t)((value >> 8) & 0xff)});
}

bool SimSetEuler(const std::string& dir, int heading, int roll, int pitch) {
    std::vector<uint8_t> b;
    for (int v : {heading, roll, pitch}) {
        b.push_back((uint8_t)(v & 0xff));
        b.push_back((uint8_t)((v >> 8) & 0xff));
    }
    return SimWriteRegisters(dir, "28", 0x1A, b);
}

bool SimSetLsmAxes(const std::string& dir, const std::string& imu, const std::string& sensor, int x,
                   int y, int z) {
    std::string device;
    int reg = 0;
    if (!lsmAxes(imu, sensor, &device, &reg)) return false;
    std::vector<uint8_t> b;
    for (int v : {x, y, z}) {
        b.push_back((uint8_t)(v & 0xff));
        b.push_back((uint8_t)((v >> 8) & 0xff));
    }
    return SimWriteRegisters(dir, device, reg, b);
}

int SimOpenGpsPort(const std::string& dir) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return -1;
    if (grantpt(master) != 0 || unlockpt(master) != 0) {
        close(master);
        return -1;
    }
    std::string link = gpsPortLink(dir);
    unlink(link.c_str());
    if (!SimMakeDirs(dir + "/dev") || symlink(ptsname(master), link.c_str()) != 0) {
        close(master);
        return -1;
    }
    return master;
}

std::string SimUartReceive(const std::string& bytes, int txBaud, int rxBaud) {
    if (txBaud <= 0 || rxBaud <= 0 || txBaud == rxBaud) return bytes;
    // Times in units of one sent bit; the line idles high before and after.
    const double rxBit = (double)txBaud / rxBaud;
    const long bits = 10L * (long)bytes.size();
    auto level = [&](double t) {
        if (t < 0) return 1;
        long i = (long)t;
        if (i >= bits) return 1;
        int bit = (int)(i % 10);
        if (bit == 0) return 0;
        if (bit == 9) return 1;
        return ((uint8_t)bytes[(size_t)(i / 10)] >> (bit - 1)) & 1;
    };
    std::string out;
    double t = 0;
    // Start bits begin where the line falls, on a sent bit's edge.
    for (long edge = 0; edge < bits; ++edge) {
        if (edge < t || level(edge - 1) == 0 || level(edge) == 1) continue;
        if (level(edge + rxBit / 2) != 0) continue; // a glitch, not a start bit
        uint8_t byte = 0;
        for (int k = 0; k < 8; ++k)
            byte |= (uint8_t)(level(edge + rxBit * (k + 1.5)) << k);
        bool framed = level(edge + rxBit * 9.5) == 1;
        out.push_back(framed ? (char)byte : '\0');
        t = edge + rxBit * 9.5;
    }
    return out;
}

int SimPortBaud(int master) {
    struct termios t;
    if (tcgetattr(master, &t) != 0) return 0;
    static const struct {
        speed_t speed;
        int baud;
    } speeds[] = {{B1200, 1200},   {B2400, 2400},   {B4800, 4800},   {B9600, 9600},
                  {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    for (const auto& s : speeds)
        if (cfgetispeed(&t) == s.speed) return s.baud;
    return 0;
}

bool SimGpsSend(int master, const std::string& bytes, int baud) {
    // Ten bits a character on the line: start, eight data bits, stop.
    long usPerByte = baud > 0 ? 10000000L / baud : 0;
    // A line at a time, then its time on the line: a sender that the machine stalls never leaves
    // the camera half a sentence to give up on (it waits 250 ms for each character).
    for (size_t done = 0; done < bytes.size();) {
        size_t end = bytes.find('\n', done);
        size_t n = (end == std::string::npos ? bytes.size() : end + 1) - done;
        if (usPerByte == 0) n = bytes.size() - done;
        // The camera's speed is read at each line: it changes it while it searches.
        const int camera = SimPortBaud(master);
        const std::string line = camera > 0 ? SimUartReceive(bytes.substr(done, n), baud, camera)
                                            : bytes.substr(done, n);
        for (size_t sent = 0; sent < line.size();) {
            ssize_t w = write(master, line.data() + sent, line.size() - sent);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            sent += (size_t)w;
        }
        done += n;
        if (usPerByte > 0) usleep((useconds_t)(usPerByte * (long)n));
    }
    return true;
}

int SimGpsTool(int argc, char** argv) {
    if (argc < 1) {
        fprintf(stderr, "usage: zelsim gps DIR [--baud N]  (sentences on standard input)\n");
        return 2;
    }
    std::string dir = argv[0];
    int baud = 4800;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "--baud") == 0) baud = atoi(argv[++i]);
    int master = SimOpenGpsPort(dir);
    if (master < 0) {
        perror("zelsim gps");
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line))
        if (!SimGpsSend(master, line + "\r\n", baud)) break;
    // The receiver is unplugged: its terminal number may go to someone else next.
    close(master);
    unlink(gpsPortLink(dir).c_str());
    return 0;
}
