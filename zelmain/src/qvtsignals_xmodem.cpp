// XMODEM over the console: receiving (checksum or CRC, 128- and 1024-byte blocks) and sending
// memory buffers. Every wait for the other side is bounded.
#include "qvtsignals.h"

#include "crc16.h"

#include <cstring>

namespace {

const int kSyncAttempts = 256;
const int kBlockBufferSize = 1030; // 1024 data bytes, header, CRC and a spare byte
const int kRequestAttempts = 16;
const int kEndAttempts = 10;

// The other side's next byte within the answer bound, on the tight wait.
S16 getAnswer() {
    xmodemAbort = XMODEM_ANSWER_POLLS;
    S16 c = getChar(TRUE);
    xmodemAbort = 0;
    return c;
}

void sendCancel() {
    static const U8 cancel[3] = {CAN, CAN, CAN};
    putBytes(cancel, 3);
}

U8 checksum(const U8* buf, int sz) {
    U8 sum = 0;
    for (int i = 0; i < sz; ++i)
        sum = (U8)(sum + buf[i]);
    return sum;
}

} // namespace

void flushinput() {
    // Drains whatever is waiting (any byte value) and waits 10 ms after each burst for the rest
    // of it; a partner that keeps sending is drained for at most about a second.
    for (int round = 0; round < 100; ++round) {
        if (QVDataAvailable() < 0) return;
        for (int n = 0; n < 65536 && QVDataAvailable() >= 0; ++n) {
        }
        if (ConsoleSleep(10000)) return;
    }
}

BOOL check(int crc, const U8* buf, int sz) {
    if (crc) {
        U16 computed = crc16_ccitt(buf, sz);
        U16 sent = (U16)((buf[sz] << 8) | buf[sz + 1]);
        return computed == sent ? TRUE : FALSE;
    }
    return checksum(buf, sz) == buf[sz] ? TRUE : FALSE;
}

int XmodemReceive(U8* dest, int destsz) {
    U8 xbuff[kBlockBufferSize];
    int bufsz = 1024, crc = 0, len = 0, retrans = MAXRETRANS;
    U8 trychar = 'C', packetno = 1;
    for (;;) {
        S16 c = -1;
        BOOL header = FALSE;
        for (int retry = 0; retry < kSyncAttempts && !header; ++retry) {
            if (trychar) {
                putChar((char)trychar);
                xmodemAbort = 500;
            } else {
                xmodemAbort = XMODEM_GAP_POLLS;
            }
            c = getChar(FALSE);
            if (ConsoleStopping()) {
                xmodemAbort = 0;
                sendCancel();
                return -2;
            }
            if (c < 0) {
                // Once blocks have come, a silent sender has gone away.
                if (!trychar) break;
                continue;
            }
            xmodemAbort = 0;
            switch (c) {
            case SOH:
                bufsz = 128;
                header = TRUE;
                break;
            case STX:
                bufsz = 1024;
                header = TRUE;
                break;
            case EOT:
                flushinput();
                putChar(ACK);
                return len;
            case CAN:
                if (getAnswer() == CAN) {
                    putChar(ACK);
                    return -1;
                }
                trychar = NAK;
                break;
            default:
                flushinput();
                trychar = NAK;
                break;
            }
        }
        if (!header) {
            xmodemAbort = 0;
            if (trychar == 'C') {
                trychar = NAK;
                continue;
            }
            flushinput();
            sendCancel();
            return -2;
        }

        xmodemAbort = 500;
        if (trychar == 'C') crc = 1;
        trychar = 0;
        xbuff[0] = (U8)c;
        int rest = bufsz + (crc ? 1 : 0) + 3; // number, complement, data, check bytes
        BOOL complete = TRUE;
        for (int i = 1; i <= rest; ++i) {
            S16 b = getChar(TRUE);
            if (b < 0) {
                complete = FALSE;
                break;
            }
            xbuff[i] = (U8)b;
        }
        xmodemAbort = 0;
        U8 number = xbuff[1];
        if (complete && number == (U8)~xbuff[2] &&
            (number == packetno || number == (U8)(packetno - 1)) && check(crc, &xbuff[3], bufsz)) {
            if (number == packetno) {
                int count = destsz - len;
                if (count > bufsz) count = bufsz;
                if (count > 0) {
                    memcpy(&dest[len], &xbuff[3], (size_t)count);
                    len += count;
                }
                ++packetno;
                retrans = MAXRETRANS + 1;
            }
            if (--retrans <= 0) {
                flushinput();
                sendCancel();
                return -3;
            }
            putChar(ACK);
            continue;
        }
        flushinput();
        putChar(NAK);
    }
}

int xmodemTransmit(U8* src, int srcsz) {
    U8 xbuff[kBlockBufferSize];
    int crc = -1, len = 0, silent = 0;
    U8 packetno = 1;
    for (int retry = 0; retry < kRequestAttempts && crc < 0; ++retry) {
        S16 c = getAnswer();
        if (c < 0) {
            if (++silent >= XMODEM_SILENT_ANSWERS) break;
            continue;
        }
        silent = 0;
        if (c == 'C')
            crc = 1;
        else if (c == NAK)
            crc = 0;
        else if (c == CAN && getAnswer() == CAN) {
            putChar(ACK);
            flushinput();
            return -1;
        }
    }
    if (crc < 0) {
        sendCancel();
        flushinput();
        return -2;
    }

    for (;;) {
        int remaining = srcsz - len;
        int bufsz = remaining >= 1024 ? 1024 : 128;
        int c = remaining < bufsz ? remaining : bufsz;
        if (c < 0) break;
        xbuff[0] = bufsz == 1024 ? STX : SOH;
        xbuff[1] = packetno;
        xbuff[2] = (U8)~packetno;
        memset(&xbuff[3], 0, (size_t)bufsz);
        if (c == 0) {
            xbuff[3] = CTRLZ;
        } else {
            memcpy(&xbuff[3], &src[len], (size_t)c);
            if (c < bufsz) xbuff[3 + c] = CTRLZ;
        }
        int size = bufsz + 3;
        if (crc) {
            U16 ccrc = crc16_ccitt(&xbuff[3], bufsz);
            xbuff[size++] = (U8)(ccrc >> 8);
            xbuff[size++] = (U8)ccrc;
        } else {
            xbuff[size++] = checksum(&xbuff[3], bufsz);
        }
        // A block that got no answer is sent again, like one answered with NAK.
        BOOL acked = FALSE;
        silent = 0;
        for (int retry = 0; retry < MAXRETRANS && !acked && silent < XMODEM_SILENT_ANSWERS;
             ++retry) {
            putBytes(xbuff, size);
            S16 answer = getAnswer();
            silent = answer < 0 ? silent + 1 : 0;
            if (answer == ACK) {
                acked = TRUE;
            } else if (answer == CAN && getAnswer() == CAN) {
                putChar(ACK);
                flushinput();
                return -1;
            }
        }
        if (!acked) {
            sendCancel();
            flushinput();
            return -4;
        }
        ++packetno;
        len += bufsz;
    }

    S16 answer = -1;
    silent = 0;
    for (int retry = 0; retry < kEndAttempts && silent < XMODEM_SILENT_ANSWERS; ++retry) {
        putChar(EOT);
        answer = getAnswer();
        if (answer == ACK) break;
        silent = answer < 0 ? silent + 1 : 0;
    }
    if (answer == ACK) return len;
    // An acknowledged end leaves the line alone: what follows is the host's next command.
    flushinput();
    return -5;
}
