// The console thread: its start (greeting, settings, ready light), the port in raw mode, its byte
// I/O with the poll budget, and the waiting loop that keeps the triggers and the web link alive.
#include "qvtsignals.h"

#include "nmeaparser.h"
#include "qvtdebug.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

U8 Parity = 0;
uint64_t xmodemAbort = 0;
char theData[1024];

namespace {

struct termios oldTermios, newTermios;
BOOL serialIsRaw = FALSE;
BOOL haveOldTermios = FALSE;
BOOL stopSeen = FALSE;
long portBaud = 0; // the speed the port was set to
U16 retval = 0, argchr = 0;

// Bytes read from standard input and not yet taken.
U8 readAhead[4096];
size_t readAheadAt = 0, readAheadEnd = 0;

// Standard input: waits up to `waitUs` for a byte. A port that reports an error or its end
// still costs the wait, so a poll budget keeps its meaning.
int portRead(U32 waitUs) {
    if (!serialIsRaw) InitTermios(0);
    if (readAheadAt < readAheadEnd) return readAhead[readAheadAt++];
    struct pollfd p = {0, POLLIN, 0};
    int ready = poll(&p, 1, (int)((waitUs + 999) / 1000));
    if (ready > 0 && (p.revents & POLLIN)) {
        ssize_t n = read(0, readAhead, sizeof(readAhead));
        if (n > 0) {
            readAheadAt = 1;
            readAheadEnd = (size_t)n;
            return readAhead[0];
        }
    }
    if (ready > 0 && waitUs > 0) usleep(waitUs);
    return -1;
}

void portWrite(const U8* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = write(1, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        count -= (size_t)n;
    }
}

// The console's reader of a '$' sentence: a byte, or -1 after about 5 ms without one.
S16 sentenceChar(BOOL) {
    uint64_t saved = xmodemAbort;
    SetWaitBudget(5);
    S16 c = getChar(TRUE);
    xmodemAbort = saved;
    return c;
}

ListenStruct myLData = {theData, sentenceChar};

void commandLoop() {
    for (;;) {
        DebugMsg(3, "\rCheck Keyboard\r\n");
        int byte;
        while ((byte = QVDataAvailable()) < 0) {
            pollTriggersAndWeb();
            if (ConsoleSleep(10000)) return;
        }
        if (byte == '$')
            GPSGetString(&myLData);
        else if (byte == ESC)
            DoConsoleCommand();
        if (ConsoleStopping()) return;
    }
}

} // namespace

int (*ConsoleRead)(U32 waitUs) = portRead;
void (*ConsoleWrite)(const U8* bytes, size_t count) = portWrite;
BOOL (*ConsoleSleep)(U32 microseconds) = ZelSleepUs;
uint64_t (*ConsoleClock)() = ZelMonotonicMs;

void SetWaitBudget(U32 ms) {
    xmodemAbort = ConsoleClock() + ms;
}

long ConsoleLineBaud() {
    long baud = QVTCamGetSettings()->m_consoleBaud;
    if (portBaud > 0 && (baud <= 0 || portBaud < baud)) baud = portBaud;
    if (baud <= 0) return 115200; // no speed known: the default one
    return baud < 300 ? 300 : baud;
}

U32 LineMs(long bytes) {
    long baud = ConsoleLineBaud();
    return (U32)((bytes * 10000 + baud - 1) / baud);
}

void pollTriggersAndWeb() {
    FlushConsolePosts();
    checkForSwitchInput();
    checkAutoTrigger();
    checkSharedMemory();
}

void InitTermios(int echo) {
    (void)echo;
    serialIsRaw = TRUE;
    portBaud = QVTCamGetSettings()->m_consoleBaud;
    if (tcgetattr(0, &oldTermios) != 0) return; // not a terminal: nothing to set
    haveOldTermios = TRUE;
    newTermios = oldTermios;
    newTermios.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    newTermios.c_iflag &= ~(tcflag_t)(BRKINT | PARMRK);
    tcsetattr(0, TCSANOW, &newTermios);
    // stty reports the old speed on its standard output, which is the host's line.
    RunCommandLine("stty raw speed %d > /dev/null",
                   {std::to_string(QVTCamGetSettings()->m_consoleBaud)});
}

