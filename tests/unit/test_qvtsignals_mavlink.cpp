// The autopilot link judged by node-mavlink: its message tables, frames it writes read back
// through resynchronisation after bad bytes, and the position record they fill.
#include "mavpeer.h"
#include "nmeaparser.h"
#include "qvtdebug.h"
#include "qvtsignals.h"
#include "qvtsignals_mavlink.h"
#include "testroot.h"
#include "zelfuncs.h"
#include "zelglobals.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

std::string feed;
size_t fed = 0;

// The port: the bytes of `feed`, then the end of the stream.
int feedByte() {
    return fed < feed.size() ? (U8)feed[fed++] : MAV_PORT_CLOSED;
}

// The same bytes as a GPS receiver's character source.
S16 sentenceByte(BOOL) {
    return fed < feed.size() ? (S16)(U8)feed[fed++] : (S16)-1;
}

void startFeed(const std::string& bytes) {
    feed = bytes;
    fed = 0;
    MavReadPort = feedByte;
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
    ASSERT_GT(peer.size(), 150u);
    std::vector<MavPeerMessage> byId(256);
    for (const MavPeerMessage& m : peer)
        byId.at(m.id) = m;
    for (int id = 0; id < 256; ++id) {
        EXPECT_EQ(mavlink_message_lengths[id], byId[id].length) << id << " " << byId[id].name;
        EXPECT_EQ(mavlink_message_crcs[id], byId[id].crcExtra) << id << " " << byId[id].name;
    }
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

class MavlinkPosition : public ::testing::Test {
  protected:
    void SetUp() override {
        TestRoot();
        DebugLevel = 0;
        initFifos();
    }
    // Runs the decoder over the frames as the console thread would, until the stream ends.
    static void decode(const std::vector<std::string>& frames) {
        startFeed(join(frames));
        parseMAVLink();
    }
};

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
