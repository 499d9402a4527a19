// Diagnostic levels: every message goes to standard error when DebugLevel is above its threshold.
#ifndef QVTDEBUG_H
#define QVTDEBUG_H

#include "qvttypes.h"

extern volatile U16 DebugLevel;

#define DEBUGLVL1 (DebugLevel > 0)
#define DEBUGLVL2 (DebugLevel > 1)
#define DEBUGLVL3 (DebugLevel > 2)
#define DEBUGLVL4 (DebugLevel > 3)
#define DEBUGLVL5 (DebugLevel > 4)
#define DEBUGLVL6 (DebugLevel > 5)

// Prints the message when DebugLevel is above `threshold`.
void DebugMsg(int threshold, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
