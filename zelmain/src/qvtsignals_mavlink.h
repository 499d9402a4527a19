// The autopilot link: MAVLink 1 frames read from the console port, the messages the camera acts
// on, and the records they fill.
#ifndef QVTSIGNALS_MAVLINK_H
#define QVTSIGNALS_MAVLINK_H

#include "nmeaparser.h"
#include "qvttypes.h"

#include <cstddef>
#include <cstdint>

#define MAVLINK_STX 0xFE
#define MAVLINK_MAX_PAYLOAD_LEN 255
// Bytes of the longest frame: start byte, five header bytes, payload, two checksum bytes.
#define MAVLINK_MAX_FRAME_LEN (6 + MAVLINK_MAX_PAYLOAD_LEN + 2)
// Bytes the reader keeps behind its read position; more than one longest frame, so a rejected
// frame can always be scanned again from the byte after its start byte.
#define MAV_HISTORY 512

#define MAVLINK_MSG_ID_ATTITUDE 30
#define MAVLINK_MSG_ID_GLOBAL_POSITION_INT 33
#define MAVLINK_MSG_ID_COMMAND_ACK 77
#define MAVLINK_MSG_ID_STATUSTEXT 253
#define MAV_CMD_DO_DIGICAM_CONTROL 203
#define MAVLINK_STATUSTEXT_LEN 50

// Payload length and CRC-extra byte of every message id (0: no such message).
extern const U8 mavlink_message_lengths[256];
extern const U8 mavlink_message_crcs[256];

// One frame; the payload bytes as they came (little-endian fields).
typedef struct __mavlink_message {
    uint16_t checksum;
    uint8_t magic;
    uint8_t len;
    uint8_t seq;
    uint8_t sysid;
    uint8_t compid;
    uint8_t msgid;
    uint64_t payload64[33];
} mavlink_message_t;

typedef struct __mavlink_attitude_t {
    uint32_t time_boot_ms;
    float roll, pitch, yaw;                // radians
    float rollspeed, pitchspeed, yawspeed; // radians per second
} mavlink_attitude_t;

typedef struct __mavlink_global_position_int_t {
    uint32_t time_boot_ms;
    int32_t lat, lon;          // degrees * 1e7
    int32_t alt, relative_alt; // millimetres
    int16_t vx, vy, vz;        // centimetres per second
    uint16_t hdg;              // hundredths of a degree; UINT16_MAX when unknown
} mavlink_global_position_int_t;

// ---- byte reader and frame reader ----
// Where the reader takes port bytes from: a byte (0-255), -1 while none is waiting, or
// MAV_PORT_CLOSED when the source has ended. The console port by default; tests replace it.
#define MAV_PORT_CLOSED (-2)
extern int (*MavReadPort)();
// Forgets every byte read so far (tests and fuzzing start each stream afresh).
void MavReaderReset();
// The next byte of the stream; 0 once the thread was asked to stop or the port closed.
U8 myget();
U32 getPos();
void setPos(U32 p);
// TRUE once the reader has given up (stop request or closed port).
BOOL MavReaderStopped();
void crc_init(uint16_t* crcAccum);
void crc_accumulate(uint8_t data, uint16_t* crcAccum);
// Reads one frame after its start byte; on a rejected frame steps back to just after the start.
BOOL getMessage(mavlink_message_t* msg);
// Reads bytes until a frame is accepted; FALSE when the reader has given up.
BOOL MavNextFrame(mavlink_message_t* msg);

// ---- messages ----
mavlink_attitude_t MavDecodeAttitude(const mavlink_message_t* msg);
mavlink_global_position_int_t MavDecodeGlobalPosition(const mavlink_message_t* msg);
// The position record after a position message, with roll and pitch of the last attitude.
void MavPositionUpdate(GPSValues* gps, const mavlink_global_position_int_t* pos,
                       const mavlink_attitude_t* att);
// The "$MAV" line of a position and the last attitude, values as received; its length, or the
// length it would have needed when `size` was too small.
int MavFormatLine(char* out, size_t size, const mavlink_global_position_int_t* pos,
                  const mavlink_attitude_t* att);
// The status text of a STATUSTEXT message with control characters turned into spaces.
void MavStatusText(const mavlink_message_t* msg, char out[MAVLINK_STATUSTEXT_LEN + 1]);
// Acts on one accepted frame (position, attitude, camera command acknowledgement, status text).
void MavDispatch(const mavlink_message_t* msg);

#endif
