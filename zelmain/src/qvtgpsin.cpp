// The USB GPS receiver: its serial port, the search for its line rate and the reader thread
// that hands sentences on.
#include "nmeaparser.h"
#include "qvtdebug.h"
#include "qvtimagelist.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#define GPSPORT0 "/dev/ttyUSB0"
#define GPSPORT3 "/dev/ttyACM0"
#define USB_WAIT_MS 2
#define USB_IDLE_US 2000

const int GpsRates[GPS_RATE_COUNT] = {4800, 9600, 19200, 38400, 57600, 115200};

namespace {

char GPSPORT[128];
// Opened and closed only while the reader thread is not running.
int gpsFileD = -1;
BOOL usbGpsNotPresent = TRUE;
char usbData[4096];

S16 getUsbChr(BOOL noSleep);
ListenStruct usbPollCtl = {usbData, getUsbChr};

// Waits a few milliseconds at most, so the reader notices a stop request between bytes.
S16 getUsbChr(BOOL) {
    struct pollfd p = {gpsFileD, POLLIN, 0};
    int ready = poll(&p, 1, USB_WAIT_MS);
    if (ready <= 0) return -1;
    unsigned char byte;
    if ((p.revents & POLLIN) && read(gpsFileD, &byte, 1) == 1) return byte;
    // A port that has gone (unplugged receiver): keep the callers from spinning.
    usleep(USB_IDLE_US);
    return -1;
}

speed_t speedOf(int baud) {
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B4800;
    }
}

// Raw bytes at `baud` both ways; what came at the old rate is noise and goes. FALSE when stty,
// which sets the speed where the terminal call does not reach, cannot be run at all.
BOOL setPortRate(int fd, const std::string& port, int baud) {
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        t.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
        cfsetispeed(&t, speedOf(baud));
        cfsetospeed(&t, speedOf(baud));
        tcsetattr(fd, TCSANOW, &t);
    }
    tcflush(fd, TCIFLUSH);
    const std::string rate = std::to_string(baud);
    ZelCommand stty;
    stty.argv = {"stty", "-F", port, "ispeed", rate, "ospeed", rate};
    return RunCommand(stty) < 0 ? FALSE : TRUE;
}

void logRate(int baud) {
    char text[64];
    snprintf(text, sizeof(text), "GPS receiver at %d baud", baud);
    DebugMsg(2, "\r%s\n", text);
    LogTickMessage(EXTEVENT, 0, TheRoot.nextFileNameIndex - 1, text);
}

} // namespace

GpsRateEvent GpsRateStep(GpsRateSearch* s, uint64_t now, BOOL heard, BOOL whole) {
    if (whole) {
        s->lastWhole = now;
        if (s->locked) return GPS_RATE_SAME;
        s->locked = true;
        return GPS_RATE_FOUND;
    }
    if (s->locked) {
        if (now - s->lastWhole < GPS_SILENCE_MS) return GPS_RATE_SAME;
        // Searched again from this rate: a receiver that only paused is found at once.
        s->locked = false;
        s->since = now;
        s->heard = false;
        return GPS_RATE_SILENT;
    }
    if (heard) s->heard = true;
    if (now - s->since < GPS_RATE_WINDOW_MS) return GPS_RATE_SAME;
    s->since = now;
    if (!s->heard) return GPS_RATE_SAME;
    s->heard = false;
    s->index = (s->index + 1) % GPS_RATE_COUNT;
    return GPS_RATE_NEXT;
}

BOOL InitGPSPort() {
    if (gpsFileD >= 0) close(gpsFileD);
    gpsFileD = -1;
    snprintf(GPSPORT, sizeof(GPSPORT), "%s", HavePi3() ? GPSPORT3 : GPSPORT0);
    std::string port = ZelPath(GPSPORT);
    if (access(port.c_str(), F_OK) != 0) return FALSE;
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FALSE;
    if (!setPortRate(fd, port, GpsRates[0])) {
        usbGpsNotPresent = TRUE;
        close(fd);
        return FALSE;
    }
    gpsFileD = fd;
    usbGpsNotPresent = FALSE;
    return TRUE;
}

void* USBListener(void*) {
    const std::string port = ZelPath(GPSPORT);
    GpsRateSearch search;
    search.since = ZelMonotonicMs();
    for (;;) {
        // While the rate is searched, sentences taken at a wrong one are not worth a log line.
        usbPollCtl.quietBad = search.locked ? FALSE : TRUE;
        S16 c = getUsbChr(FALSE);
        BOOL whole = c == '$' && GPSGetString(&usbPollCtl) ? TRUE : FALSE;
        const int rate = GpsRates[search.index];
        switch (GpsRateStep(&search, ZelMonotonicMs(), c >= 0 ? TRUE : FALSE, whole)) {
        case GPS_RATE_FOUND:
            logRate(rate);
            break;
        case GPS_RATE_SILENT:
            DebugMsg(2, "\rGPS no sentences for %d s at %d baud: searching\n",
                     GPS_SILENCE_MS / 1000, rate);
            break;
        case GPS_RATE_NEXT:
            DebugMsg(3, "\rGPS trying %d baud\n", GpsRates[search.index]);
            setPortRate(gpsFileD, port, GpsRates[search.index]);
            break;
        case GPS_RATE_SAME:
            break;
        }
        if (ZelSleepUs(USB_IDLE_US)) return nullptr;
    }
}
