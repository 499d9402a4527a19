// The sandbox's hardware: the GPIO tree, the devices on the I2C bus and the USB GPS port.
#ifndef SIMHARDWARE_H
#define SIMHARDWARE_H

#include <cstdint>
#include <string>
#include <vector>

// Writes DIR/sys/class/gpio and the register files of DIR/dev/i2c-1: the battery clock (when
// `rtc`), the two light sensors and the inertial unit `imu` (bno055, lsm9ds0, lsm9ds0-2 for
// the secondary addresses, lsm9ds1 or none), each with plausible readings of a camera standing
// level in daylight. False when `imu` names no known unit or a file cannot be written.
bool SimWriteHardware(const std::string& dir, bool rtc, const std::string& imu);

// The GPIO chip of the header's lines in DIR/sys/class/gpio: gpiochipBASE with its label, base
// and line count, as the kernel shows it (gpiochip0 labelled pinctrl-bcm2835 on older kernels;
// from 6.6 on a base of its own, such as 512 on a Pi 4 or 571 for a Pi 5's pinctrl-rp1).
struct SimGpioChip {
    int base = 0;
    std::string label = "pinctrl-bcm2835";
};
bool SimWriteGpioChip(const std::string& dir, const SimGpioChip& chip);

// Rewrites registers of one device file ("28", "10-0", ...) from register `first` on.
bool SimWriteRegisters(const std::string& dir, const std::string& device, int first,
                       const std::vector<uint8_t>& bytes);
// One 16-bit register of a light sensor: `sensor` 0 is the RGB one, 1 the NIR one.
bool SimSetLight(const std::string& dir, int sensor, int reg, unsigned value);
// The BNO055's Euler angles in its own counts (1/900 radian).
bool SimSetEuler(const std::string& dir, int heading, int roll, int pitch);
// Raw axes of an LSM9 part: `imu` as for SimWriteHardware, `sensor` "mag", "acc" or "gyro".
bool SimSetLsmAxes(const std::string& dir, const std::string& imu, const std::string& sensor, int x,
                   int y, int z);

// A USB GPS receiver: a pseudo-terminal whose slave side is linked at DIR/dev/ttyACM0 (or
// DIR/dev/ttyUSB0 when the sandbox is a one-processor board). Returns the master side, or -1.
int SimOpenGpsPort(const std::string& dir);
// Sends bytes to the receiver's port, a line at a time at the pace of a `baud` line (no
// pacing when 0). When the port is set to another speed, each line arrives as a UART at that
// speed would take it (SimUartReceive), as with a real receiver.
bool SimGpsSend(int master, const std::string& bytes, int baud);
// The bytes a UART at `rxBaud` takes from `bytes` sent back to back at `txBaud` (8N1): bits
// sampled in the middle at its own rate, a missing stop bit read as NUL (the terminal's
// framing-error byte).
std::string SimUartReceive(const std::string& bytes, int txBaud, int rxBaud);
// The speed the port's user set (the master side reads the slave's settings), 0 if unknown.
int SimPortBaud(int master);
// `zelsim gps DIR [--baud N]`: opens the port and sends standard input to it until it ends.
int SimGpsTool(int argc, char** argv);

#endif
