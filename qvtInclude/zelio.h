// Pins, bus addresses and the I2C, clock and GPIO operations.
#ifndef ZELIO_H
#define ZELIO_H

#include "qvttypes.h"

// ---- I2C bus and battery clock ----
BOOL I2cTakeSemaphore();
BOOL I2cGiveSemaphore();
int ILSInit();
int RTCInit();
U32 RTCGetClock();
void RTCSetClock(U32 count);

// ---- GPIO lines, switches and LEDs ----
void InitGpio();
void ReleaseGpio();
void SetReady(BOOL on);
BOOL StartIsOn();
void* PollGpio(void* fifoObject);

// ---- incident light sensors and attitude polling ----
void PollI2c();

#endif
