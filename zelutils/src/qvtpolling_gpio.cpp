// GPIO lines: sysfs access, the status LEDs, the switch polling thread and the power-off gesture.
#include "qvtdebug.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define MAX_BUF 64
#define HIGH 1
#define LOW 0
#define SHUTDOWNTIME 3  // seconds of shutter hold that power the camera off
#define BLINKTIME 100   // milliseconds between LED toggles during the gesture
#define POLLTIME_US 500
#define HOLDPOLL_US 10000

namespace {

// Touched only by the polling thread.
U16 switchBits = 0;
BOOL shutdownBlink = FALSE;
uint64_t lastBlink = 0;
U16 toggle = 0;

volatile U8* nextGpioOut(volatile U8* p) { return p + 1 == gpioOutFifo + FIFOSIZE ? gpioOutFifo : p + 1; }

BOOL gpioOutIsFull() {
    return nextGpioOut(gpioOutWritePtr.load(std::memory_order_relaxed)) ==
                   gpioOutReadPtr.load(std::memory_order_acquire)
               ? TRUE
               : FALSE;
}

// The only writer of the GPIO FIFO: a full ring gets one more look after 1 ms, then the byte
// is dropped; unread bytes are never overwritten.
void sendToGpioOut(U8 key) {
    if (gpioOutIsFull()) {
        ZelSleepUs(1000);
        if (gpioOutIsFull()) return;
    }
    volatile U8* w = gpioOutWritePtr.load(std::memory_order_relaxed);
    *w = key;
    gpioOutWritePtr.store(nextGpioOut(w), std::memory_order_release);
}

void toggleBlinker() {
    uint64_t now = ZelMonotonicMs();
    if (lastBlink == 0) lastBlink = now;
    if (now > lastBlink + BLINKTIME) {
        gpioSetValue(QVT_REDLED, toggle ? HIGH : LOW);
        gpioSetValue(QVT_GREENLED, toggle ? LOW : HIGH);
        lastBlink = now;
        toggle = toggle ? 0 : 1;
    }
}

} // namespace

// ---------------------------------------------------------------- sysfs lines

namespace {

// Header lines the kernel refused to export (no chip owns the number, say): each is reported
// once, and no later access touches it until an export succeeds, so the polling thread does
// not retry a missing file every cycle.
std::atomic<uint64_t> unexportable{0};
std::atomic<uint64_t> reportedUnexportable{0};

uint64_t lineBit(unsigned int gpio) { return gpio < 64 ? (uint64_t)1 << gpio : 0; }
bool isUnexportable(unsigned int gpio) { return (unexportable.load() & lineBit(gpio)) != 0; }

void noteExport(unsigned int gpio, bool refused, int error) {
    if (!refused) {
        unexportable.fetch_and(~lineBit(gpio));
        return;
    }
    unexportable.fetch_or(lineBit(gpio));
    if (error && !(reportedUnexportable.fetch_or(lineBit(gpio)) & lineBit(gpio)))
        DebugMsg(0, "\rGPIO %u (sysfs number %u) cannot be exported: %s\n", gpio, ZelGpioNumber(gpio),
                 strerror(error));
}

// Says once which chip the header's lines were found on.
void reportChip() {
    static std::atomic<bool> reported{false};
    if (reported.exchange(true)) return;
    const ZelGpioChip& chip = ZelHeaderGpioChip();
    if (chip.found)
        DebugMsg(2, "\rGPIO header lines on %s (%s), base %d\n", chip.name.c_str(), chip.label.c_str(),
                 chip.base);
    else
        DebugMsg(2, "\rGPIO header lines numbered as wired: no header GPIO chip found\n");
}

} // namespace

int gpioExport(unsigned int gpio) {
    char buf[MAX_BUF];
    int len = snprintf(buf, sizeof(buf), "%u", ZelGpioNumber(gpio));
    ssize_t written = 0;
    if (ZelGpioWrite("/sys/class/gpio/export", buf, (size_t)len, &written) < 0) {
        DebugMsg(2, "\rgpio/export");
        noteExport(gpio, true, 0);
        return -1;
    }
    int error = written < 0 ? errno : 0;
    if (written < len) DebugMsg(3, "\rfailed to open gpio export\n");
    // EBUSY: exported already (by an earlier run), which is fine.
    noteExport(gpio, written < 0 && error != EBUSY, error);
    return 0;
}

int gpioUnexport(unsigned int gpio) {
    if (isUnexportable(gpio)) return -1;
    char buf[MAX_BUF];
    int len = snprintf(buf, sizeof(buf), "%u", ZelGpioNumber(gpio));
    ssize_t written = 0;
    if (ZelGpioWrite("/sys/class/gpio/unexport", buf, (size_t)len, &written) < 0) {
        DebugMsg(2, "\rgpio/unexport");
        return -1;
    }
    if (written < len) DebugMsg(2, "\rgpioUnexport write failed\n");
    return 0;
}

int gpioSetDir(unsigned int gpio, unsigned int dir) {
    if (isUnexportable(gpio)) return -1;
    std::string path = ZelGpioLinePath(gpio, "direction");
    if (path.size() >= MAX_BUF) {
        DebugMsg(3, "\rgpioSetDir failed\n");
        return -1;
    }
    ssize_t written = 0;
    int fd = dir ? ZelGpioWrite(path.c_str(), "out", 4, &written) : ZelGpioWrite(path.c_str(), "in", 3, &written);
    if (fd < 0) {
        DebugMsg(3, "\rgpio/direction\n");
        return fd;
    }
    if (written <= 0) DebugMsg(3, "\rfailed to set gpio/direction\n");
    return 0;
}

