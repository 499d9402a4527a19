// The console thread's unit: capture triggers, the console's waiting loop and its byte I/O.
#ifndef QVTSIGNALS_H
#define QVTSIGNALS_H

#include "qvttypes.h"

#include <atomic>
#include <cstdint>

// ---- capture triggers (console thread only, except NotInContinuousCapture) ----
#define MIN_TRIGGER_TIME 500
#define AUTOTRIGGER CAP_AUTO
#define START_STOP CAP_START_STOP
#define GPS_TRIGGER CAP_GPS_DELTA

extern std::atomic<BOOL> autoStart;
extern uint64_t autoStartTime;
extern uint64_t nextTrigger;

void takeOnePic();
void checkForSwitchInput();
void checkAutoTrigger();
BOOL gpioInIsEmpty();
U16 readGpioIn();

// What the triggers read from the world (GetMSTime, StartIsOn); a unit test replaces them.
extern uint64_t (*TriggerClock)();
extern BOOL (*TriggerStartLine)();

// ---- the console's waiting loop ----
// The polls every waiting loop of the console thread makes, in this order.
void pollTriggersAndWeb();
void checkSharedMemory();

// ---- console port ----
extern U8 Parity;
int kbhit();
int QVDataAvailable();
void putChar(char chr);

// ---- autopilot link ----
void parseMAVLink();

#endif
