// The diagnostic level and the one function that prints diagnostics.
#include "qvtdebug.h"

#include <cstdarg>
#include <cstdio>

volatile U16 DebugLevel = 3;

void DebugMsg(int threshold, const char* fmt, ...) {
    if (DebugLevel <= threshold) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}
