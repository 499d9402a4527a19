// The autopilot link judged by node-mavlink: its message tables, MAVLink 1 and 2 frames it
// writes read back through resynchronisation after bad bytes and cut-off frames, the position
// record they fill, and the camera's answers to camera commands read by node-mavlink.
#include "mavpeer.h"
#include "nmeaparser.h"
#include "qvtdebug.h"
#include "qvtimagelist.h"
#include "qvtsignals.h"
#include "qvtsignals_mavlink.h"
#include "testroot.h"
#include "zelfuncs.h"
#include "zelglobals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

std::string feed;
size_t fed = 0;
// Silences in the stream: at byte offset N the port has no byte for the given milliseconds of
// the test's clock, which moves `gapStepMs` with every empty read of the port.
std::map<size_t, long long> gaps;
long long gapStepMs = 10;
uint64_t clockMs = 0;
long long silenceLeft = -1;
// Pictures requested so far: the 'T's taken out of the command FIFO as the main thread would.
int pictures = 0;
std::string written; // what the camera wrote onto the port

uint64_t testClock() {
    return clockMs;
}

void takeQueued() {
    while (!FifoInIsEmpty())
        if (readFifoInKey()[0] == QVTKEY_TAKE) ++pictures;
}

// The port: the bytes of `feed` with their silences, then the end of the stream.
bool takeFromFifo = false;

int feedByte() {
    if (takeFromFifo) takeQueued();
    if (silenceLeft < 0) {
        auto gap = gaps.find(fed);
        if (gap != gaps.end()) {
            silenceLeft = gap->second;
            gaps.erase(gap);
        }
    }
    if (silenceLeft > 0) {
        silenceLeft -= gapStepMs;
        clockMs += gapStepMs;
        return -1;
    }
    silenceLeft = -1;
    if (fed >= feed.size()) return MAV_PORT_CLOSED;
    return (U8)feed[fed++];
}

void writePort(const U8* bytes, size_t count) {
    written.append(reinterpret_cast<const char*>(bytes), count);
}

// The same bytes as a GPS receiver's character source.
S16 sentenceByte(BOOL) {
    return fed < feed.size() ? (S16)(U8)feed[fed++] : (S16)-1;
}

void startFeed(const std::string& bytes) {
    feed = bytes;
    fed = 0;
    silenceLeft = -1;
    MavReadPort = feedByte;
    MavClock = testClock;
    MavReaderReset();
}

// "id/seq" of every frame the reader accepts from `bytes`.
std::vector<std::string> framesRead(const std::string& bytes) {
    startFeed(bytes);
    std::vector<std::string> got;
    mavlink_message_t msg;
    while (MavNextFrame(&msg))
        got.push_back(std::to_string(msg.msgid) + "/" + std::to_string(msg.seq));
    return got;
}

std::string join(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& p : parts)
        all += p;
    return all;
}

TEST(MavlinkTables, EveryMessageAgreesWithNodeMavlink) {
    std::vector<MavPeerMessage> peer = MavPeerTable();
    ASSERT_GT(peer.size(), 250u);
    ASSERT_EQ(mavlink_message_count, peer.size());
    for (const MavPeerMessage& m : peer) {
        const MavMessageDef* d = MavFindMessage((uint32_t)m.id);
        ASSERT_NE(d, nullptr) << m.id << " " << m.name;
        EXPECT_EQ(d->minLength, m.length) << m.id << " " << m.name;
        EXPECT_EQ(d->maxLength, m.maxLength) << m.id << " " << m.name;
        EXPECT_EQ(d->crcExtra, m.crcExtra) << m.id << " " << m.name;
    }
    EXPECT_EQ(MavFindMessage(3), nullptr);
    EXPECT_EQ(MavFindMessage(0xFFFFFF), nullptr);
}

