// A capture south and west of the equator and Greenwich, taken with an inertial unit fitted: its
// metadata block, the extraction file's GPS directory (exiftool), the status report (the web
// page) and zelproc's map (ogrinfo) all place it where the receiver said, at the receiver's time.
#include "camera.h"
#include "diskcopy.h"
#include "peerrun.h"
#include "sandbox.h"
#include "simhardware.h"
#include "webpage.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// 34 deg 36.5' S, 58 deg 22.6' W, 25 m up, 12 knots on a track of 123.4 degrees.
const double kLatitude = -(34 + 36.5 / 60), kLongitude = -(58 + 22.6 / 60);
const char* kGga = "GPGGA,151230.50,3436.5000,S,05822.6000,W,1,09,0.9,25.0,M,17.0,M,,";
const char* kRmc = "GPRMC,151230.50,A,3436.5000,S,05822.6000,W,12.0,123.4,181226,,,A";

std::string sentence(const std::string& body) {
    unsigned sum = 0;
    for (char c : body)
        sum ^= (unsigned char)c;
    char tail[8];
    snprintf(tail, sizeof(tail), "*%02X", sum);
    return "$" + body + tail;
}

// Background processing on (m_alignPlanes 1), a fixed exposure, English.
std::string settings() {
    std::string text;
    for (int tag = 256; tag <= 298; ++tag) {
        int value = tag == 284 ? 1 : tag == 257 ? 260001 : tag == 259 ? 115200 : 0;
        if (tag == 291) value = 5000;
        text += std::to_string(tag) + "     " + std::to_string(value) + "\n";
    }
    return text + "500\n";
}

std::string program(const std::string& name) {
    std::string path = FindProgram(name);
    EXPECT_FALSE(path.empty()) << name << " not found: make check installs its package";
    return path;
}

// The block of a capture, processed or not.
std::string blockOf(const Sandbox& sb, int number) {
    for (char kind : {'R', 'A'}) {
        std::string file = sb.readFile(CapturePath(number, kind));
        if (file.size() > 1024) return file.substr(file.size() - 1024);
    }
    return "";
}

