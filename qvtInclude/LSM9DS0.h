// Registers of the ST LSM9DS0 nine-axis sensor (accelerometer/magnetometer and gyroscope parts).
#ifndef LSM9DS0_H
#define LSM9DS0_H

// Primary and secondary address sets (the board's address jumper).
#define LSM9DS0_MAG_ADDRESS 0x1E
#define LSM9DS0_ACC_ADDRESS 0x1E
#define LSM9DS0_GYR_ADDRESS 0x6A
#define LSM9DS0_MAG_ADDRESS2 0x1D
#define LSM9DS0_ACC_ADDRESS2 0x1D
#define LSM9DS0_GYR_ADDRESS2 0x6B

#define LSM9DS0_WHO_AM_I_XM 0x0F
#define LSM9DS0_WHO_AM_I_XM_RSP 0x49
#define LSM9DS0_WHO_AM_I_G 0x0F
#define LSM9DS0_WHO_AM_I_G_RSP 0xD4

// A register number with this bit set reads on through the following registers.
#define LSM9DS0_AUTO_INCREMENT 0x80

// Accelerometer and magnetometer part.
#define LSM9DS0_OUT_X_L_M 0x08
#define LSM9DS0_OFFSET_X_L_M 0x16
#define LSM9DS0_OFFSET_Z_H_M 0x1B
#define LSM9DS0_CTRL_REG0_XM 0x1F
#define LSM9DS0_CTRL_REG1_XM 0x20
#define LSM9DS0_CTRL_REG2_XM 0x21
#define LSM9DS0_CTRL_REG3_XM 0x22
#define LSM9DS0_CTRL_REG4_XM 0x23
#define LSM9DS0_CTRL_REG5_XM 0x24
#define LSM9DS0_CTRL_REG6_XM 0x25
#define LSM9DS0_CTRL_REG7_XM 0x26
#define LSM9DS0_OUT_X_L_A 0x28

// Gyroscope part.
#define LSM9DS0_CTRL_REG1_G 0x20
#define LSM9DS0_CTRL_REG2_G 0x21
#define LSM9DS0_CTRL_REG3_G 0x22
#define LSM9DS0_CTRL_REG4_G 0x23
#define LSM9DS0_CTRL_REG5_G 0x24
#define LSM9DS0_REFERENCE_G 0x25
#define LSM9DS0_OUT_X_L_G 0x28

#endif