TEST(MavlinkFrames, BadBytesAreDroppedAndEveryGoodFrameAfterThemIsRead) {
    // Good frames (id/seq in the names) and bad ones, all written by node-mavlink.
    std::vector<std::string> f = MavPeerFrames(R"([
        {"msg":"GlobalPositionInt","seq":1,"lat":1,"lon":2},
        {"msg":"Attitude","seq":2,"roll":0.5},
        {"msg":"CommandAck","seq":3,"command":203},
        {"msg":"StatusText","seq":4,"text":"hello"},
        {"msg":"Heartbeat","seq":5},
        {"msg":"GlobalPositionInt","seq":6,"len":27},
        {"msg":"GlobalPositionInt","seq":7,"crcExtra":false},
        {"msg":"StatusText","seq":8,"text":"cut short"},
        {"msg":"FileTransferProtocol","seq":9}
    ])");
    ASSERT_EQ(f.size(), 9u);
    const std::string gps = f[0], att = f[1], ack = f[2], text = f[3], beat = f[4];
    const std::string wrongLength = f[5], noCrcExtra = f[6], cutShort = f[7].substr(0, 20);
    // A header that claims the longest payload (254 bytes) and swallows what follows.
    const std::string longClaim = f[8].substr(0, 6);
    std::mt19937 random(14);
    std::string noise;
    for (int i = 0; i < 300; ++i)
        noise.push_back(i % 37 == 0 ? '\xFE' : (char)(random() & 0xFF));
    std::string eightAttitudes;
    for (int i = 0; i < 8; ++i)
        eightAttitudes += att;

    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> frames;
    } cases[] = {
        {"good frames back to back",
         gps + att + ack + text + beat,
         {"33/1", "30/2", "77/3", "253/4", "0/5"}},
        {"wrong length for the id, checksum right", wrongLength + att, {"30/2"}},
        {"checksum without the CRC extra", noCrcExtra + ack, {"77/3"}},
        {"noise", noise + gps + noise + text, {"33/1", "253/4"}},
        {"stray start byte", "\xFE" + gps + "\xFE\xFE" + att, {"33/1", "30/2"}},
        {"frame cut short, the next frames inside its claimed length",
         cutShort + gps + att + ack,
         {"33/1", "30/2", "77/3"}},
        {"longest claim over eight frames", longClaim + eightAttitudes,
         std::vector<std::string>(8, "30/2")},
    };
    // Zeros after each case stand for the stream going on: a claimed length is always filled.
    const std::string more(MAVLINK_MAX_FRAME_LEN, '\0');
    for (const Case& c : cases)
        EXPECT_EQ(framesRead(c.bytes + more), c.frames) << c.name;
}

TEST(MavlinkFrames, MavlinkTwoFramesBesideMavlinkOneOnTheSameLink) {
    // Good and bad MAVLink 2 frames written by node-mavlink, and MAVLink 1 frames among them.
    std::vector<std::string> f = MavPeerFrames(R"([
        {"v":2,"msg":"Heartbeat","seq":1,"type":2,"autopilot":3,"mavlinkVersion":3},
        {"v":2,"msg":"GlobalPositionInt","seq":2,"lat":1},
        {"v":2,"msg":"GpsRawInt","seq":3,"lat":5,"yaw":9000},
        {"v":2,"msg":"StatusText","seq":4,"text":"signed","signed":true},
        {"v":2,"msg":"CameraImageCaptured","seq":5,"imageIndex":3,"fileUrl":"a.jpg"},
        {"v":2,"msg":"Attitude","seq":6,"roll":0.5,"iflags":2},
        {"v":2,"msg":"GlobalPositionInt","seq":7,"lat":1,"crcExtra":false},
        {"v":2,"msg":"CommandAck","seq":8,"command":203,"len":11},
        {"v":2,"msg":"StatusText","seq":9,"text":"unused"},
        {"msg":"Attitude","seq":10,"roll":0.5},
        {"v":2,"msg":"SysStatus","seq":11}
    ])");
    ASSERT_EQ(f.size(), 11u);
    const std::string beat = f[0], gps = f[1], raw = f[2], signedText = f[3], captured = f[4];
    const std::string unknownFlag = f[5], noCrcExtra = f[6], overLong = f[7], v1att = f[8 + 1];
    // An all-zero payload cut to none.
    const std::string zeros = f[10];
    ASSERT_EQ(gps.size(), 10u + 5 + 2) << "trailing zeros cut off";
    ASSERT_EQ((U8)zeros[1], 0) << "an all-zero payload";
    ASSERT_EQ(signedText.size(), 10u + 7 + 2 + 13);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> frames;
    } cases[] = {
        {"good frames, cut payloads, a signed one, an id above 255",
         beat + gps + raw + signedText + captured + zeros,
         {"0/1", "33/2", "24/3", "253/4", "263/5", "1/11"}},
        {"both versions interleaved",
         v1att + beat + v1att + gps,
         {"30/10", "0/1", "30/10", "33/2"}},
        {"an incompatibility flag the reader does not know", unknownFlag + beat, {"0/1"}},
        {"checksum without the CRC extra", noCrcExtra + gps, {"33/2"}},
        {"payload longer than the message with its extensions", overLong + gps, {"33/2"}},
    };
    const std::string more(MAVLINK_MAX_FRAME_LEN, '\0');
    for (const Case& c : cases)
        EXPECT_EQ(framesRead(c.bytes + more), c.frames) << c.name;

    // A truncated payload reads as zeros after its end, whatever the frame before left.
    startFeed(f[1] + f[2]);
    mavlink_message_t msg;
    ASSERT_TRUE(MavNextFrame(&msg));
    ASSERT_TRUE(MavNextFrame(&msg));
    ASSERT_EQ(msg.msgid, 24u);
    startFeed(gps);
    ASSERT_TRUE(MavNextFrame(&msg));
    EXPECT_EQ(MavDecodeGlobalPosition(&msg).lat, 1);
    const U8* p = reinterpret_cast<const U8*>(msg.payload64);
    for (int i = 5; i < MAVLINK_MAX_PAYLOAD_LEN; ++i)
        ASSERT_EQ(p[i], 0) << i;
}

