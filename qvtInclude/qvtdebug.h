// Diagnostic levels: every message goes to standard error when DebugLevel is above its threshold.
#ifndef QVTDEBUG_H
#define QVTDEBUG_H

#include "qvttypes.h"

#include <string>

extern volatile U16 DebugLevel;

#define DEBUGLVL1 (DebugLevel > 0)
#define DEBUGLVL2 (DebugLevel > 1)
#define DEBUGLVL3 (DebugLevel > 2)
#define DEBUGLVL4 (DebugLevel > 3)
#define DEBUGLVL5 (DebugLevel > 4)
#define DEBUGLVL6 (DebugLevel > 5)

// Prints the message when DebugLevel is above `threshold`.
void DebugMsg(int threshold, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Messages of a loop that prints a line per item, written to standard error in large pieces
// instead of one write each: the same text in the same order. Each message's threshold is checked
// when it is added; the text goes out when enough has gathered, on flush and at the end.
class DebugBatch {
  public:
    DebugBatch() = default;
    DebugBatch(const DebugBatch&) = delete;
    DebugBatch& operator=(const DebugBatch&) = delete;
    ~DebugBatch() { flush(); }
    void add(int threshold, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void flush();

  private:
    std::string text;
};

#endif
