// Fuzz target: the MAVLink frame reader over any byte stream. Every frame it accepts must have
// its message's length and a checksum that fits, and the records and texts made from it must
// fit their buffers.
#include "qvtdebug.h"
#include "qvtsignals_mavlink.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const uint8_t* input;
size_t inputSize;
size_t inputPos;

int inputByte() {
    return inputPos < inputSize ? input[inputPos++] : MAV_PORT_CLOSED;
}

void checkFrame(const mavlink_message_t* msg) {
    if (msg->len != mavlink_message_lengths[msg->msgid]) std::abort();
    uint16_t crc;
    crc_init(&crc);
    const uint8_t header[5] = {msg->len, msg->seq, msg->sysid, msg->compid, msg->msgid};
    for (uint8_t b : header)
        crc_accumulate(b, &crc);
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(msg->payload64);
    for (int i = 0; i < msg->len; ++i)
        crc_accumulate(payload[i], &crc);
    crc_accumulate(mavlink_message_crcs[msg->msgid], &crc);
    if (crc != msg->checksum) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DebugLevel = 0;
    input = data;
    inputSize = size;
    inputPos = 0;
    MavReadPort = inputByte;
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
