// The MAVLink framer: the byte ring over the console port, frame integrity of MAVLink 1 and 2
// (start byte, length, checksum with the CRC extra, cut-off frames) and the frames the camera
// writes. What a message means is the business of qvtsignals_mavlink.cpp.
#include "qvtsignals_mavlink.h"

#include "qvtsignals.h"
#include "zelplatform.h"

#include <algorithm>
#include <cstring>

int (*MavReadPort)() = QVDataAvailable;
uint64_t (*MavClock)() = ZelMonotonicMs;

namespace {

// The byte ring: counts of bytes handed out and read; slots are counts modulo MAV_HISTORY.
// Unsigned counts wrap in step with the ring (MAV_HISTORY divides 2^32).
U8 myBuffer[MAV_HISTORY];
U32 myPtr = 0;
U32 myPtrE = 0;
bool stopped = false;
// When the last byte came from the port (MavClock).
uint64_t lastByteMs = 0;

#define GAP (-3)

// One byte from the port; while none is waiting the console thread's polls go on. -1 when the
// thread is asked to stop or the port has ended; GAP when `inFrame` and the port has been
// silent for MAV_FRAME_GAP_MS.
int readPortByte(bool inFrame) {
    for (;;) {
        int b = MavReadPort();
        if (b >= 0) {
            lastByteMs = MavClock();
            return b;
        }
        if (b == MAV_PORT_CLOSED) return -1;
        long long sleepMs = 10;
        if (inFrame) {
            long long left = (long long)(lastByteMs + MAV_FRAME_GAP_MS) - (long long)MavClock();
            if (left <= 0) return GAP;
            sleepMs = std::min(sleepMs, left);
        }
        MavWhileWaiting();
        if (ZelSleepUs((U32)(sleepMs * 1000))) return -1;
    }
}

// The next byte: from the ring when it was read before, else from the port.
int nextByte(bool inFrame) {
    if (stopped) return -1;
    if (myPtr == myPtrE) {
        int b = readPortByte(inFrame);
        if (b == GAP) return GAP;
        if (b < 0) {
            stopped = true;
            return -1;
        }
        myBuffer[myPtrE % MAV_HISTORY] = (U8)b;
        ++myPtrE;
    }
    return myBuffer[myPtr++ % MAV_HISTORY];
}

// Reads `n` bytes of a frame into `to`, each added to the checksum when `crc` is given. FALSE
// when the frame was cut off or the reader gave up.
bool frameBytes(U8* to, int n, uint16_t* crc) {
    for (int i = 0; i < n; ++i) {
        int b = nextByte(true);
        if (b < 0) return false;
        to[i] = (U8)b;
        if (crc) crc_accumulate(to[i], crc);
    }
    return true;
}

// Header, payload and checksum after the start byte; FALSE for a frame to drop.
bool readFrame(mavlink_message_t* msg, U8 stx) {
    uint16_t crc;
    crc_init(&crc);
    memset(msg->payload64, 0, sizeof msg->payload64);
    msg->magic = stx;
    msg->incompat_flags = msg->compat_flags = 0;
    const MavMessageDef* def;
    if (stx == MAVLINK_STX_V2) {
        U8 h[9]; // length, flags, sequence, system, component, 24-bit message id
        if (!frameBytes(h, 9, &crc)) return false;
        msg->len = h[0];
        msg->incompat_flags = h[1];
        msg->compat_flags = h[2];
        msg->seq = h[3];
        msg->sysid = h[4];
        msg->compid = h[5];
        msg->msgid = (uint32_t)h[6] | (uint32_t)h[7] << 8 | (uint32_t)h[8] << 16;
        def = MavFindMessage(msg->msgid);
        // A flag this reader does not know changes how the frame is read: the frame is dropped.
        if (!def || msg->len > def->maxLength || (msg->incompat_flags & ~MAVLINK_IFLAG_SIGNED))
            return false;
    } else {
        U8 h[5]; // length, sequence, system, component, message id
        if (!frameBytes(h, 5, &crc)) return false;
        msg->len = h[0];
        msg->seq = h[1];
        msg->sysid = h[2];
        msg->compid = h[3];
        msg->msgid = h[4];
        def = MavFindMessage(msg->msgid);
        if (!def || msg->len != def->minLength) return false;
    }
    if (!frameBytes(reinterpret_cast<U8*>(msg->payload64), msg->len, &crc)) return false;
    crc_accumulate(def->crcExtra, &crc);
    U8 sum[2];
    if (!frameBytes(sum, 2, nullptr)) return false;
    msg->checksum = (uint16_t)(sum[0] | sum[1] << 8);
    if (msg->checksum != crc) return false;
    // The signature is taken as it comes: checking it needs the key of the system's owner.
    if (msg->incompat_flags & MAVLINK_IFLAG_SIGNED)
        return frameBytes(msg->signature, MAVLINK_SIGNATURE_LEN, nullptr);
    return true;
}

} // namespace

