// The autopilot data block of console command 't': received by XMODEM and made the capture
// metadata, as the autopilot line.
#include "qvtsignals.h"

#include "nmeaparser.h"
#include "qvtdebug.h"
#include "zelglobals.h"

#include <cstdio>
#include <cstring>
#include <mutex>

void SaveAutoPilotData(U16 size, char* dataToSave) {
    (void)dataToSave;
    // Received outside the GPS lock: a transfer takes seconds, and captures copy the metadata
    // under that lock.
    static char block[AUTOPILOT_LINE_SIZE];
    memset(block, 0, sizeof(block));
    int limit = size < AUTOPILOT_LINE_SIZE - 1 ? size : AUTOPILOT_LINE_SIZE - 1;
    int count = XmodemReceive((U8*)block, limit);
    if (count < 0) {
        DebugMsg(2, "\rxmodem Rcv Error termination %d\r\n", count);
        count = 0;
    }
    if (count != size) {
        DebugMsg(2, "\rxmodem Rcv got %d of %d bytes\r\n", count, (int)size);
        block[0] = 'E';
    }
    block[count] = '\0';
    std::lock_guard<std::mutex> g(GPSLock);
    memcpy(rbtData, block, sizeof(rbtData));
    rbtLen = count;
    if (count == 0) {
        // The metadata stays as it was.
        snprintf(rbtData, sizeof(rbtData), "%s", "Error during APD transfer\n");
        return;
    }
    updateMetaData();
    DebugMsg(4, "\r%s\n", metaData);
}