TEST(MavlinkFrames, AFrameCutOffIsDroppedAfterItsSilenceAndTheFramesInItAreRead) {
    std::vector<std::string> f = MavPeerFrames(R"([
        {"v":2,"msg":"StatusText","seq":1,"text":"a long text that the cut leaves unfinished"},
        {"msg":"StatusText","seq":2,"text":"a long text that the cut leaves unfinished"},
        {"v":2,"msg":"CommandAck","seq":3,"command":203},
        {"msg":"CommandAck","seq":4,"command":203}
    ])");
    ASSERT_EQ(f.size(), 4u);
    for (int version : {2, 1}) {
        const std::string cut = f[version == 2 ? 0 : 1].substr(0, 20);
        const std::string ack = f[version == 2 ? 2 : 3];
        startFeed(cut + ack);
        clockMs = 0;
        gapStepMs = 10;
        // Silence after the acknowledgement, then the stream ends: nothing else pushes the cut
        // frame out.
        gaps = {{cut.size() + ack.size(), 200}};
        mavlink_message_t msg;
        ASSERT_TRUE(MavNextFrame(&msg)) << version;
        EXPECT_EQ(msg.msgid, 77u);
        // Read once the cut frame had been silent for its limit, not later.
        EXPECT_GE((long long)clockMs, MAV_FRAME_GAP_MS) << version;
        EXPECT_LE((long long)clockMs, MAV_FRAME_GAP_MS + gapStepMs) << version;
        EXPECT_FALSE(MavNextFrame(&msg));
    }
    // A pause shorter than the limit inside a frame keeps it.
    startFeed(f[2]);
    clockMs = 0;
    gaps = {{5, MAV_FRAME_GAP_MS - 20}};
    mavlink_message_t msg;
    ASSERT_TRUE(MavNextFrame(&msg));
    EXPECT_EQ(msg.seq, 3);
    gaps.clear();
}

