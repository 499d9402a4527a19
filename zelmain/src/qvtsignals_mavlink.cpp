// The autopilot link: reads MAVLink 1 and 2 frames from the console port, takes position and
// attitude into the position record and the capture metadata, carries out the autopilot's camera
// commands, announces the camera and its pictures, and logs the autopilot's status texts.
#include "qvtsignals_mavlink.h"

#include "pinoir.h"
#include "qvtdebug.h"
#include "qvtimagelist.h"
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
#define HEARTBEAT_MS 1000
// A command that comes again from the same sender with the same parameters within this time and
// a confirmation count above 0 (or the same sequence number) is a retransmission.
#define RETRANSMISSION_MS 5000

namespace {

mavlink_attitude_t mav_attitude;
mavlink_global_position_int_t mav_gps;

// What the link knows of the other side and what it has said itself.
struct Link {
    bool heardAutopilot;
    U8 system;   // the autopilot's system id: the camera's own
    int version; // MAVLink version the autopilot speaks
    U8 seq;
    uint64_t nextHeartbeat;
    unsigned announced; // capture outcomes announced so far
    // The last command carried out, to know its retransmissions.
    bool haveCommand;
    U8 cmdSystem, cmdComponent, cmdSeq, cmdResult;
    U8 cmdPayload[28 + 2]; // the seven parameters and the command number
    uint64_t cmdAt;
} link;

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
void putU16(U8* p, uint32_t v) {
    p[0] = (U8)v;
    p[1] = (U8)(v >> 8);
}
void putU32(U8* p, uint32_t v) {
    putU16(p, v);
    putU16(p + 2, v >> 16);
}
void putFloat(U8* p, float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    putU32(p, bits);
}

void logMessage(TickMsg kind, const char* text) {
    LogTickMessage(kind, (int)(U32)GetMSTime(), QVTCamGetSettings()->m_fileIndex, text);
}

int versionOf(const mavlink_message_t* msg) {
    return msg->magic == MAVLINK_STX_V2 ? 2 : 1;
}

// Writes one message of the camera component onto the port.
void send(int version, U8 system, uint32_t msgid, const U8* body, size_t len) {
    U8 frame[MAVLINK_MAX_FRAME_LEN];
    size_t n =
        MavEncodeFrame(frame, version, link.seq, system, MAV_COMP_ID_CAMERA, msgid, body, len);
    if (n == 0) return;
    ++link.seq;
    ConsoleWrite(frame, n);
}

void sendHeartbeat() {
    U8 body[9] = {0, 0, 0, 0, MAV_TYPE_CAMERA, MAV_AUTOPILOT_INVALID, 0, MAV_STATE_ACTIVE, 3};
    send(link.version, link.system, MAVLINK_MSG_ID_HEARTBEAT, body, sizeof body);
}

// CAMERA_IMAGE_CAPTURED (MAVLink 2 only: its id does not fit a MAVLink 1 frame).
void announceCapture(const StillOutcome& c) {
    U8 body[255] = {};
    uint64_t us = c.timeMs * 1000;
    putU32(body, (uint32_t)us);
    putU32(body + 4, (uint32_t)(us >> 32));
    putU32(body + 8, (uint32_t)MavClock());
    putU32(body + 12, (uint32_t)mav_gps.lat);
    putU32(body + 16, (uint32_t)mav_gps.lon);
    putU32(body + 20, (uint32_t)mav_gps.alt);
    putU32(body + 24, (uint32_t)mav_gps.relative_alt);
    // The vehicle's attitude as a quaternion (w, x, y, z) from roll, pitch and yaw.
    double cr = cos(mav_attitude.roll / 2), sr = sin(mav_attitude.roll / 2);
    double cp = cos(mav_attitude.pitch / 2), sp = sin(mav_attitude.pitch / 2);
    double cy = cos(mav_attitude.yaw / 2), sy = sin(mav_attitude.yaw / 2);
    putFloat(body + 28, (float)(cr * cp * cy + sr * sp * sy));
    putFloat(body + 32, (float)(sr * cp * cy - cr * sp * sy));
    putFloat(body + 36, (float)(cr * sp * cy + sr * cp * sy));
    putFloat(body + 40, (float)(cr * cp * sy - sr * sp * cy));
    putU32(body + 44, (uint32_t)c.number);
    body[49] = c.stored ? 1 : 0;
    if (c.stored) snprintf((char*)body + 50, 205, "QVR%05d.JPG", c.number);
    send(2, link.system, MAVLINK_MSG_ID_CAMERA_IMAGE_CAPTURED, body, sizeof body);
}

// A picture can be taken: the data disk is there with room left.
bool cameraCanShoot() {
    return CamState.load() > BOOT_WITH_FAT && QVTListRoomLeft() > 0;
}

void onHeartbeat(const mavlink_message_t* msg) {
    const U8* p = payload(msg);
    // Ground stations, gimbals and the camera's like send no autopilot kind.
    if (p[5] == MAV_AUTOPILOT_INVALID || p[4] == MAV_TYPE_GCS) return;
    if (!link.heardAutopilot) {
        DebugMsg(2, "\rMAVLink %d autopilot heard: system %d\r\n", versionOf(msg), (int)msg->sysid);
        link.nextHeartbeat = MavClock();
    }
    link.heardAutopilot = true;
    link.system = msg->sysid;
    link.version = versionOf(msg);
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

void onAttitude(const mavlink_message_t* msg) {
    mav_attitude = MavDecodeAttitude(msg);
}

void onCommandAck(const mavlink_message_t* msg) {
    unsigned command = u16At(payload(msg));
    char text[32];
    snprintf(text, sizeof text, "ACK CMD=%u", command);
    // Logged first, so the log shows the acknowledgement before the capture it causes.
    logMessage(MAVV, text);
    if (command == MAV_CMD_DO_DIGICAM_CONTROL) TakePicture();
}

void sendAck(const mavlink_message_t* cmd, U8 system, unsigned command, U8 result) {
    U8 body[10] = {};
    putU16(body, command);
    body[2] = result;
    body[8] = cmd->sysid; // to the sender (MAVLink 2 only)
    body[9] = cmd->compid;
    send(versionOf(cmd), system, MAVLINK_MSG_ID_COMMAND_ACK, body, sizeof body);
}

bool isRetransmission(const mavlink_message_t* msg) {
    const U8* p = payload(msg);
    return link.haveCommand && msg->sysid == link.cmdSystem && msg->compid == link.cmdComponent &&
           memcmp(p, link.cmdPayload, sizeof link.cmdPayload) == 0 &&
           (p[32] > 0 || msg->seq == link.cmdSeq) && MavClock() - link.cmdAt < RETRANSMISSION_MS;
}

void onCommandLong(const mavlink_message_t* msg) {
    const U8* p = payload(msg);
    unsigned command = u16At(p + 28);
    U8 targetSystem = p[30], targetComponent = p[31];
    if (targetComponent != 0 && targetComponent != MAV_COMP_ID_CAMERA) return;
    if (targetSystem != 0 && link.heardAutopilot && targetSystem != link.system) return;
    // The camera answers as the system the command names, as the autopilot's once it is known.
    U8 system = link.heardAutopilot ? link.system : targetSystem != 0 ? targetSystem : 1;
    // DO_DIGICAM_CONTROL: shoot is param 5. IMAGE_START_CAPTURE: one image (param 3) of all the
    // camera's sensors (param 1: 0 all, 1 its only one); series are not the camera's.
    const float sensor = floatAt(p);
    bool shoot = (command == MAV_CMD_DO_DIGICAM_CONTROL && floatAt(p + 16) == 1.0f) ||
                 (command == MAV_CMD_IMAGE_START_CAPTURE && floatAt(p + 8) == 1.0f &&
                  (sensor == 0.0f || sensor == 1.0f));
    if (command != MAV_CMD_DO_DIGICAM_CONTROL && command != MAV_CMD_IMAGE_START_CAPTURE) {
        // Commands to every component are for others to answer.
        if (targetComponent == MAV_COMP_ID_CAMERA)
            sendAck(msg, system, command, MAV_RESULT_UNSUPPORTED);
        return;
    }
    if (isRetransmission(msg)) {
        // The answer was lost on its way: said again, nothing done again.
        sendAck(msg, system, command, link.cmdResult);
        return;
    }
    U8 result = shoot && cameraCanShoot() ? MAV_RESULT_ACCEPTED : MAV_RESULT_DENIED;
    sendAck(msg, system, command, result);
    link.haveCommand = true;
    link.cmdSystem = msg->sysid;
    link.cmdComponent = msg->compid;
    link.cmdSeq = msg->seq;
    link.cmdResult = result;
    memcpy(link.cmdPayload, p, sizeof link.cmdPayload);
    link.cmdAt = MavClock();
    char text[48];
    snprintf(text, sizeof text, "CMD=%u %s", command,
             result == MAV_RESULT_ACCEPTED ? "ACCEPTED" : "DENIED");
    logMessage(MAVV, text);
    if (result == MAV_RESULT_ACCEPTED) TakePicture();
}

void onStatusText(const mavlink_message_t* msg) {
    char text[MAVLINK_STATUSTEXT_LEN + 1];
    MavStatusText(msg, text);
    logMessage(MAVS, text);
}

void waitWork() {
    pollTriggersAndWeb();
    MavLinkTick();
}

// The messages the camera acts on; every other one is read and left alone.
const struct {
    uint32_t msgid;
    void (*handle)(const mavlink_message_t*);
} kHandlers[] = {
    {MAVLINK_MSG_ID_HEARTBEAT, onHeartbeat},
    {MAVLINK_MSG_ID_ATTITUDE, onAttitude},
    {MAVLINK_MSG_ID_GLOBAL_POSITION_INT, onGlobalPosition},
    {MAVLINK_MSG_ID_COMMAND_LONG, onCommandLong},
    {MAVLINK_MSG_ID_COMMAND_ACK, onCommandAck},
    {MAVLINK_MSG_ID_STATUSTEXT, onStatusText},
};

} // namespace

void (*MavWhileWaiting)() = waitWork;

void MavLinkReset() {
    link = Link{};
    link.version = 1;
    link.announced = LastStillOutcome().count;
    mav_attitude = mavlink_attitude_t{};
    mav_gps = mavlink_global_position_int_t{};
}

void MavLinkTick() {
    uint64_t now = MavClock();
    if (link.heardAutopilot && now >= link.nextHeartbeat) {
        sendHeartbeat();
        link.nextHeartbeat = now + HEARTBEAT_MS;
    }
    StillOutcome c = LastStillOutcome();
    if (c.count != link.announced) {
        link.announced = c.count;
        if (link.heardAutopilot && link.version == 2) announceCapture(c);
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
    for (const auto& h : kHandlers)
        if (h.msgid == msg->msgid) {
            h.handle(msg);
            return;
        }
}

void parseMAVLink() {
    MavReaderReset();
    MavLinkReset();
    mavlink_message_t msg;
    U32 count = 0;
    while (MavNextFrame(&msg)) {
        ++count;
        DebugMsg(4, "\rGot Mavlink Message %d\r\n", (int)msg.msgid);
        MavDispatch(&msg);
        MavLinkTick();
    }
    DebugMsg(4, "\rMAVLink reader ends after %u messages\r\n", (unsigned)count);
}
