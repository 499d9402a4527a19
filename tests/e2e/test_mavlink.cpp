// A camera whose console carries an autopilot's MAVLink stream (frames written by node-mavlink):
// the position becomes the capture metadata, the camera command acknowledgement takes a picture,
// and acknowledgements and status texts reach the event log; with MAVLink 2 the camera says
// itself who it is, answers camera commands, and announces its pictures, all read by
// node-mavlink.
#include "camera.h"
#include "mavpeer.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kLog = "/home/mirovane/RORERE/CURRENT.LOG";
const std::string kMavLine = "$MAV 1000,-85000000,123456789,123456,5000,300,-400,-50,27015,900,"
                             "0.100000,-0.200000,1.500000, 0.010000,-0.020000, 0.030000";

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

TEST(Mavlink, AutopilotPositionCommandsAndTextsReachCapturesAndTheLog) {
    std::vector<std::string> f = MavPeerFrames(R"([
        {"msg":"Attitude","timeBootMs":900,"roll":0.1,"pitch":-0.2,"yaw":1.5,
         "rollspeed":0.01,"pitchspeed":-0.02,"yawspeed":0.03},
        {"msg":"GlobalPositionInt","timeBootMs":1000,"lat":-85000000,"lon":123456789,
         "alt":123456,"relativeAlt":5000,"vx":300,"vy":-400,"vz":-50,"hdg":27015},
        {"msg":"StatusText","severity":6,"text":"EKF\tready\nGPS 3D"},
        {"msg":"CommandAck","command":400,"result":0},
        {"msg":"CommandAck","command":203,"result":0},
        {"msg":"CommandAck","command":511,"result":0},
        {"msg":"StatusText","severity":6,"text":"last words"}
    ])");
    ASSERT_EQ(f.size(), 7u);
    Sandbox sb;
    // Metadata from MAVLink; event logging with the acknowledgements.
    sb.writeFile("/home/mirovane/RORERE/settings.txt", "258     2\n281     2\n");
    std::string why;
    ASSERT_TRUE(StartCamera(sb, &why)) << why;

    sb.writeConsole(f[0] + f[1] + f[2] + f[3] + f[4]);
    ASSERT_TRUE(WaitCapture(sb, 2)) << sb.stderrText();
    EXPECT_EQ(CaptureBlock(sb, 2).substr(0, kMavLine.size() + 7), kMavLine + "\n>TIME:");

    // Another acknowledgement takes nothing; the shutter, polled while the decoder waits for
    // bytes, takes the next picture once everything before it was read.
    sb.writeConsole(f[5] + f[6]);
    PressShutter(sb);
    ASSERT_TRUE(WaitCapture(sb, 3)) << sb.stderrText();
    EXPECT_EQ(QuitCamera(sb), 0);
    EXPECT_FALSE(sb.exists(CapturePath(4)));

    std::string log = sb.readFile(kLog);
    EXPECT_EQ(count(log, "IMG "), 2u) << log;
    const size_t mav = log.find(" " + kMavLine + "\n");
    const size_t text = log.find(" EKF ready GPS 3D\n");
    const size_t ack400 = log.find(" ACK CMD=400\n");
    const size_t ack203 = log.find(" ACK CMD=203\n");
    const size_t img2 = log.find("IMG ");
    const size_t ack511 = log.find(" ACK CMD=511\n");
    const size_t last = log.find(" last words\n");
    const size_t img3 = log.find("IMG ", img2 + 1);
    ASSERT_NE(img3, std::string::npos) << log;
    EXPECT_EQ(log.compare(log.rfind('\n', mav) + 1, 4, "MAV "), 0) << log;
    EXPECT_EQ(log.compare(log.rfind('\n', text) + 1, 5, "MAVS "), 0) << log;
    EXPECT_EQ(log.compare(log.rfind('\n', ack203) + 1, 5, "MAVV "), 0) << log;
    // In the order they were sent, each before the capture that followed it.
    std::vector<size_t> order = {mav, text, ack400, ack203, img2, ack511, last, img3};
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(order[i - 1], order[i]) << i << "\n" << log;
}