TEST(MavlinkFrames, AStatusTextOfFiftyCharactersWithoutItsEndFitsItsBuffer) {
    // The text fills its 50 bytes; bytes after it (MAVLink 2 extension fields, or whatever a
    // payload buffer holds) must not enter the text, and nothing may be written past it.
    mavlink_message_t msg{};
    U8* p = reinterpret_cast<U8*>(msg.payload64);
    memset(p, 'B', sizeof msg.payload64);
    p[0] = 6;
    memset(p + 1, 'A', MAVLINK_STATUSTEXT_LEN);
    struct {
        char text[MAVLINK_STATUSTEXT_LEN + 1];
        char guard[8];
    } out;
    memset(&out, 'G', sizeof out);
    MavStatusText(&msg, out.text);
    EXPECT_EQ(std::string(out.text), std::string(MAVLINK_STATUSTEXT_LEN, 'A'));
    EXPECT_EQ(std::string(out.guard, sizeof out.guard), std::string(sizeof out.guard, 'G'));

    // The same through the framer, from node-mavlink's frames of both versions.
    const std::string fifty(MAVLINK_STATUSTEXT_LEN, 'x');
    for (const std::string& frame : MavPeerFrames(R"([
            {"msg":"StatusText","severity":6,"text":")" +
                                                  fifty + R"("},
            {"v":2,"msg":"StatusText","severity":6,"text":")" +
                                                  fifty + R"(","id":16705,"chunkSeq":66}
        ])")) {
        startFeed(frame);
        ASSERT_TRUE(MavNextFrame(&msg));
        memset(&out, 'G', sizeof out);
        MavStatusText(&msg, out.text);
        EXPECT_EQ(std::string(out.text), fifty);
        EXPECT_EQ(std::string(out.guard, sizeof out.guard), std::string(sizeof out.guard, 'G'));
    }
}

class MavlinkPosition : public ::testing::Test {
  protected:
    void SetUp() override {
        TestRoot();
        DebugLevel = 0;
        initFifos();
        ConsoleWrite = writePort;
        written.clear();
        pictures = 0;
        clockMs = 0;
        gaps.clear();
        gapStepMs = 10;
        takeFromFifo = false;
    }
    void TearDown() override { takeFromFifo = false; }
    // Runs the decoder over the frames as the console thread would, until the stream ends.
    static void decode(const std::vector<std::string>& frames) {
        startFeed(join(frames));
        parseMAVLink();
        if (takeFromFifo) takeQueued();
    }
    // What the camera wrote, read by node-mavlink: one line per frame with the fields named.
    static std::vector<std::string> answers(const std::vector<std::string>& names) {
        std::vector<std::string> out;
        for (const std::string& frame : MavPeerParse(written)) {
            std::string line;
            for (const std::string& n : names)
                line += (line.empty() ? "" : " ") + MavField(frame, n);
            out.push_back(line);
        }
        return out;
    }
};

