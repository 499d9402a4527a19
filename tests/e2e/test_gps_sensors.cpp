// Where, how tilted and under what light each capture was taken: real receivers' sentences
// through the sandbox's USB GPS port at either rate, the GPS-distance trigger over a survey line,
// and the attitude and light readings of the simulated inertial unit and light sensors.
#include "camera.h"
#include "sandbox.h"
#include "simhardware.h"
#include "simtrack.h"
#include "webpage.h"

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
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back(); // a log kept with CR LF
        if (!line.empty() && line[0] == '$') out.push_back(line);
    }
    return out;
}

std::string field(const std::string& sentence, int n) {
    std::istringstream in(sentence);
    std::string f;
    for (int i = 0; i <= n && std::getline(in, f, ','); ++i) {
    }
    return f;
}

// A GGA or RMC of any satellite talker (the u-blox receivers send "$GNGGA").
bool isKind(const std::string& s, const std::string& kind) {
    return s.size() > 6 && s[0] == '$' && s.compare(3, 3, kind) == 0 && s[6] == ',';
}
bool kept(const std::string& s) {
    return isKind(s, "GGA") || isKind(s, "RMC");
}

// A log's sentences up to its second fix (GGA and RMC each seen twice).
std::vector<std::string> firstTwoFixes(const std::vector<std::string>& sentences) {
    std::vector<std::string> out;
    int gga = 0, rmc = 0;
    for (const std::string& s : sentences) {
        out.push_back(s);
        gga += isKind(s, "GGA");
        rmc += isKind(s, "RMC");
        if (gga >= 2 && rmc >= 2) break;
    }
    return out;
}

std::string lastOf(const std::vector<std::string>& sentences, const std::string& kind) {
    std::string last;
    for (const std::string& s : sentences)
        if (isKind(s, kind)) last = s;
    return last;
}

std::string lines(const std::vector<std::string>& sentences) {
    std::string bytes;
    for (const std::string& s : sentences)
        bytes += s + "\r\n";
    return bytes;
}