const MavMessageDef* MavFindMessage(uint32_t id) {
    const MavMessageDef* end = mavlink_messages + mavlink_message_count;
    const MavMessageDef* d = std::lower_bound(
        mavlink_messages, end, id, [](const MavMessageDef& m, uint32_t v) { return m.id < v; });
    return d != end && d->id == id ? d : nullptr;
}

void MavReaderReset() {
    myPtr = myPtrE = 0;
    stopped = false;
    lastByteMs = MavClock();
}

BOOL MavReaderStopped() {
    return stopped ? TRUE : FALSE;
}

U8 myget() {
    int b = nextByte(false);
    return b < 0 ? 0 : (U8)b;
}

U32 getPos() {
    return myPtr;
}

void setPos(U32 p) {
    myPtr = p;
}

void crc_init(uint16_t* crcAccum) {
    *crcAccum = 0xFFFF;
}

void crc_accumulate(uint8_t data, uint16_t* crcAccum) {
    uint8_t t = data ^ (uint8_t)(*crcAccum & 0xFF);
    t ^= (uint8_t)(t << 4);
    *crcAccum = (uint16_t)((*crcAccum >> 8) ^ (t << 8) ^ (t << 3) ^ (t >> 4));
}

BOOL getMessage(mavlink_message_t* msg, U8 stx) {
    U32 start = getPos();
    if (readFrame(msg, stx)) return TRUE;
    // Dropped: the search for the next start byte goes on from the byte after this one.
    if (!stopped) setPos(start);
    return FALSE;
}

BOOL MavNextFrame(mavlink_message_t* msg) {
    for (;;) {
        U8 b = myget();
        if (stopped) return FALSE;
        if ((b == MAVLINK_STX || b == MAVLINK_STX_V2) && getMessage(msg, b)) return TRUE;
    }
}

size_t MavEncodeFrame(U8 out[MAVLINK_MAX_FRAME_LEN], int version, U8 seq, U8 sysid, U8 compid,
                      uint32_t msgid, const U8* payload, size_t len) {
    const MavMessageDef* def = MavFindMessage(msgid);
    if (!def || (version == 1 && msgid > 0xFF)) return 0;
    size_t n = 0;
    if (version == 1) {
        len = std::min(len, (size_t)def->minLength);
        const U8 h[6] = {MAVLINK_STX, def->minLength, seq, sysid, compid, (U8)msgid};
        memcpy(out, h, sizeof h);
        n = sizeof h;
        memcpy(out + n, payload, len);
        memset(out + n + len, 0, def->minLength - len);
        n += def->minLength;
    } else {
        len = std::min(len, (size_t)def->maxLength);
        while (len > 1 && payload[len - 1] == 0)
            --len;
        const U8 h[10] = {MAVLINK_STX_V2,   (U8)len,          0, 0, seq, sysid, compid, (U8)msgid,
                          (U8)(msgid >> 8), (U8)(msgid >> 16)};
        memcpy(out, h, sizeof h);
        n = sizeof h;
        memcpy(out + n, payload, len);
        n += len;
    }
    uint16_t crc;
    crc_init(&crc);
    for (size_t i = 1; i < n; ++i)
        crc_accumulate(out[i], &crc);
    crc_accumulate(def->crcExtra, &crc);
    out[n++] = (U8)(crc & 0xFF);
    out[n++] = (U8)(crc >> 8);
    return n;
}
