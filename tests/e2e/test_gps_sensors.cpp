// Where, how tilted and under what light each capture was taken: real receivers' sentences
// through the sandbox's USB GPS port, the GPS-distance trigger over a survey line, and the
// attitude and light readings of the simulated inertial unit and light sensors.
#include "camera.h"
#include "sandbox.h"
#include "simhardware.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string kSettings = "/home/mirovane/RORERE/settings.txt";
const std::string kLog = "/home/mirovane/RORERE/CURRENT.LOG";
const double kMetresPerMinute = 6372800.0 * 3.141592653589793 / 10800.0;

// The camera with its USB GPS receiver plugged in; closes the receiver's side at the end.
struct CameraWithGps {
    Sandbox& sb;
    int port = -1;
    explicit CameraWithGps(Sandbox& s) : sb(s) { port = SimOpenGpsPort(sb.dir()); }
    ~CameraWithGps() {
        if (port >= 0) close(port);
    }
    bool start(std::string* why) { return port >= 0 && StartCamera(sb, why); }
};

std::vector<std::string> sentencesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] == '$') out.push_back(line);
    return out;
}

std::string field(const std::string& sentence, int n) {
    std::istringstream in(sentence);
    std::string f;
    for (int i = 0; i <= n && std::getline(in, f, ','); ++i) {
    }
    return f;
}

bool startsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The fix time a sentence carries, "" for sentences without one.
std::string fixTime(const std::string& s) {
    if (startsWith(s, "$GPGGA") || startsWith(s, "$GPRMC")) return field(s, 1);
    if (startsWith(s, "$GPGLL")) return field(s, 5);
    return "";
}

// Sends the sentences as their receiver did: each second's burst at 4800 baud, CR LF ended.
void sendAtOwnPace(int port, const std::vector<std::string>& sentences) {
    std::vector<std::vector<std::string>> seconds;
    std::string current;
    for (const std::string& s : sentences) {
        std::string t = fixTime(s);
        if (seconds.empty() || (!t.empty() && t != current && !current.empty()))
            seconds.emplace_back();
        if (!t.empty()) current = t;
        seconds.back().push_back(s);
    }
    for (const auto& burst : seconds) {
        auto start = std::chrono::steady_clock::now();
        std::string bytes;
        for (const std::string& s : burst)
            bytes += s + "\r\n";
        ASSERT_TRUE(SimGpsSend(port, bytes, 4800));
        std::this_thread::sleep_until(start + std::chrono::seconds(1));
    }
}

std::string lastOf(const std::vector<std::string>& sentences, const std::string& kind) {
    std::string last;
    for (const std::string& s : sentences)
        if (startsWith(s, kind)) last = s;
    return last;
}

// The event log's records: kind and the text after the time and picture number.
std::multimap<std::string, std::string> logRecords(const Sandbox& sb) {
    std::multimap<std::string, std::string> records;
    std::istringstream in(sb.readFile(kLog));
    std::string line;
    std::regex record("^([A-Z]+) [0-9]{12} [0-9]{5} (.*)$");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, record)) records.insert({m[1], m[2]});
    return records;
}

bool logged(const std::multimap<std::string, std::string>& records, const std::string& kind,
            const std::string& text) {
    auto range = records.equal_range(kind);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == text) return true;
    return false;
}

std::string textOf(const std::string& block) {
    return block.substr(0, block.find('>'));
}

void quit(Sandbox& sb) {
    EXPECT_EQ(QuitCamera(sb), 0) << sb.stderrText();
}

// Takes captures a second apart, at most six, until `done` holds for a capture's block; that
// block (or the last one).
template <class Done> std::string captureUntil(Sandbox& sb, int* number, Done done) {
    std::string block;
    for (int tries = 0; tries < 6; ++tries) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        sb.signal(SIGUSR1);
        ++*number;
        if (!WaitCapture(sb, *number)) {
            ADD_FAILURE() << "no capture " << *number << ": " << sb.stderrText();
            return "";
        }
        block = CaptureBlock(sb, *number);
        if (done(block)) break;
    }
    return block;
}

