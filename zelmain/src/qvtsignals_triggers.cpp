// Capture triggers: picture requests, continuous capture (timed, start/stop, GPS distance),
// and the switch bytes of the GPIO FIFO. All of it runs on the console thread.
#include "qvtsignals.h"

#include "nmeaparser.h"
#include "pinoir.h"
#include "qvtdebug.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"
#include "zelsettings.h"

std::atomic<BOOL> autoStart{FALSE};
uint64_t autoStartTime = 0;
uint64_t nextTrigger = 0;

uint64_t (*TriggerClock)() = ZelMonotonicMs;
BOOL (*TriggerStartLine)() = StartIsOn;

namespace {

BOOL continuousMode(S16 mode) { return mode == AUTOTRIGGER || mode == START_STOP ? TRUE : FALSE; }

// Waits for the command FIFO to drain, then posts; a stop request ends the wait unposted.
void postWhenEmpty(U8 key) {
    while (!FifoInIsEmpty())
        if (ZelSleepUs(1000)) return;
    SendToFifoIn(key, TRUE);
}

// Mode 3: a picture each time the position has moved m_gpsOffset metres, at most every 100 ms.
void checkGpsTrigger(const QVTSettings* s) {
    GPSValues* gps = GetGPS();
    GPSValues* previous = GetGpsPrevious();
    uint64_t now = TriggerClock();
    if (nextTrigger > now || FilePicBusy()) return;
    U32 distance = EquirectangularDistance(gps, previous);
    if (s->m_gpsOffset != 0 && distance >= s->m_gpsOffset) {
        DebugMsg(2, "\rGPS trigger at %d meters\n", (int)distance);
        nextTrigger = now + 100;
        TakePicture();
        *previous = *gps;
        return;
    }
    DebugMsg(4, "\rGPS check at %d meters for %d offset\n", (int)distance, (int)s->m_gpsOffset);
}

} // namespace

void TakePicture() {
    QVTSettings* s = QVTCamGetSettings();
    if (continuousMode(s->m_captureMode) && !autoStart) {
        autoStart = TRUE;
        autoStartTime = TriggerClock();
        nextTrigger = autoStartTime + (uint64_t)(int64_t)s->m_captureDelay;
    }
    takeOnePic();
}

void takeOnePic() { postWhenEmpty(QVTKEY_TAKE); }

BOOL NotInContinuousCapture() { return autoStart ? FALSE : TRUE; }

BOOL stopContinuousCapture() {
    if (!autoStart) return FALSE;
    autoStart = FALSE;
    nextTrigger = 0;
    return TRUE;
}

BOOL gpioInIsEmpty() { return gpioOutWritePtr.load() == gpioOutReadPtr.load() ? TRUE : FALSE; }

U16 readGpioIn() {
    volatile U8* read = gpioOutReadPtr.load();
    U16 byte = *read;
    if (++read >= gpioOutFifo + FIFOSIZE) read = gpioOutFifo;
    gpioOutReadPtr.store(read); // published after the byte was taken
    return byte;
}

void checkForSwitchInput() {
    if (gpioInIsEmpty()) return;
    U16 byte = readGpioIn();
    QVTSettings* s = QVTCamGetSettings();
    switch (byte) {
    case QVTKEY_SELECT:
        if (s->m_captureMode == START_STOP && !autoStart) {
            DebugMsg(2, "\rGot run/stop input \n");
            autoStart = TRUE;
            nextTrigger = TriggerClock();
        }
        break;
    case QVTKEY_TAKE:
        if (!stopContinuousCapture()) {
            DebugMsg(2, "\rGot trigger sw. input \n");
            TakePicture();
        }
        break;
    case QVTKEY_POWER_FAULT:
    case QVTKEY_USB_CONNECT: postWhenEmpty((U8)byte); break;
    case QVTKEY_SHUTDOWN:
        postWhenEmpty(QVTKEY_SHUTDOWN);
        SetReady(FALSE);
        break;
    default: break;
    }
}

void checkAutoTrigger() {
    QVTSettings* s = QVTCamGetSettings();
    S16 mode = s->m_captureMode;
    if (mode == GPS_TRIGGER) checkGpsTrigger(s);
    if (!continuousMode(mode) || !autoStart) return;
    if (mode == AUTOTRIGGER) {
        uint64_t now = TriggerClock();
        if (nextTrigger > now) {
            DebugMsg(3, "\rNo Auto Trigger at %llu  %llu \r\n", (unsigned long long)nextTrigger,
                     (unsigned long long)now);
            return;
        }
        DebugMsg(2, "\rAuto Trigger at %llu ms\r\n", (unsigned long long)nextTrigger);
    } else {
        if (!TriggerStartLine()) return;
        DebugMsg(2, "\rSTART/STOP Trigger\r\n");
    }
    // A fixed schedule: whole intervals from the start, never reset to "now".
    nextTrigger += (uint64_t)(s->m_captureDelay > MIN_TRIGGER_TIME ? s->m_captureDelay : MIN_TRIGGER_TIME);
    DebugMsg(2, "\rAutoTrigger initiated\n");
    TakePicture();
}
