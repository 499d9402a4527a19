// Test helper: runs node-mavlink through tests/peers/mavlink/mavframes.js and reads its output.
#include "mavpeer.h"

#include "peerrun.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

// Each query starts node once with mavframes.js and a mode word (frames, parse or table) and turns
// the printed lines into frames, JSON texts or table rows. Frame bytes cross the process boundary
// as hex both ways, because an argument is a C string and would end at a zero byte. A missing node
// or a nonzero exit is recorded as a test failure and yields empty text, so the caller gets an
// empty list and the test runs on.
std::string runPeer(const std::vector<std::string>& args) {
    const std::string node = FindProgram("node");
    if (node.empty()) {
        ADD_FAILURE() << "node not found in PATH: make check installs it";
        return "";
    }
    std::vector<std::string> argv = {node, ZEL_SOURCE_DIR "/tests/peers/mavlink/mavframes.js"};
    argv.insert(argv.end(), args.begin(), args.end());
    PeerResult r = RunPeer(argv);
    if (r.exitCode != 0) {
        ADD_FAILURE() << "node-mavlink failed (make check installs it): " << r.err;
        return "";
    }
    return r.out;
}

std::string fromHex(const std::string& hex) {
    std::string bytes;
    // Two digits make one byte: "fe09" gives 0xfe, 0x09. A lone last digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace

std::vector<std::string> MavPeerFrames(const std::string& jsonList) {
    std::istringstream lines(runPeer({"frames", jsonList}));
    std::vector<std::string> frames;
    for (std::string line; std::getline(lines, line);)
        frames.push_back(fromHex(line));
    return frames;
}

std::vector<std::string> MavPeerParse(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, so that c >> 4 stays within 0 to 15; a negative char would index before the table.
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    std::istringstream lines(runPeer({"parse", hex}));
    std::vector<std::string> frames;
    for (std::string line; std::getline(lines, line);)
        frames.push_back(line);
    return frames;
}

std::string MavField(const std::string& json, const std::string& name) {
    // With its quotes and colon the key matches a whole name only, and the first match wins.
    const std::string key = "\"" + name + "\":";
    size_t at = json.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    if (json[at] == '"') return json.substr(at + 1, json.find('"', at + 1) - at - 1);
    return json.substr(at, json.find_first_of(",}", at) - at);
}

std::vector<MavPeerMessage> MavPeerTable() {
    std::istringstream lines(runPeer({"table"}));
    std::vector<MavPeerMessage> table;
    MavPeerMessage m;
    // Columns are split at whitespace, so the name must be one word.
    while (lines >> m.id >> m.length >> m.maxLength >> m.crcExtra >> m.name)
        table.push_back(m);
    return table;
}