TEST_F(MavlinkPosition, CameraCommandsAreAnsweredAndEachTakesOnePicture) {
    CamState = IDLE_WITH_FAT;
    QVTListSetRoomLeft(100);
    takeFromFifo = true;
    // An autopilot (system 7) and a ground station (255/190) that sends commands through it.
    const char* gcs = R"("v":2,"sysid":255,"compid":190,"msg":"CommandLong")";
    auto cmd = [&](const std::string& fields) {
        return "{" + std::string(gcs) + "," + fields + "}";
    };
    decode(MavPeerFrames(
        "[" +
        std::string(
            R"({"v":2,"sysid":7,"msg":"Heartbeat","type":2,"autopilot":3,"mavlinkVersion":3},
        {"v":2,"sysid":255,"compid":190,"msg":"Heartbeat","type":6,"autopilot":8},)") +
        // shoot, addressed to the camera; then its retransmission
        cmd(R"("seq":10,"command":203,"_param5":1,"targetSystem":7,"targetComponent":100)") + "," +
        cmd(R"("seq":11,"command":203,"_param5":1,"targetSystem":7,"targetComponent":100,
               "confirmation":1)") +
        "," +
        // one image, to every component; an endless series and a sensor the camera does not
        // have
        cmd(R"("seq":12,"command":2000,"_param3":1)") + "," +
        cmd(R"("seq":13,"command":2000,"_param3":0,"targetSystem":7,"targetComponent":100)") + "," +
        cmd(R"("seq":22,"command":2000,"_param1":5,"_param3":1,"targetSystem":7,
               "targetComponent":100)") +
        "," +
        // for the autopilot itself, and for another system: not the camera's to answer
        cmd(R"("seq":14,"command":203,"_param5":1,"targetSystem":7,"targetComponent":1)") + "," +
        cmd(R"("seq":15,"command":203,"_param5":1,"targetSystem":9,"targetComponent":100)") + "," +
        // zoom only; a command the camera does not know, to it and to everyone
        cmd(R"("seq":16,"command":203,"_param2":2,"targetSystem":7,"targetComponent":100)") + "," +
        cmd(R"("seq":17,"command":2001,"targetSystem":7,"targetComponent":100)") + "," +
        cmd(R"("seq":18,"command":2001)") + "," +
        // shoot in MAVLink 1; then the same once more, a new command (confirmation 0)
        R"({"sysid":255,"compid":190,"msg":"CommandLong","seq":19,"command":203,"_param5":1,
            "targetSystem":7,"targetComponent":100},)" +
        cmd(R"("seq":20,"command":203,"_param5":1,"targetSystem":7,"targetComponent":100)") + "]"));
    EXPECT_EQ(pictures, 4);
    const std::vector<std::string> expected = {"2 HEARTBEAT 7 100 30 8",
                                               "2 COMMAND_ACK 7 100 203 0 255 190",
                                               "2 COMMAND_ACK 7 100 203 0 255 190",
                                               "2 COMMAND_ACK 7 100 2000 0 255 190",
                                               "2 COMMAND_ACK 7 100 2000 2 255 190",
                                               "2 COMMAND_ACK 7 100 2000 2 255 190",
                                               "2 COMMAND_ACK 7 100 203 2 255 190",
                                               "2 COMMAND_ACK 7 100 2001 3 255 190",
                                               "1 COMMAND_ACK 7 100 203 0 0 0",
                                               "2 COMMAND_ACK 7 100 203 0 255 190"};
    std::vector<std::string> got;
    for (const std::string& a : answers({"v", "msg", "sysid", "compid", "type", "autopilot"}))
        got.push_back(a);
    ASSERT_EQ(got.size(), expected.size()) << written.size();
    std::vector<std::string> acks = answers(
        {"v", "msg", "sysid", "compid", "command", "result", "targetSystem", "targetComponent"});
    EXPECT_EQ(got[0], expected[0]);
    for (size_t i = 1; i < expected.size(); ++i)
        EXPECT_EQ(acks[i], expected[i]) << i;
}

TEST_F(MavlinkPosition, HeartbeatsFollowTheAutopilotAndNoDiskDeniesTheShot) {
    CamState = BOOT_NO_FAT;
    takeFromFifo = true;
    std::vector<std::string> f = MavPeerFrames(R"([
        {"sysid":3,"msg":"Heartbeat","type":1,"autopilot":12,"mavlinkVersion":3},
        {"sysid":3,"msg":"CommandLong","command":203,"_param5":1,"targetSystem":3,
         "targetComponent":100},
        {"v":2,"sysid":3,"msg":"Attitude"}
    ])");
    ASSERT_EQ(f.size(), 3u);
    // Nothing is said before an autopilot is heard.
    startFeed(f[2]);
    gaps = {{0, 3000}};
    gapStepMs = 250;
    parseMAVLink();
    EXPECT_EQ(written, "");
    // Then a heartbeat at once and one a second, in the autopilot's MAVLink 1.
    startFeed(f[0] + f[1]);
    clockMs = 0;
    gaps = {{f[0].size(), 2500}};
    parseMAVLink();
    EXPECT_EQ(pictures, 0);
    EXPECT_EQ(answers({"v", "msg", "sysid", "compid", "type", "command", "result"}),
              (std::vector<std::string>{"1 HEARTBEAT 3 100 30  ", "1 HEARTBEAT 3 100 30  ",
                                        "1 HEARTBEAT 3 100 30  ", "1 COMMAND_ACK 3 100  203 2"}));
}