void ResetTermios() {
    if (haveOldTermios) {
        oldTermios.c_lflag |= ICANON | ECHO;
        oldTermios.c_iflag |= BRKINT | PARMRK;
        tcsetattr(0, TCSANOW, &oldTermios);
        RunCommandLine("stty cooked speed 115200 > /dev/null");
    }
    serialIsRaw = FALSE;
}

int kbhit() {
    if (readAheadAt < readAheadEnd) return 1;
    struct pollfd p = {0, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
}

int QVDataAvailable() {
    return ConsoleRead(0);
}

void putChar(char chr) {
    U8 byte = (U8)chr;
    Parity ^= byte;
    ConsoleWrite(&byte, 1);
}

void putBytes(const U8* bytes, int count) {
    for (int i = 0; i < count; ++i)
        Parity ^= bytes[i];
    ConsoleWrite(bytes, (size_t)count);
}

S16 getChar(BOOL nosleep) {
    while (!stopSeen) {
        int c = ConsoleRead(nosleep ? TIGHT_POLL_US : 0);
        if (c >= 0) return (S16)c;
        if (!nosleep) {
            pollTriggersAndWeb();
            if (ConsoleSleep(1000)) stopSeen = TRUE;
        }
        if (xmodemAbort != 0 && ConsoleClock() >= xmodemAbort) return -1;
    }
    return -1;
}

BOOL ConsoleStopping() {
    return stopSeen;
}

void ConsoleResetStop() {
    stopSeen = FALSE;
}

S16 parityWait() {
    putChar((char)Parity);
    Parity = 0;
    for (;;) {
        S16 c = getChar(FALSE);
        if (c == ACK) return ACK_RECEIVED;
        if (c == NAK) return NAK_RECEIVED;
        if (c == ESC || c == '$') return c;
        if (c < 0 && stopSeen) return ESC; // the reply is abandoned
    }
}

long getHexArg() {
    retval = 0;
    for (int i = 0; i < 4; ++i) {
        S16 c = getChar(TRUE);
        if (c < 0) return ARG_TIMED_OUT;
        argchr = (U16)c;
        if (c < '0' || c > 'F') return -1;
        U16 digit = (U16)(c >= '@' ? (c & 0x0F) + 9 : c - '0');
        retval = (U16)(retval * 16 + digit);
    }
    return retval;
}

void OutHex4Digit(U16 word) {
    for (int shift = 12; shift >= 0; shift -= 4)
        putChar((char)(((word >> shift) & 0x0F) + '0'));
}

void outTrueHexDigits(U16 word) {
    char text[8];
    snprintf(text, sizeof(text), "%04X", (unsigned)word);
    for (int i = 0; i < 4; ++i)
        putChar(text[i]);
}

void* DecodeQVTSerial(void*) {
    QVTSettings* s = QVTCamGetSettings();
    GPSValues* gps = GetGPS();
    stopSeen = FALSE;
    xmodemAbort = 0;
    ILSInit();
    {
        std::lock_guard<std::mutex> g(GPSLock);
        snprintf(metaData, sizeof(metaData), "%s", "NO GPS DATA AVAILABLE.");
    }
    putChar('O');
    putChar('K');
    gps->gps_utc_time = 0;
    gps->gps_tz = 0;
    gps->gps_day = -1;
    gps->gps_month = -1;
    gps->gps_year = -1;
    DebugMsg(3, "\r\nGet Settings\r\n");
    // The reload must not take back the file number the image list has set since the file was
    // written: numbering after an erase resumes from it.
    S32 fileIndex = s->m_fileIndex;
    GetSettings(s);
    s->m_fileIndex = fileIndex;
    DebugMsg(3, "\rPut Settings\r\n");
    PutSettings(s);
    SetReady(TRUE);
    if (s->m_metaData == MAVLINK_METADATA)
        parseMAVLink();
    else
        commandLoop();
    return nullptr;
}