// A magnitude and its hemisphere letter as signed degrees; `nmea` when it is ddmm.mmmmm.
double degrees(const std::string& value, const std::string& hemisphere, bool nmea) {
    double v = std::stod(value), d = std::floor(v / 100);
    double deg = nmea ? d + (v - 100 * d) / 60 : v;
    return hemisphere == "S" || hemisphere == "W" ? -deg : deg;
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

// Real receivers' logs through the sandbox's USB port, at the 4800 baud of the older ones and the
// 9600 of today's, which the camera finds by itself: before the first fix the status shows none;
// after each log the status report shows the log's last position with its hemispheres, a
// capture's block carries its last GGA and RMC (with their times) as they came, the event log
// every sentence; once the receiver falls silent the status says how long ago the fix was.
TEST(GpsReceivers, RecordedLogsAtEitherRateBecomeTheStatusTheMetadataAndTheLog) {
    ASSERT_TRUE(Page::available()) << "php-cli is needed (tools/install-deps.sh test)";
    const std::string noFixGga = SimNmeaSentence("GNGGA,120000.00,,,,,0,00,99.99,,,,,,");
    const std::string noFix =
        noFixGga + "\r\n" + SimNmeaSentence("GNRMC,120000.00,V,,,,,,,161226,,,N,V") + "\r\n";
    for (int baud : {4800, 9600}) {
        SCOPED_TRACE(baud);
        Sandbox sb;
        sb.writeFile(kSettings,
                     "281     2\n291     5000\n"); // every sentence logged; fixed exposure
        CameraWithGps camera(sb);
        std::string why;
        ASSERT_TRUE(camera.start(&why)) << why;
        Page page(sb);
        // The camera starts at 4800 baud and tries the next rates while only noise comes.
        const std::string found = "GPS receiver at " + std::to_string(baud) + " baud";
        ASSERT_TRUE(Sandbox::waitFor(
            [&] {
                SimGpsSend(camera.port, noFix, baud);
                return sb.stderrText().find(found) != std::string::npos;
            },
            60000))
            << sb.stderrText();
        // Sentences are handled in order: once a damaged one after them is, all are.
        size_t damagedCount = 0;
        auto handled = [&](const std::string& sentence) {
            std::string damaged = sentence;
            damaged[damaged.find(',') + 3] ^= 1;
            size_t from = sb.stderrText().size();
            ++damagedCount;
            return SimGpsSend(camera.port, damaged + "\r\n", baud) &&
                   sb.waitStderr(damaged + "\n\n bad checksum", 10000, from);
        };
        ASSERT_TRUE(handled(noFixGga)) << sb.stderrText();
        EXPECT_NE(page.out({"status"}).find("METADATA: NO METADATA AVAILABLE<BR>"),
                  std::string::npos)
            << "empty fields are no fix";

        int number = 2;
        std::vector<std::string> sent;
        const std::string logs[] = {"garmin17n.log", "bu353s4.log", "ublox-neo-m8n.log",
                                    "ublox-neo-m9n.log"};
        for (const std::string& name : logs) {
            SCOPED_TRACE(name);
            const std::vector<std::string> sentences = firstTwoFixes(
                sentencesOf(std::string(ZEL_SOURCE_DIR) + "/tests/data/nmea/" + name));
            ASSERT_FALSE(sentences.empty()) << "no log " << name;
            sent.insert(sent.end(), sentences.begin(), sentences.end());
            ASSERT_TRUE(SimGpsSend(camera.port, lines(sentences), baud));
            const std::string gga = lastOf(sentences, "GGA"), rmc = lastOf(sentences, "RMC");
            ASSERT_TRUE(handled(gga)) << sb.stderrText();

            // The status report: the last fix, hemispheres kept, as close as the camera's
            // single-precision position record holds it (about a metre).
            const std::string status = page.out({"status"});
            std::smatch m;
            ASSERT_TRUE(
                std::regex_search(status, m,
                                  std::regex("METADATA: Longitude:([0-9]+\\.[0-9]{6}) ([EW]) "
                                             "Latitude: ([0-9]+\\.[0-9]{6}) ([NS])\n<BR>")))
                << status;
            EXPECT_NEAR(degrees(m[1], m[2], false), degrees(field(gga, 4), field(gga, 5), true),
                        2e-5)
                << gga;
            EXPECT_NEAR(degrees(m[3], m[4], false), degrees(field(gga, 2), field(gga, 3), true),
                        2e-5)
                << gga;

            // A capture per log once; the rate changes nothing of what a capture keeps.
            if (baud != 4800 && name != logs[3]) continue;
            sb.signal(SIGUSR1);
            ASSERT_TRUE(WaitCapture(sb, number)) << sb.stderrText();
            // The port maps the receiver's CR to LF: each kept sentence ends in one LF.
            EXPECT_EQ(textOf(CaptureBlock(sb, number)), gga + "\n" + rmc + "\n");
            ++number;
        }
        // The captures wrote the buffered log lines out.
        std::multimap<std::string, std::string> records = logRecords(sb);
        for (const std::string& s : sent)
            EXPECT_TRUE(logged(records, kept(s) ? "GPS" : "XGPS", s)) << s;
        EXPECT_EQ(records.count("BADGPS"), damagedCount)
            << "only the damaged sentences, no noise of the rate search";
        EXPECT_NE(sb.readFile(kLog).find(" " + found + "\n"), std::string::npos);
        const std::string speed = std::to_string(baud);
        EXPECT_EQ(CountOf(sb.readFile("/sim/calls.log"),
                          "stty -F /dev/ttyACM0 ispeed " + speed + " ospeed " + speed + "\n"),
                  1u);

        if (baud == 9600) {
            // The receiver falls silent: its last fix is shown as lost, with its age.
            std::string status;
            EXPECT_TRUE(Sandbox::waitFor(
                [&] {
                    status = page.out({"status"});
                    return std::regex_search(
                        status, std::regex("METADATA: GPS LOST [5-9][0-9]*s AGO: Longitude:122\\."
                                           "[0-9]{6} W Latitude: 38\\.[0-9]{6} N\n<BR>"));
                },
                30000))
                << status;
        }
        quit(sb);
    }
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
    EXPECT_EQ(logRecords(sb).count("GPS"), 0u) << "the GGA is not logged";
    quit(sb);
    // Stopping saved the unit's calibration offsets.
    std::istringstream offsets(sb.readFile("/home/mirovane/boschoffsets.txt"));
    int lines = 0;
    for (std::string l; std::getline(offsets, l);)
        ++lines;
    EXPECT_EQ(lines, 21);
}

} // namespace
