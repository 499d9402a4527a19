// Registers of the ST LSM9DS1 nine-axis sensor (magnetometer and accelerometer/gyroscope parts).
#ifndef LSM9DS1_H
#define LSM9DS1_H

#define LSM9DS1_MAG_ADDRESS 0x1C
#define LSM9DS1_ACC_ADDRESS 0x6A
#define LSM9DS1_GYR_ADDRESS 0x6A

// A register number with this bit set reads on through the following registers.
#define LSM9DS1_AUTO_INCREMENT 0x80

// Magnetometer part.
#define LSM9DS1_WHO_AM_I_M 0x0F
#define LSM9DS1_WHO_AM_I_M_RSP 0x3D
#define LSM9DS1_CTRL_REG1_M 0x20
#define LSM9DS1_CTRL_REG2_M 0x21
#define LSM9DS1_CTRL_REG3_M 0x22
#define LSM9DS1_CTRL_REG4_M 0x23
#define LSM9DS1_CTRL_REG5_M 0x24
#define LSM9DS1_OUT_X_L_M 0x28

// Accelerometer and gyroscope part.
#define LSM9DS1_WHO_AM_I_XG 0x0F
#define LSM9DS1_WHO_AM_I_XG_RSP 0x68
#define LSM9DS1_CTRL_REG1_G 0x10
#define LSM9DS1_ORIENT_CFG_G 0x13
#define LSM9DS1_OUT_X_L_G 0x18
#define LSM9DS1_CTRL_REG4 0x1E
#define LSM9DS1_CTRL_REG5_XL 0x1F
#define LSM9DS1_CTRL_REG6_XL 0x20
#define LSM9DS1_CTRL_REG8 0x22
#define LSM9DS1_CTRL_REG9 0x23
#define LSM9DS1_OUT_X_L_XL 0x28

#endif
