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

#include <deque>
#include <string>

std::atomic<BOOL> autoStart{FALSE};
uint64_t autoStartTime = 0;
uint64_t nextTrigger = 0;

uint64_t (*TriggerClock)() = ZelMonotonicMs;
BOOL (*TriggerStartLine)() = StartIsOn;

namespace {

BOOL continuousMode(S16 mode) { return mode == AUTOTRIGGER || mode == START_STOP ? TRUE : FALSE; }

// Messages the console thread could not post at once, in order: the main thread is busy (a
// capture waiting for the card, say). They go as the slot empties, from the thread's polls, so
// neither the console nor the web link ever waits for the main thread.
std::deque<std::string> outbox;
const size_t kOutboxMax = 32;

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

void takeOnePic() { ConsolePost(QVTKEY_TAKE); }

void ConsolePost(U8 key, const char* args) {
    std::string text(1, (char)key);
    if (args) text += args;
    FlushConsolePosts();
    if (outbox.empty() && TryPostToFifoIn(text.c_str())) return;
    if (outbox.size() >= kOutboxMax) {
        DebugMsg(0, "\rRequest %c dropped: %u requests wait for the camera\n", (char)key,
                 (unsigned)outbox.size());
        LogTickMessage(EXTEVENT, 0, 0, "Request dropped: the camera is busy");
        WriteBufferedLogMessages(TRUE);
        return;
    }
    outbox.push_back(text);
}

void FlushConsolePosts() {
    while (!outbox.empty() && TryPostToFifoIn(outbox.front().c_str())) outbox.pop_front();
}

BOOL ConsolePostsWaiting() { return outbox.empty() ? FALSE : TRUE; }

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
    case QVTKEY_USB_CONNECT: ConsolePost((U8)byte); break;
    case QVTKEY_SHUTDOWN:
        ConsolePost(QVTKEY_SHUTDOWN);
        SetReady(FALSE);
        break;
    default: break;
    }
}

void checkAutoTrigger() {
    // A trigger fires only once its earlier request has been posted: a start/stop line held
    // down would otherwise queue a request every poll while the main thread is busy.
    if (ConsolePostsWaiting()) return;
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
