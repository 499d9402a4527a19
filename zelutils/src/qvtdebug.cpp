// The diagnostic level and the one place that prints diagnostics.
#include "qvtdebug.h"

#include <cstdarg>
#include <cstdio>

// A message passes only while this level is above its threshold, so at 3 the thresholds 0 to 2
// print and 3 is silent. DebugMsg and DebugBatch::add share this rule.
volatile U16 DebugLevel = 3;

void DebugMsg(int threshold, const char* fmt, ...) {
    if (DebugLevel <= threshold) return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}

namespace {
const size_t batchPiece = 64 * 1024;
}

void DebugBatch::add(int threshold, const char* fmt, ...) {
    if (DebugLevel <= threshold) return;
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof line) {
        text.append(line, static_cast<size_t>(n));
    } else { // a long message is formatted again at its full length
        // The first vsnprintf used up the argument list, so it is started anew. The extra byte
        // takes the terminator and is cut off again below.
        const size_t at = text.size();
        text.resize(at + static_cast<size_t>(n) + 1);
        va_start(ap, fmt);
        vsnprintf(&text[at], static_cast<size_t>(n) + 1, fmt, ap);
        va_end(ap);
        text.resize(at + static_cast<size_t>(n));
    }
    if (text.size() >= batchPiece) flush();
}

void DebugBatch::flush() {
    if (text.empty()) return;
    fwrite(text.data(), 1, text.size(), stderr);
    text.clear();
}
