// Test helper: node-mavlink (tests/peers/mavlink, installed by `make check`), the peer
// that writes the MAVLink 1 frames the camera reads and knows every message's definition.
#ifndef MAVPEER_H
#define MAVPEER_H

#include <string>
#include <vector>

// The bytes of each frame described by a JSON list of {"msg": node-mavlink class name, fields,
// optional "len" (payload length written, the checksum made to fit), "crcExtra": false (checksum
// without the CRC-extra byte), "seq", "sysid", "compid"}. A test failure when node-mavlink fails.
std::vector<std::string> MavPeerFrames(const std::string& jsonList);

// node-mavlink's definition of one message: MAVLink 1 payload length and CRC-extra byte.
struct MavPeerMessage {
    int id = 0;
    int length = 0;
    int crcExtra = 0;
    std::string name;
};
std::vector<MavPeerMessage> MavPeerTable();

#endif
