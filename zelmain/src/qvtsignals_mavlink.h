// The autopilot link: MAVLink 1 and 2 frames read from and written to the console port, the
// messages the camera acts on, and the records they fill.
#ifndef QVTSIGNALS_MAVLINK_H
#define QVTSIGNALS_MAVLINK_H

#include "nmeaparser.h"
#include "qvttypes.h"

#include <cstddef>
#include <cstdint>

#define MAVLINK_STX 0xFE    // start byte of a MAVLink 1 frame
#define MAVLINK_STX_V2 0xFD // start byte of a MAVLink 2 frame
#define MAVLINK_IFLAG_SIGNED 0x01
#define MAVLINK_SIGNATURE_LEN 13
#define MAVLINK_MAX_PAYLOAD_LEN 255
// Bytes of the longest frame: a MAVLink 2 header (start byte and nine bytes), the payload, two
// checksum bytes and the signature.
#define MAVLINK_MAX_FRAME_LEN (10 + MAVLINK_MAX_PAYLOAD_LEN + 2 + MAVLINK_SIGNATURE_LEN)
// Bytes the reader keeps behind its read position; more than one longest frame, so a rejected
// frame can always be scanned again from the byte after its start byte.
#define MAV_HISTORY 512
// A frame that has had no byte for this long is cut off: dropped, and what came after its start
// byte is scanned again.
#define MAV_FRAME_GAP_MS 100

#define MAVLINK_MSG_ID_HEARTBEAT 0
#define MAVLINK_MSG_ID_GPS_RAW_INT 24
#define MAVLINK_MSG_ID_ATTITUDE 30
#define MAVLINK_MSG_ID_GLOBAL_POSITION_INT 33
#define MAVLINK_MSG_ID_COMMAND_LONG 76
#define MAVLINK_MSG_ID_COMMAND_ACK 77
#define MAVLINK_MSG_ID_STATUSTEXT 253
#define MAVLINK_MSG_ID_CAMERA_IMAGE_CAPTURED 263
#define MAV_CMD_DO_DIGICAM_CONTROL 203
#define MAV_CMD_IMAGE_START_CAPTURE 2000
#define MAV_RESULT_ACCEPTED 0
#define MAV_RESULT_DENIED 2
#define MAV_RESULT_UNSUPPORTED 3
#define MAV_TYPE_GCS 6
#define MAV_TYPE_CAMERA 30
#define MAV_AUTOPILOT_INVALID 8
#define MAV_STATE_ACTIVE 4
#define MAV_COMP_ID_CAMERA 100
#define MAVLINK_STATUSTEXT_LEN 50

// A message of the definitions: CRC-extra byte and payload length without (all a MAVLink 1 frame
// carries) and with the extension fields.
struct MavMessageDef {
    uint32_t id;
    uint8_t crcExtra;
    uint8_t minLength;
    uint8_t maxLength;
};
// Every message of the common and ardupilotmega sets, sorted by id.
extern const MavMessageDef mavlink_messages[];
extern const size_t mavlink_message_count;
// The definition of message `id`; nullptr for an id without a message.
const MavMessageDef* MavFindMessage(uint32_t id);

// One frame. The payload bytes as they came (little-endian fields), zeros after them: a MAVLink
// 2 sender cuts the trailing zeros off.
typedef struct __mavlink_message {
    uint16_t checksum;
    uint8_t magic; // start byte: MAVLINK_STX or MAVLINK_STX_V2
    uint8_t len;
    uint8_t incompat_flags; // MAVLink 2 only; 0 in MAVLink 1
    uint8_t compat_flags;
    uint8_t seq;
    uint8_t sysid;
    uint8_t compid;
    uint32_t msgid; // 24 bits in MAVLink 2, 8 in MAVLink 1
    uint64_t payload64[33];
    uint8_t signature[MAVLINK_SIGNATURE_LEN]; // as received; the camera holds no key to check it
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

// ---- framer: byte reader, frame integrity, frames written ----
// Where the reader takes port bytes from: a byte (0-255), -1 while none is waiting, or
// MAV_PORT_CLOSED when the source has ended. The console port by default; tests replace it.
#define MAV_PORT_CLOSED (-2)
extern int (*MavReadPort)();
// The monotonic clock in milliseconds (ZelMonotonicMs); tests replace it.
extern uint64_t (*MavClock)();
// What the reader does while it waits for port bytes (every 10 ms at most).
extern void (*MavWhileWaiting)();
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
// Reads one frame after its start byte `stx`; on a rejected or cut-off frame steps back to just
// after the start byte.
BOOL getMessage(mavlink_message_t* msg, U8 stx);
// Reads bytes until a frame is accepted; FALSE when the reader has given up.
BOOL MavNextFrame(mavlink_message_t* msg);
// Writes a frame of message `msgid` (MAVLink `version` 1 or 2) into `out`, the payload cut to
// the message's MAVLink 1 length in version 1 and its trailing zeros cut off in version 2.
// Returns the frame's length; 0 when the message has no definition or no MAVLink 1 form.
size_t MavEncodeFrame(U8 out[MAVLINK_MAX_FRAME_LEN], int version, U8 seq, U8 sysid, U8 compid,
                      uint32_t msgid, const U8* payload, size_t len);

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
// Acts on one accepted frame through the table of messages the camera handles.
void MavDispatch(const mavlink_message_t* msg);
// The camera's own part of the link, due while it waits and after each frame: its heartbeat
// about once a second once an autopilot was heard, and the announcement of each stored picture.
void MavLinkTick();
// Forgets the autopilot, the commands and the pictures announced (a new link).
void MavLinkReset();

#endif
