// zelproc on a disk copy as a user runs it: survey files that exiftool and GDAL read as the
// bands of each capture, a captures map that OGR places on a known track, a corrupt capture
// among good ones, and the behaviour of a command-line tool.
#include "diskcopy.h"
#include "peerrun.h"
#include "sandbox.h"
#include "simtrack.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

const std::string kDisk = "/home/mirovane/RORERE";
// The known track: south-west of the equator and meridian, so both signs count.
const double kLat = -37.80, kLon = -58.40, kAlt = 150.0, kCourse = 60.0, kSpeed = 12.0;
const long long kStart = 1700000000; // 2023-11-14 22:13:20 UTC
const int kLight[4] = {5200, 5900, 6400, 7000};
const double kPi = 3.14159265358979323846;

struct Shot {
    int number;
    bool placed;
    SimFix fix;
};

// Captures 2, 3 and 4 along the track, 5 s apart, and 5 with no position (no receiver).
std::vector<Shot> makeDisk(const Sandbox& sb) {
    const std::vector<SimFix> track = SimTrack(kLat, kLon, kAlt, kCourse, kSpeed, 11, kStart);
    std::vector<Shot> shots = {
        {2, true, track[0]}, {3, true, track[5]}, {4, true, track[10]}, {5, false, track[10]}};
    std::filesystem::create_directories(sb.path(kDisk + "/ZELJPGS"));
    // The camera's settings as it left them: processing off, as for short capture intervals.
    std::string settings;
    for (int tag = 256; tag <= 298; ++tag)
        settings += std::to_string(tag) + "     " +
                    (tag == 257   ? "260001"
                     : tag == 259 ? "115200"
                                  : "0") +
                    "\n";
    sb.writeFile(kDisk + "/settings.txt", settings + "500\n");
    for (const Shot& s : shots) {
        const std::string text =
            s.placed ? SimGgaSentence(s.fix) + "\n" + SimRmcSentence(s.fix) + "\n" : "";
        char name[64];
        snprintf(name, sizeof name, "%s/ZELJPGS/QV%c%05d.JPG", kDisk.c_str(),
                 s.number == 5 ? 'R' : 'A', s.number);
        EXPECT_TRUE(WriteCapture(sb.path(name), MetaBlock(text, s.fix.unixTime, kLight, 8000),
                                 (unsigned)s.number));
    }
    return shots;
}

std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, sep);)
        out.push_back(f);
    return out;
}

std::string tool(const std::string& name) {
    const std::string t = FindProgram(name);
    EXPECT_FALSE(t.empty()) << name << " not found: make check installs its package";
    return t;
}

// East and north metres from (lat0, lon0) to (lat, lon), flat earth.
void metres(double lat0, double lon0, double lat, double lon, double* east, double* north) {
    const double r = 6371008.8;
    *north = (lat - lat0) * kPi / 180.0 * r;
    *east = (lon - lon0) * kPi / 180.0 * r * std::cos(lat0 * kPi / 180.0);
}

// The positions of a WKT part ("POINT Z (x y z)" or "POLYGON ((x y, ...))") after `at`.
std::vector<std::vector<double>> vertices(const std::string& wkt, const std::string& part) {
    std::vector<std::vector<double>> out;
    const size_t at = wkt.find(part);
    if (at == std::string::npos) return out;
    const size_t open = wkt.find('(', at);
    const size_t close = wkt.find(')', open);
    std::string inner = wkt.substr(open, close - open);
    inner.erase(std::remove(inner.begin(), inner.end(), '('), inner.end());
    for (const std::string& v : split(inner, ',')) {
        std::istringstream in(v);
        std::vector<double> xyz;
        for (double d; in >> d;)
            xyz.push_back(d);
        if (!xyz.empty()) out.push_back(xyz);
    }
    return out;
}

