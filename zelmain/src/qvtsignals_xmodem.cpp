// XMODEM over the console: receiving (checksum or CRC, 128- and 1024-byte blocks) and sending
// memory buffers. Every wait for the other side is bounded.
#include "qvtsignals.h"

#include "crc16.h"

#include <cstring>

namespace {

const int kBlockBufferSize = 1030; // 1024 data bytes, header, CRC and a spare byte
const int kRequestAttempts = 16;
const int kEndAttempts = 10;

// The other side's next byte within the time that `sent` bytes take to cross the line and be
// answered, on the tight wait. The caller's own bound is kept.
S16 getAnswer(long sent) {
    uint64_t saved = xmodemAbort;
    SetWaitBudget(XmodemWaitMs(sent));
    S16 c = getChar(TRUE);
    xmodemAbort = saved;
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

// Drains whatever is waiting (any byte value) and waits 10 ms after each burst for the rest of
// it; a partner that keeps sending is drained for at most about a second. TRUE when two CAN in
// a row were among the bytes: the other side has given up.
BOOL drainInput() {
    BOOL cancelled = FALSE;
    int last = -1;
    for (int round = 0; round < 100; ++round) {
        int c = QVDataAvailable();
        if (c < 0) break;
        for (int n = 0; n < 65536 && c >= 0; ++n) {
            if (c == CAN && last == CAN) cancelled = TRUE;
            last = c;
            c = QVDataAvailable();
        }
        if (ConsoleSleep(10000)) break;
    }
    return cancelled;
}

// A block cut short by the sender's cancel: its last bytes are two CAN, perhaps followed by
// the backspaces that clear them from a terminal.
BOOL endsInCancel(const U8* bytes, int count) {
    while (count > 0 && bytes[count - 1] == '\b')
        --count;
    return count >= 2 && bytes[count - 1] == CAN && bytes[count - 2] == CAN;
}

int receive(U8* dest, int destsz) {
    U8 xbuff[kBlockBufferSize];
    int bufsz = 1024, crc = 0, len = 0, retrans = MAXRETRANS;
    // trychar: what asks the sender for the first block ('C' for CRC, NAK for checksums), or
    // for a block again after noise; 0 while nothing is asked for (between blocks).
    U8 trychar = 'C', packetno = 1;
    BOOL blockSeen = FALSE;
    for (;;) {
        S16 c = -1;
        BOOL header = FALSE;
        int attempts = 0;
        while (!header) {
            if (trychar) {
                putChar((char)trychar);
                SetWaitBudget(XMODEM_REQUEST_MS);
            } else {
                SetWaitBudget(XMODEM_GAP_MS);
            }
            // One attempt: bytes until a header, the end, a cancel or the attempt's time.
            BOOL answered = FALSE;
            while (!answered) {
                c = getChar(FALSE);
                if (ConsoleStopping()) {
                    sendCancel();
                    return -2;
                }
                if (c < 0) break;
                if (c == SOH || c == STX) {
                    bufsz = c == SOH ? 128 : 1024;
                    header = answered = TRUE;
                } else if (c == EOT) {
                    drainInput();
                    putChar(ACK);
                    return len;
                } else if (c == CAN && getAnswer(1) == CAN) {
                    putChar(ACK);
                    return -1;
                } else if (blockSeen) {
                    // Noise where a header belongs: whatever follows is dropped, the block
                    // asked for again.
                    if (drainInput()) {
                        putChar(ACK);
                        return -1;
                    }
                    trychar = NAK;
                    answered = TRUE;
                }
                // Before the first block any other byte is line noise (a line end after the
                // command, say): the request and the mode it asks for stand.
            }
            if (header) break;
            if (c < 0 && !trychar) {
                // Once blocks have come, a silent sender has gone away.
                drainInput();
                sendCancel();
                return -2;
            }
            if (++attempts < (trychar == 'C' ? XMODEM_CRC_REQUESTS : XMODEM_SUM_REQUESTS)) continue;
            if (trychar == 'C' && !blockSeen) {
                trychar = NAK; // a sender that does not know CRC may answer this
                attempts = 0;
                continue;
            }
            drainInput();
            sendCancel();
            return -2;
        }

        if (trychar == 'C') crc = 1;
        trychar = 0;
        blockSeen = TRUE;
        xbuff[0] = (U8)c;
        int rest = bufsz + (crc ? 1 : 0) + 3; // number, complement, data, check bytes
        // The block's bytes come at the line's pace.
        SetWaitBudget(XmodemWaitMs(rest));
        int got = 0;
        while (got < rest) {
            S16 b = getChar(TRUE);
            if (b < 0) break;
            xbuff[1 + got++] = (U8)b;
        }
        xmodemAbort = 0;
        if (got < rest && endsInCancel(&xbuff[1], got)) {
            putChar(ACK);
            return -1;
        }
        U8 number = xbuff[1];
        if (got == rest && number == (U8)~xbuff[2] &&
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
                drainInput();
                sendCancel();
                return -3;
            }
            putChar(ACK);
            continue;
        }
        if (drainInput()) {
            putChar(ACK);
            return -1;
        }
        putChar(NAK);
    }
}

} // namespace

void flushinput() {
    drainInput();
}

U32 XmodemWaitMs(long bytes) {
    return 2 * LineMs(bytes) + XMODEM_ANSWER_MS;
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
    int result = receive(dest, destsz);
    xmodemAbort = 0;
    return result;
}

int xmodemTransmit(U8* src, int srcsz) {
    U8 xbuff[kBlockBufferSize];
    int crc = -1, len = 0, silent = 0;
    U8 packetno = 1;
    for (int retry = 0; retry < kRequestAttempts && crc < 0; ++retry) {
        S16 c = getAnswer(1);
        if (c < 0) {
            if (++silent >= XMODEM_SILENT_ANSWERS) break;
            continue;
        }
        silent = 0;
        if (c == 'C')
            crc = 1;
        else if (c == NAK)
            crc = 0;
        else if (c == CAN && getAnswer(1) == CAN) {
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
            S16 answer = getAnswer(size);
            silent = answer < 0 ? silent + 1 : 0;
            if (answer == ACK) {
                acked = TRUE;
            } else if (answer == CAN && getAnswer(1) == CAN) {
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
        answer = getAnswer(1);
        if (answer == ACK) break;
        silent = answer < 0 ? silent + 1 : 0;
    }
    if (answer == ACK) return len;
    // An acknowledged end leaves the line alone: what follows is the host's next command.
    flushinput();
    return -5;
}
