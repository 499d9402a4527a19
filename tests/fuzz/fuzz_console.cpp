// Fuzz target: bytes a host sends to the console, read as commands with their arguments and the
// 'D' file name, and what follows a 'D' taken by the XMODEM receiver.
#include "qvtsignals.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const uint8_t* input;
size_t inputSize, inputAt;
uint64_t nowUs; // time passes only in empty polls and sleeps

int fuzzRead(U32 waitUs) {
    if (inputAt < inputSize) return input[inputAt++];
    nowUs += waitUs;
    return -1;
}
void fuzzWrite(const U8*, size_t) {}
// Waiting with nothing left to read ends the wait as a stop request would.
BOOL fuzzSleep(U32 us) {
    nowUs += us;
    return inputAt >= inputSize ? TRUE : FALSE;
}
uint64_t fuzzClock() {
    return nowUs / 1000;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ConsoleRead = fuzzRead;
    ConsoleWrite = fuzzWrite;
    ConsoleSleep = fuzzSleep;
    ConsoleClock = fuzzClock;
    nowUs = 1000000;
    ConsoleResetStop();
    xmodemAbort = 0;
    input = data;
    inputSize = size;
    inputAt = 0;
    while (!ConsoleStopping()) {
        int c = QVDataAvailable();
        if (c < 0) break;
        if (c != ESC) continue;
        ConsoleRequest request;
        if (!ReadConsoleCommand(&request)) continue;
        if (xmodemAbort != 0) __builtin_trap(); // no budget outlives its command
        if (request.letter != 'D') continue;
        if (strlen(theName) > 80) __builtin_trap();
        // The receiver takes what follows as blocks, keeping at most the announced length.
        static U8 dest[4096 + 2048];
        U32 length = (U32)request.arg[0] << 16 | request.arg[1];
        int kept = XmodemReceive(dest, length > 4096 ? 4096 : (int)length);
        if (kept > 4096) __builtin_trap();
    }
    return 0;
}