// ogrinfo's features: the geometry text of each.
std::vector<std::string> ogrGeometries(const std::string& file) {
    PeerResult r = RunPeer({tool("ogrinfo"), "-ro", "-al", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> geoms;
    for (const std::string& l : OutputLines(r.out)) {
        const std::string t = l.substr(l.find_first_not_of(' '));
        if (t.compare(0, 7, "POLYGON") == 0 || t.compare(0, 5, "POINT") == 0) geoms.push_back(t);
    }
    EXPECT_EQ(CountOf(r.out, "OGRFeature("), geoms.size()) << r.out;
    return geoms;
}

// Each point is a capture of the track, in its place; each footprint is centred under it and
// lies along the course.
void checkMapFiles(const std::string& points, const std::string& footprints,
                   const std::vector<Shot>& shots) {
    const std::vector<std::string> placed = ogrGeometries(points), areas = ogrGeometries(footprints);
    ASSERT_EQ(placed.size(), 3u) << points;
    ASSERT_EQ(areas.size(), 3u) << footprints;
    const double along = 2 * kAlt * std::tan(48.8 / 2 * kPi / 180);
    const double across = 2 * kAlt * std::tan(62.2 / 2 * kPi / 180);
    for (size_t i = 0; i < placed.size(); ++i) {
        const SimFix& fix = shots[i].fix;
        const auto point = vertices(placed[i], "POINT");
        ASSERT_EQ(point.size(), 1u) << placed[i];
        // Double precision from the sentence: the sentence's own 1/10000 minute.
        EXPECT_NEAR(point[0][0], fix.longitude, 2e-6) << points << " " << i;
        EXPECT_NEAR(point[0][1], fix.latitude, 2e-6) << points << " " << i;
        const auto ring = vertices(areas[i], "POLYGON");
        ASSERT_EQ(ring.size(), 5u) << areas[i];
        double cx = 0, cy = 0;
        std::vector<std::pair<double, double>> m;
        for (int k = 0; k < 4; ++k) {
            double e, n;
            metres(point[0][1], point[0][0], ring[k][1], ring[k][0], &e, &n);
            m.push_back({e, n});
            cx += e / 4;
            cy += n / 4;
        }
        EXPECT_NEAR(cx, 0, 0.5) << "footprint centred under the capture";
        EXPECT_NEAR(cy, 0, 0.5);
        int alongSides = 0;
        for (int k = 0; k < 4; ++k) {
            const double de = m[(k + 1) % 4].first - m[k].first,
                         dn = m[(k + 1) % 4].second - m[k].second;
            const double len = std::hypot(de, dn);
            double bearing = std::fmod(std::atan2(de, dn) * 180 / kPi + 360, 180);
            if (std::fabs(len - along) < 1.0) {
                ++alongSides;
                EXPECT_NEAR(bearing, std::fmod(kCourse, 180), 0.5) << "side along the heading";
            } else {
                EXPECT_NEAR(len, across, 1.0);
            }
        }
        EXPECT_EQ(alongSides, 2) << areas[i];
    }
}

class Zelproc : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        shots_ = makeDisk(sb_);
        disk_ = sb_.path(kDisk);
        out_ = sb_.dir() + "/out";
    }
    Sandbox sb_;
    std::vector<Shot> shots_;
    std::string disk_, out_;
};

