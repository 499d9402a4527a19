// The console thread: its start (greeting, settings, ready light) and its waiting loop, which
// keeps the capture triggers and the web link alive while no console byte arrives.
#include "qvtsignals.h"

#include "nmeaparser.h"
#include "qvtdebug.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <cstdio>
#include <poll.h>
#include <unistd.h>

U8 Parity = 0;

namespace {

// A console byte; the command set is served by the console protocol.
void handleConsoleByte(int byte) { (void)byte; }

void commandLoop() {
    for (;;) {
        DebugMsg(3, "\rCheck Keyboard\r\n");
        int byte;
        while ((byte = QVDataAvailable()) < 0) {
            pollTriggersAndWeb();
            if (ZelSleepUs(10000)) return;
        }
        handleConsoleByte(byte);
    }
}

} // namespace

void pollTriggersAndWeb() {
    checkForSwitchInput();
    checkAutoTrigger();
    checkSharedMemory();
}

int kbhit() {
    struct pollfd p = {0, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
}

int QVDataAvailable() {
    unsigned char byte;
    if (kbhit() && read(0, &byte, 1) == 1) return byte;
    return -1;
}

void putChar(char chr) {
    Parity ^= (U8)chr;
    fputc(chr, stdout);
    fflush(stdout);
}

void* DecodeQVTSerial(void*) {
    QVTSettings* s = QVTCamGetSettings();
    GPSValues* gps = GetGPS();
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