int gpioSetValue(unsigned int gpio, unsigned int val) {
    if (isUnexportable(gpio)) return -1;
    ssize_t written = 0;
    int fd = ZelGpioWrite(ZelGpioLinePath(gpio, "value").c_str(), val ? "1" : "0", 2, &written);
    if (fd < 0) {
        DebugMsg(3, "\rgpio set-value port %d val %d failed\n", gpio, val);
        return fd;
    }
    if (written != 2) DebugMsg(3, "\rgpio set-value write failed\n");
    return 0;
}

int gpioGetValue(unsigned int gpio) {
    if (isUnexportable(gpio)) return -1;
    char text[4] = "";
    ssize_t got = 0;
    int fd = ZelGpioRead(ZelGpioLinePath(gpio, "value").c_str(), text, 3, &got);
    if (fd < 0) {
        DebugMsg(3, "\rgpio/get-value\n");
        return fd;
    }
    // A read that yields no number is no reading (a switch then counts as released).
    if (got <= 0 || text[0] < '0' || text[0] > '9') return -1;
    text[got] = '\0';
    return atoi(text);
}

// ---------------------------------------------------------------- lines of the camera

void InitGpio() {
    reportChip();
    const unsigned exported[] = {QVT_REDLED, QVT_GREENLED, QVTSW_SELECT, QVTSW_SYNCOUT,
                                 QVTSW_TAKEPIC, VISHAY_SELECTOR};
    for (unsigned gpio : exported) gpioExport(gpio);
    gpioSetDir(QVT_REDLED, 1);
    gpioSetDir(QVT_GREENLED, 1);
    gpioSetDir(QVTSW_TAKEPIC, 0);
    gpioSetDir(QVTSW_SYNCOUT, 1);
    gpioSetDir(QVTSW_SELECT, 0);
    gpioSetDir(VISHAY_SELECTOR, 1);
    SetReady(FALSE);
}

// The LED lines stay exported so that their state stays visible and the stop utility can drive them.
void ReleaseGpio() {
    const unsigned released[] = {QVTSW_SELECT, QVTSW_SYNCOUT, QVTSW_TAKEPIC, VISHAY_SELECTOR};
    for (unsigned gpio : released) gpioUnexport(gpio);
}

void SetReady(BOOL on) {
    gpioSetValue(QVT_REDLED, on ? LOW : HIGH);
    gpioSetValue(QVT_GREENLED, on ? HIGH : LOW);
}

BOOL GpioIsActive(unsigned int gpio, BOOL activeState) {
    return gpioGetValue(gpio) == (int)activeState ? TRUE : FALSE;
}

BOOL StartIsOn() { return gpioGetValue(QVTSW_SELECT) == 0 ? TRUE : FALSE; }

// ---------------------------------------------------------------- switches

void sendKeyMsg(U16 bit) {
    U8 key = 0;
    if (bit == SW_SHUTTER_BIT) {
        DebugMsg(3, "\rGot Shutter Sw\n");
        key = 'T';
    } else if (bit == SW_SELECT_BIT) {
        DebugMsg(3, "\rGot Select Sw\n");
        key = 'S';
    } else if (bit == SHUTDOWN_SIGNAL) {
        DebugMsg(2, "\rGot Shutdown Signal\n");
        key = 'q';
    }
    if (key) sendToGpioOut(key);
}

// Runs while the shutter is held; past the threshold the LEDs alternate and the release powers
// the camera off, once per run: later holds queue nothing. A stop request ends the wait (the
// program is quitting anyway).
void checkForShutdown() {
    BOOL alreadyDone = shutdownBlink;
    int count = 0;
    for (;;) {
        if (gpioGetValue(QVTSW_TAKEPIC) != 0) break;
        if (++count > SHUTDOWNTIME * 100) {
            shutdownBlink = TRUE;
            toggleBlinker();
        }
        if (ZelSleepUs(HOLDPOLL_US)) return;
    }
    if (!shutdownBlink || alreadyDone) return;
    DebugMsg(2, "\rGot Shutdown Signal\n");
    sendToGpioOut('q');
}

void* PollGpio(void*) {
    for (;;) {
        U16 input = 0;
        if (gpioGetValue(QVTSW_TAKEPIC) == 0) input |= SW_SHUTTER_BIT;
        if (gpioGetValue(QVTSW_SELECT) == 0) input |= SW_SELECT_BIT;
        for (U16 bit = 1; bit < (1 << NUM_SWITCH_BITS); bit <<= 1) {
            bool pressed = (input & bit) != 0, held = (switchBits & bit) != 0;
            if (pressed && !held) {
                switchBits |= bit;
                if (bit == SW_SELECT_BIT) sendKeyMsg(bit);
            } else if (pressed && held) {
                if (bit == SW_SHUTTER_BIT) checkForShutdown();
            } else if (!pressed && held) {
                switchBits &= (U16)~bit;
                if (bit == SW_SHUTTER_BIT && !shutdownBlink) sendKeyMsg(bit);
            }
        }
        // The only place where the thread may be stopped: never inside a sysfs access or a FIFO write.
        if (ZelSleepUs(POLLTIME_US)) break;
    }
    return nullptr;
}