TEST_F(Zelproc, SurveyFilesAreBandsOfTheirCaptureForExiftoolAndGdal) {
    // A workstation east of Greenwich: the files' times are UTC all the same.
    setenv("TZ", "XST-5", 1);
    PeerResult run = RunZelproc({disk_, "--survey", out_, "--planes", "3", "--jobs", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    PeerResult exif = RunPeer(
        {tool("exiftool"), "-n", "-T", "-FileName", "-XMP-Camera:BandName",
         "-XMP-Camera:CentralWavelength", "-XMP-Camera:CaptureUUID", "-Composite:GPSLatitude",
         "-Composite:GPSLongitude", "-EXIF:DateTimeOriginal", "-EXIF:SubSecTimeOriginal",
         "-EXIF:OffsetTimeOriginal", "-EXIF:ISO", "-EXIF:BlackLevel", "-EXIF:ExposureTime",
         "-EXIF:FNumber", "-XMP-Camera:Irradiance", "-GPS:GPSDateStamp", "-GPS:GPSTimeStamp",
         "-XMP-Camera:GPSXYAccuracy", "-XMP-Camera:GPSZAccuracy", "-GPS:GPSLatitude",
         "-ext", "TIF", out_});
    ASSERT_EQ(exif.exitCode, 0) << exif.err;
    const std::vector<std::string> rows = OutputLines(exif.out);
    ASSERT_EQ(rows.size(), 12u) << exif.out; // four captures, three bands each
    const std::map<std::string, std::string> wavelength = {
        {"NIR", "800"}, {"Red", "650"}, {"Green", "550"}};
    const std::map<std::string, int> light = {{"NIR", kLight[0]}, {"Red", kLight[1]}, {"Green", kLight[2]}};
    std::map<std::string, std::set<std::string>> bandsOf; // what a photogrammetry tool groups
    std::set<std::string> captureOfUuid;
    for (const std::string& row : rows) {
        const std::vector<std::string> f = split(row, '\t');
        ASSERT_EQ(f.size(), 19u) << row;
        const int number = std::stoi(f[0].substr(3, 5));
        const Shot& shot = shots_[(size_t)number - 2];
        EXPECT_NE(f[0].find("_" + f[1] + ".TIF"), std::string::npos) << row;
        EXPECT_EQ(f[2], wavelength.at(f[1])) << row;
        EXPECT_TRUE(std::regex_match(f[3], std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")))
            << row;
        bandsOf[f[3]].insert(f[1]);
        captureOfUuid.insert(f[3] + " " + std::to_string(number));
        // The capture's time from its block, in UTC, with its offset and sub-seconds.
        const time_t t = (time_t)shot.fix.unixTime;
        struct tm utc;
        gmtime_r(&t, &utc);
        char want[32];
        strftime(want, sizeof want, "%Y:%m:%d %H:%M:%S", &utc);
        EXPECT_EQ(f[6], want) << row;
        EXPECT_EQ(f[7], "00") << row;
        EXPECT_EQ(f[8], "+00:00") << row;
        // Pix4D's least for radiometry: exposure, f-number and the capture's own ISO; the black
        // level left in the values (none: the pipeline took the sensor's off).
        EXPECT_EQ(f[9], "100") << row;
        EXPECT_EQ(f[10], "0") << row;
        EXPECT_EQ(f[11], "0.008") << row;
        EXPECT_EQ(f[12], "2") << row;
        EXPECT_EQ(f[13], std::to_string(light.at(f[1]))) << row;
        if (shot.placed) {
            // Double precision from the sentence: its own 1/10000 minute.
            EXPECT_NEAR(std::stod(f[4]), shot.fix.latitude, 2e-6) << row;
            EXPECT_NEAR(std::stod(f[5]), shot.fix.longitude, 2e-6) << row;
            // The fix's date and time of day, hours, minutes and seconds: the capture's instant.
            strftime(want, sizeof want, "%Y:%m:%d", &utc);
            EXPECT_EQ(f[14], want) << row;
            strftime(want, sizeof want, "%H:%M:%S", &utc);
            EXPECT_EQ(f[15], want) << row;
            EXPECT_EQ(f[16], "5.00") << "HDOP 1.0 " << row;
            EXPECT_EQ(f[17], "7.50") << row;
        } else {
            // No fix, no GPS directory: nothing a reader could take for 0 N 0 E.
            for (int i : {4, 5, 14, 15, 16, 17, 18})
                EXPECT_EQ(f[(size_t)i], "-") << "no position, no GPS: " << row;
        }
    }
    EXPECT_EQ(bandsOf.size(), 4u) << "one identifier per capture";
    EXPECT_EQ(captureOfUuid.size(), 4u) << "an identifier is never shared by two captures";
    for (const auto& g : bandsOf)
        EXPECT_EQ(g.second, (std::set<std::string>{"NIR", "Red", "Green"})) << g.first;

    // The incident light as an element of the XMP packet: the form OpenDroneMap reads.
    PeerResult xmp = RunPeer({tool("exiftool"), "-b", "-XMP", out_ + "/QVS00003_2_Red.TIF"});
    ASSERT_EQ(xmp.exitCode, 0) << xmp.err;
    EXPECT_NE(xmp.out.find("<Camera:Irradiance>" + std::to_string(kLight[1]) +
                           "</Camera:Irradiance>"),
              std::string::npos)
        << xmp.out;

    for (const auto& e : std::filesystem::directory_iterator(out_)) {
        PeerResult gdal = RunPeer({tool("gdalinfo"), e.path().string()});
        EXPECT_EQ(gdal.exitCode, 0) << gdal.err;
        EXPECT_NE(gdal.out.find("Size is 410, 308"), std::string::npos) << gdal.out;
        EXPECT_TRUE(std::regex_search(gdal.out, std::regex("Band 1 Block=\\S+ Type=UInt16")))
            << gdal.out;
        EXPECT_EQ(gdal.out.find("Band 2"), std::string::npos) << "one band: " << gdal.out;
    }
}

TEST_F(Zelproc, MapPlacesEachCaptureOnTheTrackWithItsFootprintAlongTheHeading) {
    PeerResult run = RunZelproc({disk_, "--map", out_});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    checkMapFiles(out_ + "/captures.geojson", out_ + "/footprints.geojson", shots_);
    checkMapFiles(out_ + "/captures.kml", out_ + "/footprints.kml", shots_);
    // The capture with no position is listed in the summary, not placed.
    EXPECT_NE(run.out.find("without a position, not on the map (1): QVR00005.JPG"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("3 captures placed"), std::string::npos) << run.out;
}

// What QGIS draws of a map file: its summary line and a "NAME X Y" line per drawable feature.
struct QgisLayer {
    std::string summary;
    std::vector<std::vector<std::string>> features;
};

TEST_F(Zelproc, QgisDrawsEveryPlacedCaptureAndItsFootprint) {
    const std::string python = "/usr/bin/python3"; // Debian's, with python3-qgis
    ASSERT_EQ(access(python.c_str(), X_OK), 0) << "make check installs python3-qgis";
    PeerResult run = RunZelproc({disk_, "--map", out_});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    const std::vector<std::string> files = {"captures.geojson", "footprints.geojson", "captures.kml",
                                            "footprints.kml"};
    std::vector<std::string> args = {python,  std::string(ZEL_SOURCE_DIR) + "/tests/peers/qgis/drawable.py",
                                      "--profile", sb_.dir() + "/qgis"};
    for (const std::string& f : files)
        args.push_back(out_ + "/" + f);
    setenv("QT_QPA_PLATFORM", "offscreen", 1); // no display
    PeerResult qgis = RunPeer(args);
    ASSERT_EQ(qgis.exitCode, 0) << qgis.err << qgis.out;
    std::map<std::string, QgisLayer> layers;
    std::string current;
    for (const std::string& line : OutputLines(qgis.out)) {
        if (line[0] != ' ') {
            current = line.substr(line.rfind('/', line.find(' ')) + 1);
            current = current.substr(0, current.find(' '));
            layers[current].summary = line;
        } else {
            layers[current].features.push_back(split(line.substr(2), ' '));
        }
    }
    for (const std::string& f : files) {
        const QgisLayer& layer = layers[f];
        const bool points = f.compare(0, 8, "captures") == 0;
        // One layer of one geometry type (no choice to make), every feature drawn, and an
        // extent to zoom to.
        EXPECT_NE(layer.summary.find(std::string(" sublayers=1 valid=1 type=") +
                                     (points ? "Point" : "Polygon") + " features=3 drawable=3 "),
                  std::string::npos)
            << layer.summary;
        EXPECT_EQ(layer.summary.find("extent=empty"), std::string::npos) << layer.summary;
        ASSERT_EQ(layer.features.size(), 3u) << qgis.out;
        for (size_t i = 0; i < 3; ++i) {
            // Each in its capture's place: the point itself, the level footprint's centre.
            const std::vector<std::string>& v = layer.features[i];
            ASSERT_EQ(v.size(), 3u);
            EXPECT_EQ(v[0], "QVA0000" + std::to_string(shots_[i].number) + ".JPG");
            EXPECT_NEAR(std::stod(v[1]), shots_[i].fix.longitude, points ? 2e-6 : 2e-5) << f;
            EXPECT_NEAR(std::stod(v[2]), shots_[i].fix.latitude, points ? 2e-6 : 2e-5) << f;
        }
    }
}

TEST_F(Zelproc, CorruptCaptureIsNamedAndTheOthersAreProcessed) {
    // The first megabyte of a capture (a copy cut short).
    const std::string good = sb_.readFile(kDisk + "/ZELJPGS/QVA00003.JPG");
    sb_.writeFile(kDisk + "/ZELJPGS/QVR00007.JPG", good.substr(0, 1000000));
    PeerResult run =
        RunZelproc({disk_, "--extract", out_ + "/x", "--survey", out_ + "/s", "--planes", "4"});
    EXPECT_EQ(run.exitCode, 1) << run.err << run.out;
    EXPECT_NE(run.err.find("zelproc: QVR00007.JPG: not a capture with its raw rows: 1000000 bytes"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("failed (1): QVR00007.JPG"), std::string::npos) << run.out;
    for (int n : {2, 3, 4, 5}) {
        char x[32], s[32];
        snprintf(x, sizeof x, "/x/QVX%05d.TIF", n);
        snprintf(s, sizeof s, "/s/QVS%05d_3_Green.TIF", n);
        EXPECT_TRUE(std::filesystem::exists(out_ + x)) << x;
        EXPECT_TRUE(std::filesystem::exists(out_ + s)) << s;
    }
    EXPECT_FALSE(std::filesystem::exists(out_ + "/x/QVX00007.TIF"));
    EXPECT_FALSE(std::filesystem::exists(out_ + "/s/QVS00007_1_NIR.TIF"));
}

TEST_F(Zelproc, BehavesAsACommandLineTool) {
    PeerResult help = RunZelproc({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* what :
         {"Usage: zelproc", "--extract", "--survey", "--map", "--jobs", "--force"})
        EXPECT_NE(help.out.find(what), std::string::npos) << what;
    PeerResult nothing = RunZelproc({disk_});
    EXPECT_EQ(nothing.exitCode, 2);
    EXPECT_NE(nothing.err.find("no output asked for"), std::string::npos) << nothing.err;

    const std::string inputs = TreeSnapshot(disk_);
    const std::vector<std::string> args = {disk_,       "--extract", out_ + "/x", "--survey",
                                           out_ + "/s", "--map",     out_ + "/m", "--planes",
                                           "4",         "--jobs",    "1"};
    PeerResult first = RunZelproc(args);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // Not a terminal: no progress line, only the summary.
    EXPECT_EQ(first.err, "");
    EXPECT_NE(first.out.find("4 captures in"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("4 done, 0 failed"), std::string::npos) << first.out;
    EXPECT_EQ(TreeSnapshot(disk_), inputs) << "the inputs are only read";

    // Existing outputs stay unless --force.
    const std::string outputs = TreeSnapshot(out_);
    PeerResult again = RunZelproc({disk_, "--extract", out_ + "/x", "--planes", "4"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("QVX00002.TIF exists (--force replaces it)"), std::string::npos)
        << again.err;
    PeerResult map = RunZelproc({disk_, "--map", out_ + "/m"});
    EXPECT_EQ(map.exitCode, 2);
    EXPECT_NE(map.err.find("captures.geojson exists (--force replaces it)"), std::string::npos);
    EXPECT_EQ(TreeSnapshot(out_), outputs);

    // With --force, two workers write the same files anew.
    std::vector<std::string> forced = args;
    forced.back() = "2";
    forced.push_back("--force");
    PeerResult replaced = RunZelproc(forced);
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    EXPECT_NE(TreeSnapshot(out_), outputs);
    auto contents = [](const std::string& dir) {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file()) {
                std::ifstream f(e.path(), std::ios::binary);
                std::ostringstream s;
                s << f.rdbuf();
                files[e.path().string()] = s.str();
            }
        return files;
    };
    const auto withTwo = contents(out_);
    EXPECT_EQ(withTwo.size(), 4u + 12u + 4u);
    PeerResult oneMore = RunZelproc({disk_, "--extract", out_ + "/x", "--survey", out_ + "/s",
                                     "--planes", "4", "--jobs", "1", "--force"});
    ASSERT_EQ(oneMore.exitCode, 0);
    EXPECT_TRUE(contents(out_) == withTwo) << "one worker or two: the same files";

    // On a terminal the progress line shows the captures per second.
    PeerResult tty = RunZelprocOnTerminal({disk_, "--map", out_ + "/tty"});
    EXPECT_EQ(tty.exitCode, 0) << tty.out;
    EXPECT_NE(tty.out.find("\r\033[K"), std::string::npos) << tty.out;
    EXPECT_TRUE(std::regex_search(tty.out, std::regex("[0-9]/4 captures, [0-9.]+ captures/s")))
        << tty.out;
}

} // namespace
