// Test helper: node-mavlink (tests/peers/mavlink, installed by `make check`), the peer
// that writes the MAVLink 1 and 2 frames the camera reads, reads the frames the camera writes,
// and knows every message's definition.
#ifndef MAVPEER_H
#define MAVPEER_H

#include <string>
#include <vector>

// The bytes of each frame described by a JSON list of {"msg": node-mavlink class name, fields,
// optional "v" (MAVLink version, 1 by default), "len" (payload length written, the checksum made
// to fit), "crcExtra": false (checksum without the CRC-extra byte), "signed": true (MAVLink 2,
// signed with a key the camera does not have), "iflags" (MAVLink 2 incompatibility flags),
// "seq", "sysid", "compid"}. A test failure when node-mavlink fails.
std::vector<std::string> MavPeerFrames(const std::string& jsonList);

// Every frame node-mavlink finds valid in `bytes`, as one JSON object per frame: "v", "sysid",
// "compid", "seq", "msgid", "len", "msg" (the message's name) and its fields by node-mavlink's
// names ("targetSystem", "imageIndex", ...); a last {"crcErrors": n} when frames were bad.
std::vector<std::string> MavPeerParse(const std::string& bytes);
// The text of field `name` in one such object: a number as written, a string without its
// quotes; "" when the field is missing.
std::string MavField(const std::string& json, const std::string& name);

// node-mavlink's definition of one message: payload lengths without (MAVLink 1) and with the
// extension fields, and the CRC-extra byte.
struct MavPeerMessage {
    int id = 0;
    int length = 0;
    int maxLength = 0;
    int crcExtra = 0;
    std::string name;
};
std::vector<MavPeerMessage> MavPeerTable();

#endif
