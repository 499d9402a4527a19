// The sandbox's hardware: the GPIO tree and the devices on the I2C bus.
#ifndef SIMHARDWARE_H
#define SIMHARDWARE_H

#include <string>

// Writes DIR/sys/class/gpio and the register files of DIR/dev/i2c-1: the battery clock (when
// `rtc`), the two light sensors and the inertial unit `imu` (bno055, lsm9ds0, lsm9ds1 or none).
// False when `imu` names no known unit or a file cannot be written.
bool SimWriteHardware(const std::string& dir, bool rtc, const std::string& imu);

#endif