// Waits until node-mavlink reads at least `n` frames that `match` in what the camera wrote;
// returns every frame it read.
std::vector<std::string> waitFrames(const Sandbox& sb, size_t n,
                                    const std::function<bool(const std::string&)>& match) {
    std::vector<std::string> frames;
    for (int tries = 0; tries < 120; ++tries) {
        frames = MavPeerParse(sb.consoleText());
        size_t found = 0;
        for (const std::string& f : frames)
            found += match(f) ? 1 : 0;
        if (found >= n) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return frames;
}

std::function<bool(const std::string&)> isMsg(const std::string& name) {
    return [name](const std::string& f) { return MavField(f, "msg") == name; };
}

TEST(Mavlink, MavlinkTwoAutopilotHearsTheCameraCommandsItAndReadsItsPictures) {
    // The autopilot (system 7) in MAVLink 2: heartbeat, a signed position, GPS and attitude; then
    // a ground station's commands routed through it.
    std::vector<std::string> f = MavPeerFrames(R"([
        {"v":2,"sysid":7,"msg":"Heartbeat","type":2,"autopilot":3,"mavlinkVersion":3},
        {"v":2,"sysid":7,"msg":"Attitude","timeBootMs":900,"roll":0.1,"pitch":-0.2,"yaw":1.5},
        {"v":2,"sysid":7,"msg":"GpsRawInt","lat":1,"lon":2,"fixType":3,"yaw":9000},
        {"v":2,"sysid":7,"msg":"GlobalPositionInt","timeBootMs":1000,"lat":-85000000,
         "lon":123456789,"alt":123456,"relativeAlt":5000,"hdg":27015,"signed":true},
        {"v":2,"sysid":255,"compid":190,"seq":1,"msg":"CommandLong","command":203,"_param5":1,
         "targetSystem":7,"targetComponent":100},
        {"v":2,"sysid":255,"compid":190,"seq":2,"msg":"CommandLong","command":203,"_param5":1,
         "targetSystem":7,"targetComponent":100,"confirmation":1},
        {"v":2,"sysid":7,"seq":3,"msg":"CommandLong","command":2000,"_param3":1,"signed":true}
    ])");
    ASSERT_EQ(f.size(), 7u);
    Sandbox sb;
    sb.writeFile("/home/mirovane/RORERE/settings.txt", "258     2\n281     2\n");
    std::string why;
    ASSERT_TRUE(StartCamera(sb, &why)) << why;

    // Heard, the camera announces itself as a camera component of the autopilot's system.
    sb.writeConsole(f[0] + f[1] + f[2] + f[3]);
    std::vector<std::string> seen = waitFrames(sb, 2, isMsg("HEARTBEAT"));
    // The command and its retransmission: one picture, announced; then one image asked of all.
    sb.writeConsole(f[4] + f[5]);
    ASSERT_TRUE(WaitCapture(sb, 2)) << sb.stderrText();
    waitFrames(sb, 1, isMsg("CAMERA_IMAGE_CAPTURED"));
    sb.writeConsole(f[6]);
    ASSERT_TRUE(WaitCapture(sb, 3)) << sb.stderrText();
    seen = waitFrames(sb, 2, isMsg("CAMERA_IMAGE_CAPTURED"));
    EXPECT_EQ(QuitCamera(sb), 0);
    EXPECT_FALSE(sb.exists(CapturePath(4)));
    // The signed position is the capture's metadata.
    const std::string line = "$MAV 1000,-85000000,123456789,123456,5000,0,0,0,27015,900,0.100000,"
                             "-0.200000,1.500000, 0.000000, 0.000000, 0.000000\n>TIME:";
    EXPECT_EQ(CaptureBlock(sb, 2).substr(0, line.size()), line);

    std::vector<std::string> beats, acks, captured;
    for (const std::string& frame : seen) {
        EXPECT_EQ(MavField(frame, "crcErrors"), "") << frame;
        if (MavField(frame, "msg") == "HEARTBEAT") {
            beats.push_back(frame);
            EXPECT_EQ(MavField(frame, "v") + " " + MavField(frame, "sysid") + " " +
                          MavField(frame, "compid") + " " + MavField(frame, "type"),
                      "2 7 100 30")
                << frame;
        } else if (MavField(frame, "msg") == "COMMAND_ACK") {
            acks.push_back(MavField(frame, "command") + " " + MavField(frame, "result") + " " +
                           MavField(frame, "targetSystem") + "/" +
                           MavField(frame, "targetComponent"));
        } else if (MavField(frame, "msg") == "CAMERA_IMAGE_CAPTURED") {
            captured.push_back(MavField(frame, "imageIndex") + " " +
                               MavField(frame, "captureResult") + " " + MavField(frame, "lat") +
                               " " + MavField(frame, "lon") + " " + MavField(frame, "alt") + " " +
                               MavField(frame, "fileUrl"));
            EXPECT_NE(MavField(frame, "timeUtc"), "0") << frame;
        }
    }
    EXPECT_GE(beats.size(), 2u);
    EXPECT_EQ(acks, (std::vector<std::string>{"203 0 255/190", "203 0 255/190", "2000 0 7/1"}));
    EXPECT_EQ(captured, (std::vector<std::string>{"2 1 -85000000 123456789 123456 QVR00002.JPG",
                                                  "3 1 -85000000 123456789 123456 QVR00003.JPG"}));
    std::string log = sb.readFile(kLog);
    EXPECT_EQ(count(log, " CMD=203 ACCEPTED\n"), 1u) << log;
    EXPECT_EQ(count(log, " CMD=2000 ACCEPTED\n"), 1u) << log;
}

} // namespace
