// Registers of the Bosch BNO055 orientation sensor (page 0) used by the attitude code.
#ifndef BNO055_H
#define BNO055_H

#define BNO055_ADDR 0x28
#define BNO055_ID 0xA0

#define BNO055_CHIP_ID_ADDR 0x00
#define BNO055_MAG_DATA_X_LSB_ADDR 0x0E
#define BNO055_MAG_DATA_X_MSB_ADDR 0x0F
#define BNO055_MAG_DATA_Y_LSB_ADDR 0x10
#define BNO055_MAG_DATA_Y_MSB_ADDR 0x11
#define BNO055_MAG_DATA_Z_LSB_ADDR 0x12
#define BNO055_MAG_DATA_Z_MSB_ADDR 0x13
// Euler angles: signed 16-bit counts of 1/900 radian (with the unit selection below).
#define BNO055_EULER_H_LSB_ADDR 0x1A
#define BNO055_EULER_H_MSB_ADDR 0x1B
#define BNO055_EULER_R_LSB_ADDR 0x1C
#define BNO055_EULER_R_MSB_ADDR 0x1D
#define BNO055_EULER_P_LSB_ADDR 0x1E
#define BNO055_EULER_P_MSB_ADDR 0x1F
// Calibration levels 0-3: system bits 7-6, gyroscope 5-4, accelerometer 3-2, magnetometer 1-0.
#define BNO055_CALIB_STAT_ADDR 0x35
#define CALIB_STAT BNO055_CALIB_STAT_ADDR
#define BNO055_UNIT_SEL_ADDR 0x3B
#define BNO055_OPR_MODE_ADDR 0x3D
#define BNO055_PWR_MODE_ADDR 0x3E
#define BNO055_AXIS_MAP_CONFIG_ADDR 0x41
#define BNO055_AXIS_MAP_SIGN_ADDR 0x42
// Calibration offsets: accelerometer, magnetometer, gyroscope, accelerometer and magnet radius.
#define ACCEL_OFFSET_X_LSB_ADDR 0x55
#define MAG_RADIUS_LSB_ADDR 0x69
#define MAG_RADIUS_MSB_ADDR 0x6A
#define MAG_CONFIG 0x6D

// The offsets file holds the registers from the first up to, not including, the last.
#define FIRSTBOSCHOFFSET ACCEL_OFFSET_X_LSB_ADDR
#define LASTBOSCHOFFSET MAG_RADIUS_MSB_ADDR

#endif
