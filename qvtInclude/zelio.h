// Pins, bus addresses and the I2C, clock and GPIO operations.
#ifndef ZELIO_H
#define ZELIO_H

#include "qvttypes.h"

// ---- I2C buses: the second and third names both mean bus 1 ----
#define I2CPORT0 0
#define I2CPORT1 1
#define I2CPORT2 1

// ---- battery clock: a 32-bit seconds counter, least significant byte in register 0 ----
#define MAXIM_SLAVE_ADDR 0x68
#define MAXIM_BYTE0_REG 0x00
#define MAXIM_BYTE1_REG 0x01
#define MAXIM_BYTE2_REG 0x02
#define MAXIM_BYTE3_REG 0x03
#define MAXIM_EOSC_REG 0x04

// ---- incident light sensors: both answer here, GPIO 22 picks which; 16-bit registers ----
#define VISHAY_SLAVE_ADDR 0x10
#define VISHAY_CONF_REG 0x00
#define VISHAY_RED_REG 0x08
#define VISHAY_GREEN_REG 0x09
#define VISHAY_BLUE_REG 0x0a
#define VISHAY_WHITE_REG 0x0b

// ---- inertial unit ----
#define IMU_I2C_PORT 1

// ---- GPIO lines (Broadcom numbers) ----
#define QVTSW_TAKEPIC 6   // shutter switch, 0 while pressed
#define QVTSW_SELECT 25   // select switch, 0 while pressed
#define QVTSW_SYNCOUT 5   // sync output, never driven
#define QVT_GREENLED 23   // 1 = lit
#define QVT_REDLED 24     // 1 = lit
#define VISHAY_SELECTOR 22
#define ZEL_RS232_ON 12   // RS-232 driver enable, driven low by the launcher
#define DATASELECT0 17
#define DATASELECT1 18
#define DATASELECT2 27

// ---- switch bits of the polling thread ----
#define SW_SHUTTER_BIT 1
#define SW_SELECT_BIT 2
#define POWER_CHECK_BIT 4
#define USB_DETECT_BIT 8
#define SYNC_INPUT_BIT 16
#define NUM_SWITCH_BITS 5
#define SHUTDOWN_SIGNAL 0x80

// ---- I2C bus access and battery clock ----
int I2cWriteByte(U8 port, U8 address, U16 regnum, U8 data);
int I2cWriteWord(U8 port, U8 address, U16 regnum, U16 data);
int I2cReadByte(U8 port, U8 address, U16 regnum);
int I2cReadWord(U8 port, U8 address, U16 regnum);
int I2cReadMultiple(U8 port, U8 address, U16 regnum, U8* buffer, U8 size);
BOOL I2cTakeSemaphore();
BOOL I2cGiveSemaphore();
int ILSInit();
int RTCInit();
U32 RTCGetClock();
void RTCSetClock(U32 count);
// Light-sensor start hook (the sensors are set up lazily).
int ILSInit();

// ---- GPIO lines, switches and LEDs ----
int gpioExport(unsigned int gpio);
int gpioUnexport(unsigned int gpio);
int gpioSetDir(unsigned int gpio, unsigned int dir);
int gpioSetValue(unsigned int gpio, unsigned int val);
int gpioGetValue(unsigned int gpio);
void InitGpio();
void ReleaseGpio();
void SetReady(BOOL on);
BOOL GpioIsActive(unsigned int gpio, BOOL activeState);
BOOL StartIsOn();
void* PollGpio(void* fifoObject);
void sendKeyMsg(U16 bit);
void checkForShutdown();

// ---- incident light sensors and attitude polling (main thread only) ----
void PollI2c();
int vishayInit();
void resetILSHistogram();
// One reading of every band into the histogram.
void updateIlsValues();
// Publishes each band's median and halves the bands holding more than m_ilsSensitivity samples.
void computeIlsAvg();
// One channel (0 red, 1 green, 2 blue, 3 white) of the sensor `index`; 0 when it never answers.
U16 GetVishayData(U16 index, U16 band);

#endif
