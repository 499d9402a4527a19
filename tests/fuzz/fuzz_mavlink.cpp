// Fuzz target: the MAVLink frame reader over any byte stream of MAVLink 1 and 2 frames. Every
// frame it accepts must have a length its message allows and a checksum that fits, and the
// records and texts made from it must fit their buffers.
#include "qvtdebug.h"
#include "qvtsignals_mavlink.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const uint8_t* input;
size_t inputSize;
size_t inputPos;

int inputByte() {
    return inputPos < inputSize ? input[inputPos++] : MAV_PORT_CLOSED;
}

void checkFrame(const mavlink_message_t* msg) {
    const MavMessageDef* def = MavFindMessage(msg->msgid);
    if (!def) std::abort();
    const bool v2 = msg->magic == MAVLINK_STX_V2;
    if (v2 ? msg->len > def->maxLength : msg->len != def->minLength) std::abort();
    if (msg->incompat_flags & ~MAVLINK_IFLAG_SIGNED) std::abort();
    uint16_t crc;
    crc_init(&crc);
    const uint8_t v1Header[5] = {msg->len, msg->seq, msg->sysid, msg->compid, (uint8_t)msg->msgid};
    const uint8_t v2Header[9] = {msg->len,
                                 msg->incompat_flags,
                                 msg->compat_flags,
                                 msg->seq,
                                 msg->sysid,
                                 msg->compid,
                                 (uint8_t)msg->msgid,
                                 (uint8_t)(msg->msgid >> 8),
                                 (uint8_t)(msg->msgid >> 16)};
    for (uint8_t b : v2 ? std::vector<uint8_t>(v2Header, v2Header + 9)
                        : std::vector<uint8_t>(v1Header, v1Header + 5))
        crc_accumulate(b, &crc);
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(msg->payload64);
    for (int i = 0; i < msg->len; ++i)
        crc_accumulate(payload[i], &crc);
    crc_accumulate(def->crcExtra, &crc);
    if (crc != msg->checksum) std::abort();
    // A cut payload reads as zeros after its end.
    for (size_t i = msg->len; i < sizeof msg->payload64; ++i)
        if (payload[i] != 0) std::abort();
}

void noWork() {}
uint64_t noClock() {
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DebugLevel = 0;
    input = data;
    inputSize = size;
    inputPos = 0;
    MavReadPort = inputByte;
    MavClock = noClock;
    MavWhileWaiting = noWork;
    MavReaderReset();
    mavlink_message_t msg;
    mavlink_attitude_t att{};
    while (MavNextFrame(&msg)) {
        checkFrame(&msg);
        // Position and attitude as the decoder makes them, the text as it is logged.
        if (msg.msgid == MAVLINK_MSG_ID_ATTITUDE) att = MavDecodeAttitude(&msg);
        if (msg.msgid == MAVLINK_MSG_ID_GLOBAL_POSITION_INT) {
            mavlink_global_position_int_t pos = MavDecodeGlobalPosition(&msg);
            GPSValues gps;
            MavPositionUpdate(&gps, &pos, &att);
            char line[512];
            if (MavFormatLine(line, sizeof line, &pos, &att) >= (int)sizeof line) std::abort();
        }
        if (msg.msgid == MAVLINK_MSG_ID_STATUSTEXT) {
            char text[MAVLINK_STATUSTEXT_LEN + 1];
            MavStatusText(&msg, text);
            for (const char* c = text; *c; ++c)
                if ((unsigned char)*c < 32) std::abort();
        }
    }
    return 0;
}
