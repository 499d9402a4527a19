// The autopilot link: reads MAVLink 1 frames from the console port, takes position and attitude
// into the position record and the capture metadata, takes a picture when the autopilot
// acknowledges a camera command, and logs the autopilot's status texts.
#include "qvtsignals_mavlink.h"

#include "qvtdebug.h"
#include "qvtsignals.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#define CM_PER_S_TO_KNOTS (3600.0 / 185200.0)

int (*MavReadPort)() = QVDataAvailable;

namespace {

// The byte ring: counts of bytes handed out and read; slots are counts modulo MAV_HISTORY.
// Unsigned counts wrap in step with the ring (MAV_HISTORY divides 2^32).
U8 myBuffer[MAV_HISTORY];
U32 myPtr = 0;
U32 myPtrE = 0;
bool stopped = false;

mavlink_attitude_t mav_attitude;
mavlink_global_position_int_t mav_gps;

// One byte from the port; while none is waiting the console thread's polls go on. -1 when the
// thread is asked to stop or the port has ended.
int readPortByte() {
    for (;;) {
        int b = MavReadPort();
        if (b >= 0) return b;
        if (b == MAV_PORT_CLOSED) return -1;
        pollTriggersAndWeb();
        if (ZelSleepUs(10000)) return -1;
    }
}

const U8* payload(const mavlink_message_t* msg) {
    return reinterpret_cast<const U8*>(msg->payload64);
}

uint32_t u32At(const U8* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t u16At(const U8* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}
float floatAt(const U8* p) {
    uint32_t bits = u32At(p);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

void logMessage(TickMsg kind, const char* text) {
    LogTickMessage(kind, (int)(U32)GetMSTime(), QVTCamGetSettings()->m_fileIndex, text);
}

void onGlobalPosition(const mavlink_message_t* msg) {
    mav_gps = MavDecodeGlobalPosition(msg);
    {
        std::lock_guard<std::mutex> g(GPSLock);
        MavPositionUpdate(GetGPS(), &mav_gps, &mav_attitude);
    }
    char line[512];
    MavFormatLine(line, sizeof line, &mav_gps, &mav_attitude);
    MavGotLatLong();
    SaveMavMsg(line);
    logMessage(MAVLINK, line);
}

void onCommandAck(const mavlink_message_t* msg) {
    unsigned command = u16At(payload(msg));
    char text[32];
    snprintf(text, sizeof text, "ACK CMD=%u", command);
    // Logged first, so the log shows the acknowledgement before the capture it causes.
    logMessage(MAVV, text);
    if (command == MAV_CMD_DO_DIGICAM_CONTROL) TakePicture();
}

void onStatusText(const mavlink_message_t* msg) {
    char text[MAVLINK_STATUSTEXT_LEN + 1];
    MavStatusText(msg, text);
    logMessage(MAVS, text);
}

} // namespace

void MavReaderReset() {
    myPtr = myPtrE = 0;
    stopped = false;
    mav_attitude = mavlink_attitude_t{};
    mav_gps = mavlink_global_position_int_t{};
}

BOOL MavReaderStopped() {
    return stopped ? TRUE : FALSE;
}

U8 myget() {
    if (stopped) return 0;
    if (myPtr == myPtrE) {
        int b = readPortByte();
        if (b < 0) {
            stopped = true;
            return 0;
        }
        myBuffer[myPtrE % MAV_HISTORY] = (U8)b;
        ++myPtrE;
    }
    return myBuffer[myPtr++ % MAV_HISTORY];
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

BOOL getMessage(mavlink_message_t* msg) {
    U32 start = getPos();
    uint16_t crc;
    crc_init(&crc);
    msg->magic = MAVLINK_STX;
    uint8_t* header[5] = {&msg->len, &msg->seq, &msg->sysid, &msg->compid, &msg->msgid};
    for (uint8_t* field : header) {
        *field = myget();
        crc_accumulate(*field, &crc);
    }
    if (stopped) return FALSE;
    if (msg->len != mavlink_message_lengths[msg->msgid]) {
        setPos(start);
        return FALSE;
    }
    U8* bytes = reinterpret_cast<U8*>(msg->payload64);
    for (int i = 0; i < msg->len; ++i) {
        bytes[i] = myget();
        crc_accumulate(bytes[i], &crc);
    }
    crc_accumulate(mavlink_message_crcs[msg->msgid], &crc);
    U8 low = myget();
    U8 high = myget();
    if (stopped) return FALSE;
    msg->checksum = (uint16_t)(low | high << 8);
    if (msg->checksum != crc) {
        setPos(start);
        return FALSE;
    }
    return TRUE;
}

BOOL MavNextFrame(mavlink_message_t* msg) {
    for (;;) {
        U8 b = myget();
        if (stopped) return FALSE;
        if (b == MAVLINK_STX && getMessage(msg)) return TRUE;
    }
}

mavlink_attitude_t MavDecodeAttitude(const mavlink_message_t* msg) {
    const U8* p = payload(msg);
    mavlink_attitude_t a;
    a.time_boot_ms = u32At(p);
    a.roll = floatAt(p + 4);
    a.pitch = floatAt(p + 8);
    a.yaw = floatAt(p + 12);
    a.rollspeed = floatAt(p + 16);
    a.pitchspeed = floatAt(p + 20);
    a.yawspeed = floatAt(p + 24);
    return a;
}

mavlink_global_position_int_t MavDecodeGlobalPosition(const mavlink_message_t* msg) {
    const U8* p = payload(msg);
    mavlink_global_position_int_t g;
    g.time_boot_ms = u32At(p);
    g.lat = (int32_t)u32At(p + 4);
    g.lon = (int32_t)u32At(p + 8);
    g.alt = (int32_t)u32At(p + 12);
    g.relative_alt = (int32_t)u32At(p + 16);
    g.vx = (int16_t)u16At(p + 20);
    g.vy = (int16_t)u16At(p + 22);
    g.vz = (int16_t)u16At(p + 24);
    g.hdg = u16At(p + 26);
    return g;
}

void MavPositionUpdate(GPSValues* gps, const mavlink_global_position_int_t* pos,
                       const mavlink_attitude_t* att) {
    gps->gps_utc_time = 1.0f;
    gps->gps_latitude = DegreesToNmea((float)(std::fabs((double)pos->lat) / 10000000.0));
    gps->gps_lat_reference = pos->lat > 0 ? 'N' : 'S';
    gps->gps_longitude = DegreesToNmea((float)(std::fabs((double)pos->lon) / 10000000.0));
    gps->gps_long_reference = pos->lon > 0 ? 'E' : 'W';
    // Metres and knots, the units the NMEA sentences give these fields.
    gps->gps_altitude = (float)(pos->alt / 1000.0);
    gps->gps_sog = (float)(std::hypot((double)pos->vx, (double)pos->vy) * CM_PER_S_TO_KNOTS);
    // An unknown heading keeps the last track.
    if (pos->hdg != UINT16_MAX) gps->gps_track = (float)(pos->hdg / 100.0);
    gps->gps_roll = att->roll;
    gps->gps_pitch = att->pitch;
}

int MavFormatLine(char* out, size_t size, const mavlink_global_position_int_t* pos,
                  const mavlink_attitude_t* att) {
    return snprintf(
        out, size, "$MAV %u,%d,%d,%d,%d,%d,%d,%d,%d,%u,%8.6f,%8.6f,%8.6f,%9.6f,%9.6f,%9.6f",
        (unsigned)pos->time_boot_ms, (int)pos->lat, (int)pos->lon, (int)pos->alt,
        (int)pos->relative_alt, (int)pos->vx, (int)pos->vy, (int)pos->vz, (int)pos->hdg,
        (unsigned)att->time_boot_ms, (double)att->roll, (double)att->pitch, (double)att->yaw,
        (double)att->rollspeed, (double)att->pitchspeed, (double)att->yawspeed);
}

void MavStatusText(const mavlink_message_t* msg, char out[MAVLINK_STATUSTEXT_LEN + 1]) {
    const U8* text = payload(msg) + 1; // after the severity byte
    int n = 0;
    for (; n < MAVLINK_STATUSTEXT_LEN && text[n] != 0; ++n)
        out[n] = text[n] <= 31 ? ' ' : (char)text[n];
    out[n] = '\0';
}

void MavDispatch(const mavlink_message_t* msg) {
    switch (msg->msgid) {
    case MAVLINK_MSG_ID_ATTITUDE:
        mav_attitude = MavDecodeAttitude(msg);
        break;
    case MAVLINK_MSG_ID_GLOBAL_POSITION_INT:
        onGlobalPosition(msg);
        break;
    case MAVLINK_MSG_ID_COMMAND_ACK:
        onCommandAck(msg);
        break;
    case MAVLINK_MSG_ID_STATUSTEXT:
        onStatusText(msg);
        break;
    default:
        break;
    }
}

void parseMAVLink() {
    stopped = false;
    mavlink_message_t msg;
    U32 count = 0;
    while (MavNextFrame(&msg)) {
        ++count;
        DebugMsg(4, "\rGot Mavlink Message %d\r\n", (int)msg.msgid);
        MavDispatch(&msg);
    }
    DebugMsg(4, "\rMAVLink reader ends after %u messages\r\n", (unsigned)count);
}