TEST(Position, SouthWestFixWithAnInertialUnitIsPlacedRightEverywhere) {
    ASSERT_TRUE(Page::available()) << "php-cli is needed (tools/install-deps.sh test)";
    Sandbox sb({"--imu", "lsm9ds1"});
    sb.writeFile("/home/mirovane/RORERE/settings.txt", settings());
    int port = SimOpenGpsPort(sb.dir());
    ASSERT_GE(port, 0);
    std::string why;
    ASSERT_TRUE(StartCamera(sb, &why)) << why;
    const std::string gga = sentence(kGga), rmc = sentence(kRmc);
    ASSERT_TRUE(SimGpsSend(port, gga + "\r\n" + rmc + "\r\n", 4800));

    // The status report: the receiver's hemispheres, and the unit's one attitude (level).
    Page page(sb);
    std::string status;
    const std::regex shown("METADATA: Long: 58\\.38 W Lat:  34\\.61 S, Track: *[0-9]+\\.[0-9]{2} "
                           "Roll: *(-?[0-9]+\\.[0-9]{2}) Pitch: *(-?[0-9]+\\.[0-9]{2})\n");
    std::smatch m;
    EXPECT_TRUE(Sandbox::waitFor(
        [&] { return std::regex_search(status = page.out({"status"}), m, shown); }, 30000))
        << status;
    for (int i = 0; i < 5; ++i) {
        status = page.out({"status"});
        ASSERT_TRUE(std::regex_search(status, m, shown)) << status;
        EXPECT_LT(std::fabs(std::stod(m[1])), 0.5) << status;
        EXPECT_LT(std::fabs(std::stod(m[2])), 0.5) << status;
    }

    // Captures until one carries the attitude line written since the fix (every 500 ms).
    int number = 1;
    std::string block;
    for (int tries = 0; tries < 6 && block.find("$MAV ") == std::string::npos; ++tries) {
        sb.signal(SIGUSR1);
        ++number;
        ASSERT_TRUE(sb.waitStderr("Stillcapture: finished capture for " + CapturePath(number)))
            << sb.stderrText();
        ASSERT_TRUE(Sandbox::waitFor([&] { return !(block = blockOf(sb, number)).empty(); }));
        if (block.find(",-34608") == std::string::npos) block.clear();
    }
    // The receiver's sentences as they came (the port turns CR into LF), then the line.
    const std::string text = block.substr(0, block.find('>'));
    ASSERT_EQ(text.compare(0, gga.size() + rmc.size() + 2, gga + "\n" + rmc + "\n"), 0) << text;
    std::smatch line;
    ASSERT_TRUE(std::regex_search(
        text, line,
        std::regex("\n\\$MAV [0-9]+,(-[0-9]+),(-[0-9]+),25000,0,0,0,0,[0-9]+,[0-9]+,"
                   "(-?[0-9.]+),(-?[0-9.]+),0\\.0,0\\.0,0\\.0,0\\.0\n$")))
        << text;
    EXPECT_NEAR(std::stod(line[1]) / 1e7, kLatitude, 1e-5);
    EXPECT_NEAR(std::stod(line[2]) / 1e7, kLongitude, 1e-5);
    EXPECT_LT(std::fabs(std::stod(line[3])), 0.01) << "roll in radians, level";
    EXPECT_LT(std::fabs(std::stod(line[4])), 0.01) << "pitch in radians, level";

    // The extraction file's GPS directory, read by exiftool.
    char name[32];
    snprintf(name, sizeof(name), "QVA%05d.JPG", number);
    ASSERT_TRUE(sb.waitStderr(std::string("bgproc: finished index extraction for ") + name, 180000))
        << sb.stderrText();
    EXPECT_EQ(QuitCamera(sb), 0) << sb.stderrText();
    close(port);
    snprintf(name, sizeof(name), "/QVX%05d.TIF", number);
    const std::string extraction = sb.path(std::string("/home/mirovane/RORERE/EXTRACTIONS") + name);
    PeerResult exif =
        RunPeer({program("exiftool"), "-n", "-T", "-GPS:GPSLatitudeRef", "-GPS:GPSLongitudeRef",
                 "-Composite:GPSLatitude", "-Composite:GPSLongitude", "-GPS:GPSTimeStamp",
                 "-GPS:GPSAltitude", "-GPS:GPSSpeed", "-GPS:GPSTrack", extraction});
    ASSERT_EQ(exif.exitCode, 0) << exif.err;
    std::smatch e;
    ASSERT_TRUE(std::regex_search(
        exif.out, e, std::regex("^S\tW\t(\\S+)\t(\\S+)\t15:12:30\t25\t12\t123\\.4\n$")))
        << exif.out;
    EXPECT_NEAR(std::stod(e[1]), kLatitude, 1e-5);
    EXPECT_NEAR(std::stod(e[2]), kLongitude, 1e-5);

    // zelproc's map of the capture, read by GDAL's ogrinfo.
    const std::string capture = sb.path(CapturePath(number, 'A')), out = sb.dir() + "/map";
    PeerResult run = RunZelproc({capture, "--map", out});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    PeerResult ogr = RunPeer({program("ogrinfo"), "-ro", "-al", out + "/captures.geojson"});
    ASSERT_EQ(ogr.exitCode, 0) << ogr.err;
    std::smatch p;
    // GeoJSON's height is above the ellipsoid: 25 m above sea level and the geoid 17 m above it.
    ASSERT_TRUE(std::regex_search(ogr.out, p, std::regex("POINT Z \\((\\S+) (\\S+) 42\\)")))
        << ogr.out;
    EXPECT_TRUE(std::regex_search(ogr.out, std::regex("altitude \\(Real\\) = 25\\b"))) << ogr.out;
    EXPECT_NEAR(std::stod(p[1]), kLongitude, 1e-5);
    EXPECT_NEAR(std::stod(p[2]), kLatitude, 1e-5);
    EXPECT_NE(ogr.out.find("gps_time (DateTime) = 2026/12/18 15:12:30.500+00"), std::string::npos)
        << ogr.out;
    EXPECT_TRUE(std::regex_search(ogr.out, std::regex("speed_knots \\(Real\\) = 12\\b")))
        << ogr.out;
    EXPECT_TRUE(std::regex_search(ogr.out, std::regex("track \\(Real\\) = 123\\.4\\b"))) << ogr.out;
}

} // namespace
