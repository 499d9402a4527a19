// The USB GPS receiver: its serial port and the reader thread that hands sentences on.
#include "nmeaparser.h"
#include "qvtdebug.h"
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

} // namespace

BOOL InitGPSPort() {
    if (gpsFileD >= 0) close(gpsFileD);
    gpsFileD = -1;
    snprintf(GPSPORT, sizeof(GPSPORT), "%s", HavePi3() ? GPSPORT3 : GPSPORT0);
    std::string port = ZelPath(GPSPORT);
    if (access(port.c_str(), F_OK) != 0) return FALSE;
    int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FALSE;
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        t.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
        cfsetispeed(&t, B4800);
        cfsetospeed(&t, B4800);
        tcsetattr(fd, TCSANOW, &t);
    }
    if (RunCommandLine("stty -F %s ispeed 4800 ospeed 4800", {port}) < 0) {
        usbGpsNotPresent = TRUE;
        close(fd);
        return FALSE;
    }
    gpsFileD = fd;
    usbGpsNotPresent = FALSE;
    return TRUE;
}

void* USBListener(void*) {
    for (;;) {
        if (getUsbChr(FALSE) == '$') GPSGetString(&usbPollCtl);
        if (ZelSleepUs(USB_IDLE_US)) return nullptr;
    }
}
