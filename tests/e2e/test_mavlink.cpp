// A camera whose console carries an autopilot's MAVLink stream (frames written by node-mavlink):
// the position becomes the capture metadata, the camera command acknowledgement takes a picture,
// and acknowledgements and status texts reach the event log.
#include "camera.h"
#include "mavpeer.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <string>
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

} // namespace