TEST(GpsReceivers, RecordedSentencesBecomeTheMetadataAndTheLog) {
    Sandbox sb;
    sb.writeFile(kSettings, "281     2\n291     5000\n"); // every sentence logged; fixed exposure
    CameraWithGps camera(sb);
    std::string why;
    ASSERT_TRUE(camera.start(&why)) << why;

    int number = 2;
    for (const char* name : {"garmin17n.log", "bu353s4.log"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> sentences =
            sentencesOf(std::string(ZEL_SOURCE_DIR) + "/tests/data/nmea/" + name);
        ASSERT_FALSE(sentences.empty()) << "no log " << name;
        sendAtOwnPace(camera.port, sentences);
        // A sentence damaged on the line: logged as bad, position and metadata unchanged.
        std::string gga = lastOf(sentences, "$GPGGA"), rmc = lastOf(sentences, "$GPRMC");
        std::string damaged = gga;
        damaged[damaged.find(',') + 3] ^= 1;
        size_t from = sb.stderrText().size();
        ASSERT_TRUE(SimGpsSend(camera.port, damaged + "\r\n", 4800));
        // Sentences are handled in order: once the damaged one is, all are.
        ASSERT_TRUE(sb.waitStderr(damaged + "\n\n bad checksum", 10000, from)) << sb.stderrText();

        sb.signal(SIGUSR1);
        ASSERT_TRUE(WaitCapture(sb, number)) << sb.stderrText();
        // The port maps the receiver's CR to LF: each kept sentence ends in one LF.
        EXPECT_EQ(textOf(CaptureBlock(sb, number)), gga + "\n" + rmc + "\n");

        std::multimap<std::string, std::string> records = logRecords(sb);
        for (const std::string& s : sentences) {
            bool kept = startsWith(s, "$GPGGA") || startsWith(s, "$GPRMC");
            EXPECT_TRUE(logged(records, kept ? "GPS" : "XGPS", s)) << s;
        }
        EXPECT_TRUE(logged(records, "BADGPS", damaged));
        EXPECT_EQ(records.count("BADGPS"), (size_t)number - 1) << "only the damaged sentences";
        ++number;
    }
    quit(sb);
}

// A GGA and an RMC of a fix `metres` north of 0 deg 12' N 36 deg E, moving north at 10 m/s.
std::string fixAt(double metres, int second) {
    char lat[16], gga[128], rmc[128];
    snprintf(lat, sizeof(lat), "%09.4f", 12.0 + metres / kMetresPerMinute);
    snprintf(gga, sizeof(gga), "GPGGA,1200%02d.%d0,%s,N,03600.0000,E,1,09,0.9,120.0,M,20.0,M,,",
             second / 5, 2 * (second % 5), lat);
    snprintf(rmc, sizeof(rmc), "GPRMC,1200%02d.%d0,A,%s,N,03600.0000,E,19.4,0.0,161226,,,A",
             second / 5, 2 * (second % 5), lat);
    std::string out;
    for (const char* body : {gga, rmc}) {
        unsigned sum = 0;
        for (const char* p = body; *p; ++p)
            sum ^= (unsigned char)*p;
        char tail[8];
        snprintf(tail, sizeof(tail), "*%02X\r\n", sum);
        out += std::string("$") + body + tail;
    }
    return out;
}

double latitudeOf(const std::string& metadata) {
    return std::stod(field(metadata.substr(metadata.find("$GPGGA")), 2));
}

TEST(GpsTrigger, SurveyLineGivesACaptureEvery20Metres) {
    Sandbox sb;
    sb.writeFile(kSettings, "271     3\n273     20\n291     5000\n");
    CameraWithGps camera(sb);
    std::string why;
    ASSERT_TRUE(camera.start(&why)) << why;

    // 96 m in 9.6 s, a fix every 200 ms: pictures at the start and every 20 (or, when a float
    // rounds 20 m down, 22) metres, five in all; a capture that is still being written when
    // the line passes the next 20 m holds that trigger back until it is done.
    auto start = std::chrono::steady_clock::now();
    for (int fix = 0; fix <= 48; ++fix) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(200 * fix));
        ASSERT_TRUE(SimGpsSend(camera.port, fixAt(2.0 * fix, fix), 0));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string finished = "Stillcapture: finished capture";
    auto count = [&](const std::string& what) {
        std::string err = sb.stderrText();
        size_t n = 0;
        for (size_t p = err.find(what); p != std::string::npos; p = err.find(what, p + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(Sandbox::waitFor([&] { return count(finished) >= count("GPS trigger at"); }, 60000))
        << sb.stderrText();

    std::vector<long> distances;
    bool capturing = false;
    std::istringstream lines(sb.stderrText());
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("killall -SIGUSR1 raspistill") != std::string::npos) capturing = true;
        if (line.find(finished) != std::string::npos) capturing = false;
        if (std::regex_search(line, m, std::regex("GPS trigger at ([0-9]+) meters"))) {
            distances.push_back(std::stol(m[1]));
            EXPECT_FALSE(capturing) << "a trigger while a capture was being written";
        }
    }
    ASSERT_GE(distances.size(), 2u) << sb.stderrText();
    EXPECT_LE(distances.size(), 5u) << sb.stderrText();
    EXPECT_GT(distances[0], 1000000) << "the first fix, measured from no position at all";
    for (size_t i = 1; i < distances.size(); ++i)
        EXPECT_TRUE(distances[i] >= 20 && distances[i] <= 96) << distances[i];

    // One capture per trigger, their positions advancing along the line.
    const int captures = (int)distances.size();
    EXPECT_TRUE(sb.exists(CapturePath(captures + 1)));
    EXPECT_FALSE(sb.exists(CapturePath(captures + 2)));
    double first = 0, previous = 0;
    for (int n = 2; n <= captures + 1; ++n) {
        std::string text = textOf(CaptureBlock(sb, n));
        ASSERT_NE(text.find("$GPGGA"), std::string::npos) << text;
        EXPECT_NE(text.find(",N,03600.0000,E,"), std::string::npos) << text;
        double lat = latitudeOf(text);
        if (n == 2) first = lat;
        EXPECT_GE(lat, previous) << "capture " << n;
        previous = lat;
    }
    EXPECT_GT(previous, first) << "the last capture is further along the line";
    quit(sb);
}

TEST(Sensors, AttitudeAndLightFollowTheDevices) {
    Sandbox sb({"--imu", "bno055"});
    sb.writeFile(kSettings, "281     1\n291     5000\n");
    // Blue, green, red readings of the RGB sensor and the NIR sensor's white channel.
    auto light = [&](unsigned b, unsigned g, unsigned r, unsigned nir) {
        ASSERT_TRUE(SimSetLight(sb.dir(), 0, 0x0a, b));
        ASSERT_TRUE(SimSetLight(sb.dir(), 0, 0x09, g));
        ASSERT_TRUE(SimSetLight(sb.dir(), 0, 0x08, r));
        ASSERT_TRUE(SimSetLight(sb.dir(), 1, 0x0b, nir));
    };
    light(4000, 2000, 1200, 800);
    CameraWithGps camera(sb);
    std::string why;
    ASSERT_TRUE(camera.start(&why)) << why;
    // With an inertial unit the position still comes from the GPS; its sentences are kept (not
    // logged) and the attitude line follows them in the metadata.
    const std::string gga = "$GPGGA,093802,5213.1439,N,02100.6511,E,2,10,0.9,137.2,M,36.2,M,,*43";
    ASSERT_TRUE(SimGpsSend(camera.port, gga + "\r\n", 4800));

    // The attitude line comes every 500 ms: captures until one carries the position.
    int number = 1;
    std::string block = captureUntil(
        sb, &number, [](const std::string& b) { return b.find(",52219") != std::string::npos; });
    std::regex mav("^" + std::regex_replace(gga, std::regex("[$*]"), "\\$&") +
                   "\n\\$MAV [0-9]+,52219[0-9]{4},2101085[0-9]{2},137[0-9]{3},0,0,0,0,9000,[0-9]+,"
                   "0\\.050000,-0\\.100000,0\\.0,0\\.0,0\\.0,0\\.0\n>");
    EXPECT_TRUE(std::regex_search(block, mav)) << textOf(block);
    EXPECT_NE(block.find(">TIME:"), std::string::npos);
    EXPECT_NE(block.find(".ILS:000200 000300 000500 001000.TEMP"), std::string::npos)
        << block.substr(0, 200);

    // The aircraft turns south and the sky brightens in the near infrared.
    ASSERT_TRUE(SimSetEuler(sb.dir(), 2827, -180, 90));
    light(4000, 2000, 1200, 4000);
    // The old light readings fade as their counts are halved every 250 ms.
    block = captureUntil(sb, &number, [](const std::string& b) {
        return b.find(".ILS:001000 ") != std::string::npos &&
               b.find(",17900,") != std::string::npos;
    });
    EXPECT_NE(block.find(",0,0,0,0,17900,"), std::string::npos) << textOf(block);
    EXPECT_NE(block.find(",-0.200000,0.100000,"), std::string::npos) << textOf(block);
    EXPECT_NE(block.find(".ILS:001000 000300 000500 001000.TEMP"), std::string::npos)
        << block.substr(0, 200);

    std::string log = sb.readFile(kLog);
    EXPECT_NE(log.find("MAV "), std::string::npos);
    EXPECT_EQ(log.find("GPS "), std::string::npos) << "the GGA is not logged";
    quit(sb);
    // Stopping saved the unit's calibration offsets.
    std::istringstream offsets(sb.readFile("/home/mirovane/boschoffsets.txt"));
    int lines = 0;
    for (std::string l; std::getline(offsets, l);)
        ++lines;
    EXPECT_EQ(lines, 21);
}

} // namespace