TEST_F(MavlinkPosition, PositionAndAttitudeFillTheRecordAndTheMetadataLine) {
    decode(MavPeerFrames(R"([
        {"msg":"Attitude","timeBootMs":900,"roll":0.1,"pitch":-0.2,"yaw":1.5,
         "rollspeed":0.01,"pitchspeed":-0.02,"yawspeed":0.03},
        {"msg":"GlobalPositionInt","timeBootMs":1000,"lat":-85000000,"lon":123456789,
         "alt":123456,"relativeAlt":5000,"vx":300,"vy":-400,"vz":-50,"hdg":27015}
    ])"));
    GPSValues* gps = GetGPS();
    EXPECT_EQ(gps->gps_utc_time, 1.0f);
    EXPECT_EQ(gps->gps_latitude, 830.0f);
    EXPECT_EQ(gps->gps_lat_reference, 'S');
    EXPECT_NEAR(gps->gps_longitude, 1220.740734f, 1e-3);
    EXPECT_EQ(gps->gps_long_reference, 'E');
    EXPECT_NEAR(gps->gps_altitude, 123.456f, 1e-4);           // metres
    EXPECT_NEAR(gps->gps_sog, 500 * 3600.0 / 185200.0, 1e-4); // 5 m/s in knots
    EXPECT_NEAR(gps->gps_track, 270.15f, 1e-4);
    EXPECT_NEAR(gps->gps_roll, 0.1f, 1e-6);
    EXPECT_NEAR(gps->gps_pitch, -0.2f, 1e-6);
    const std::string line = "$MAV 1000,-85000000,123456789,123456,5000,300,-400,-50,27015,900,"
                             "0.100000,-0.200000,1.500000, 0.010000,-0.020000, 0.030000\n";
    EXPECT_EQ(metaData, line);
    EXPECT_EQ(std::string(rbtData, rbtLen), line);
    EXPECT_TRUE(GPSHasLatLong());

    // A GGA sentence from a GPS receiver moves the position but leaves the autopilot's line as
    // the metadata.
    feed = "GPGGA,093802,5213.1439,N,02100.6511,E,2,10,0.9,137.2,M,36.2,M,,*43\r\n";
    fed = 0;
    char receive[NMEA_BUFFER];
    ListenStruct gpsReceiver = {receive, sentenceByte};
    GPSGetString(&gpsReceiver);
    EXPECT_NEAR(gps->gps_latitude, 5213.1439f, 1e-3);
    EXPECT_EQ(metaData, line);
}

TEST_F(MavlinkPosition, HemispheresAndAnUnknownHeading) {
    struct Case {
        const char* frame;
        float latitude;
        char latRef;
        float longitude;
        char lonRef;
        float track;
    } cases[] = {
        {R"({"msg":"GlobalPositionInt","lat":0,"lon":0,"hdg":9000})", 0, 'S', 0, 'W', 90},
        {R"({"msg":"GlobalPositionInt","lat":485000000,"lon":-1225000000,"hdg":18000})", 4830, 'N',
         12230, 'W', 180},
        // An unknown heading keeps the track of the message before.
        {R"({"msg":"GlobalPositionInt","lat":-1,"lon":1,"hdg":65535})", 0, 'S', 0, 'E', 180},
    };
    std::string list;
    for (const Case& c : cases)
        list += std::string(list.empty() ? "[" : ",") + c.frame;
    std::vector<std::string> frames = MavPeerFrames(list + "]");
    ASSERT_EQ(frames.size(), std::size(cases));
    for (size_t i = 0; i < frames.size(); ++i) {
        const Case& c = cases[i];
        decode({frames[i]});
        GPSValues* gps = GetGPS();
        EXPECT_NEAR(gps->gps_latitude, c.latitude, 1e-3) << c.frame;
        EXPECT_EQ(gps->gps_lat_reference, c.latRef) << c.frame;
        EXPECT_NEAR(gps->gps_longitude, c.longitude, 1e-3) << c.frame;
        EXPECT_EQ(gps->gps_long_reference, c.lonRef) << c.frame;
        EXPECT_NEAR(gps->gps_track, c.track, 1e-4) << c.frame;
    }
}

TEST_F(MavlinkPosition, OnlyTheCameraCommandAcknowledgementRequestsAPicture) {
    std::vector<std::string> acks = MavPeerFrames(
        R"([{"msg":"CommandAck","command":400},{"msg":"CommandAck","command":202},
            {"msg":"CommandAck","command":203}])");
    ASSERT_EQ(acks.size(), 3u);
    decode({acks[0], acks[1]});
    EXPECT_TRUE(FifoInIsEmpty());
    decode({acks[2]});
    ASSERT_FALSE(FifoInIsEmpty());
    EXPECT_STREQ(readFifoInKey(), "T");
}

} // namespace
