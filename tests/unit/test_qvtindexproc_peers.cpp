// Independent readers judge an extraction file: libtiff's tiffinfo and tiffdump, ImageMagick,
// exiftool and GDAL, on a file written by the extraction from hand-made planes.
#include "extraction_fixture.h"

#include "indexref.h"
#include "peerrun.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <unistd.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The pixel count of 1200 feeds the page offsets below. The sizes 40 and 30 are also written out
// in the expected texts of tiffinfo, gdalinfo and the PNG headers, so a change here must be
// carried into those.
constexpr U16 kW = 40, kH = 30;

// Splits a tool's output into lines and drops the empty ones, so empty text gives an empty vector
// and a blank line in the diagnostics never counts as an unknown warning.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Counts matching lines, not matches: a line that holds the pattern twice adds one. Because the
// search runs on one line at a time, ^ and $ in the patterns mean the ends of that line.
int CountMatches(const std::string& text, const std::regex& re) {
    int n = 0;
    for (const std::string& l : Lines(text))
        if (std::regex_search(l, re)) ++n;
    return n;
}

// One extraction file for every test here: five pages (NDVI master, grey NDVI, RGB, SAVI
// under another palette, raw plane) and a ZIZA-SAVI recipe that adds none.
class PeerReaders : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so the tests share one capture and one file
    // and must leave them as they are. GPS, heading and recipes are globals and have to be filled
    // before the extraction reads them.
    static void SetUpTestSuite() {
        fixture::ResetWorld();
        // Static, because the recipe list is given its address and the palette must outlive the
        // statement that passes it.
        static ChrPal greens = DefaultPalette;
        // The first 17 entries ramp up in bits 8 to 15 only, in steps of 15: entry 1 is 0x0F00 and
        // entry 16 is 240 << 8, or 0xF000. This sets the SAVI page's colours apart from the grey
        // page's.
        for (int i = 0; i < 17; ++i) greens.intPalette[i] = (i * 15) << 8;
        greens.intPalette[17] = 200;
        greens.intPalette[18] = 60;
        fixture::SetRecipes({{"NDVI", nullptr},
                             {"NDVI-M", nullptr},
                             {"ZIZA-SAVI", nullptr},
                             {"RGB", nullptr},
                             {"SAVI", &greens}});
        GPSValues* gps = GetGPS();
        gps->gps_latitude = 4530.5f; // 45 degrees 30.5 minutes
        gps->gps_lat_reference = 'N';
        // Degrees times 100 plus minutes: 7315.25 is 73 degrees 15.25 minutes, which exiftool must
        // report as 73 + 15.25 / 60 = 73.2541... The values set here are exact in a float, so the
        // expected decimals do not suffer from rounding.
        gps->gps_longitude = 7315.25f;
        gps->gps_long_reference = 'W';
        gps->gps_altitude = 123.5f;
        // Hours, minutes and seconds packed as decimal digits: 143015 must come back as 14:30:15.
        gps->gps_utc_time = 143015.0f;
        gps->gps_sog = 12.25f;
        gps->gps_track = 88.5f;
        // Expected back as GPSImgDirection, apart from the track of 88.5, so a mix-up of the two
        // would show.
        GetIMU()->heading = 271.5f;
        capture = fixture::MakeCapture(kW, kH);
        contents = fixture::Extract(capture, "QVR00042.JPG");
        // The peers are separate processes and need the full path, while the fixture's path is
        // relative to the test root.
        path = TestRoot() + fixture::ExtractionPath("QVR00042.JPG");
        fixture::SetRecipes({{"NDVI", nullptr}});
    }
    // A missing tool marks the test as failed but does not stop it: the empty name is still
    // returned and the caller goes on to run it.
    static std::string tool(const std::string& name) {
        const std::string t = FindProgram(name);
        EXPECT_FALSE(t.empty()) << name << " not found in PATH: make check installs its package";
        return t;
    }
    static fixture::HandMadeCapture capture;
    static std::string contents;
    static std::string path;
};

fixture::HandMadeCapture PeerReaders::capture;
std::string PeerReaders::contents;
std::string PeerReaders::path;

// The warnings the layout itself causes: private tags, ASCII where EXIF wants UNDEFINED, and
// fixed-length ASCII fields with NUL bytes inside.
const std::regex kLayoutWarnings[] = {
    std::regex(R"re(Unknown field with tag (800 \(0x320\)|51173 \(0xc7e5\)) encountered)re"),
    std::regex(R"re(Wrong data type 2 for "(ExifVersion|MakerNote)"; tag ignored)re"),
    std::regex(R"re(ASCII value for tag "(HostComputer|ImageDescription)" contains null byte)re"),
};

// Every line of a peer's diagnostics must be one of the layout's own warnings.
void ExpectOnlyLayoutWarnings(const std::string& err, const std::string& who) {
    for (const std::string& line : Lines(err)) {
        bool known = false;
        for (const std::regex& re : kLayoutWarnings) known = known || std::regex_search(line, re);
        EXPECT_TRUE(known) << who << ": " << line;
    }
}

// The file offsets the layout gives for 40 x 30 pages: NDVI master, grey NDVI, RGB, SAVI, raw.
constexpr U32 kPixels = kW * kH;
// The first page's pixels start at 3682 and take one byte each, and the next directory follows
// them directly: 3682 + 1200 = 4882.
constexpr U32 kPage1 = 3682 + kPixels;
// A later palette page has 1954 bytes from its directory to its pixels, so this is 4882 + 1954 +
// 1200 = 8036.
constexpr U32 kPage2 = kPage1 + 1954 + kPixels;
// The RGB page has no colour map, so only 406 bytes precede its pixels, which take three bytes
// each: 8036 + 406 + 3600 = 12042.
constexpr U32 kPage3 = kPage2 + 406 + 3 * kPixels;
// 12042 + 1954 + 1200 = 15196. TIFF wants directories at even offsets; these sums stay even
// because the pixel count is even.
constexpr U32 kPage4 = kPage3 + 1954 + kPixels;

TEST_F(PeerReaders, TiffinfoListsEveryPageWithOnlyLayoutWarnings) {
    ASSERT_FALSE(contents.empty());
    // With -D tiffinfo also reads the image data, so a strip it cannot read shows up in the
    // diagnostics and not only a bad directory.
    const PeerResult r = RunPeer({tool("tiffinfo"), "-D", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(CountMatches(r.out, std::regex(R"(^=== TIFF directory \d ===)")), 5) << r.out;
    EXPECT_EQ(CountMatches(r.out, std::regex(R"(Image Width: 40 Image Length: 30)")), 5);
    // The three palette pages are the NDVI master, the grey NDVI and SAVI. With one RGB and one
    // min-is-black page they add up to the five directories.
    EXPECT_EQ(CountMatches(r.out, std::regex(R"(Photometric Interpretation: palette color)")), 3);
    EXPECT_EQ(CountMatches(r.out, std::regex(R"(Photometric Interpretation: RGB color)")), 1);
    EXPECT_EQ(CountMatches(r.out, std::regex(R"(Photometric Interpretation: min-is-black)")), 1);
    EXPECT_EQ(CountMatches(r.out, std::regex(R"(^\s+Bits/Sample: 16)")), 1);
    EXPECT_EQ(CountMatches(r.out, std::regex(R"(--- (EXIF|GPS) directory within directory 0)")), 2);
    EXPECT_EQ(CountMatches(r.out, std::regex(R"(^\s+LightSource: 9$)")), 1);
    EXPECT_EQ(CountMatches(r.out, std::regex(R"(^\s+VersionID: 2,2,0,0$)")), 1);
    EXPECT_EQ(CountMatches(r.err, std::regex("[Ee]rror")), 0) << r.err;
    ExpectOnlyLayoutWarnings(r.err, "tiffinfo");
    // A file that follows the layout gets each kind of those warnings.
    for (const std::regex& re : kLayoutWarnings) EXPECT_GT(CountMatches(r.err, re), 0);
}

TEST_F(PeerReaders, TiffdumpShowsTheLayoutOffsets) {
    ASSERT_FALSE(contents.empty());
    const PeerResult r = RunPeer({tool("tiffdump"), path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    // The trailing space ends the number, so an expected offset of 4882 cannot match the start of
    // a longer one. The closing > does the same for the strips below.
    auto dir = [](int n, U32 at) {
        return "Directory " + std::to_string(n) + ": offset " + std::to_string(at) + " ";
    };
    auto strip = [](U32 at) { return "StripOffsets (273) LONG (4) 1<" + std::to_string(at) + ">"; };
    const std::vector<std::string> want = {
        "Magic: 0x4949 <little-endian> Version: 0x2a",
        dir(0, 8) + "(0x8) next " + std::to_string(kPage1),
        "ImageDescription (270) ASCII (2) 1024<",
        "Make (271) ASCII (2) 14<MIROVANE INC.\\0>",
        strip(3682),
        "Artist (315) ASCII (2) 14<SERIAL:260001\\0>",
        "Colormap (320) SHORT (3) 768<",
        "34665 (0x8769) LONG (4) 1<266>",
        "34853 (0x8825) LONG (4) 1<380>",
        "51173 (0xc7e5) LONG (4) 1<554>",
        dir(1, kPage1),
        strip(kPage1 + 1954),
        "Colormap (320) SHORT (3) 768<0 257 514 771",
        dir(2, kPage2),
        "Photometric (262) SHORT (3) 1<2>",
        strip(kPage2 + 406),
        "StripByteCounts (279) LONG (4) 1<" + std::to_string(3 * kPixels) + ">",
        dir(3, kPage3),
        strip(kPage3 + 1954),
        dir(4, kPage4),
        "BitsPerSample (258) SHORT (3) 1<16>",
        strip(kPage4 + 1548),
        "800 (0x320) ASCII (2) 20<BAYER DATA PLANE\\n\\0\\0\\0>",
        "51173 (0xc7e5) LONG (4) 1<" + std::to_string(kPage4 + 186) + ">",
    };
    // Each search starts behind the previous hit, so texts that repeat between directories must
    // turn up in file order. A missing text leaves the position alone, and the later ones are
    // still checked from the last hit.
    size_t from = 0;
    for (const std::string& w : want) {
        const size_t at = r.out.find(w, from);
        EXPECT_NE(at, std::string::npos) << "missing, in order: " << w << "\n" << r.out;
        if (at != std::string::npos) from = at + w.size();
    }
    EXPECT_NE(r.out.find("Directory 4: offset " + std::to_string(kPage4) + " (0x"), std::string::npos);
    // A next offset of 0 ends the chain of directories.
    EXPECT_NE(r.out.find(") next 0 (0)"), std::string::npos);
    // The file must end with the last raw sample, two bytes per pixel: 15196 + 1548 + 2400 =
    // 19144. Trailing or lost bytes fail here even if the readers ignore them.
    EXPECT_EQ(contents.size(), kPage4 + 1548 + 2 * kPixels);
}

// A pixel of one page as ImageMagick reads it, each channel on the 16-bit scale.
std::vector<long> MagickPixel(const std::string& convert, const std::string& file, int page, int x,
                              int y) {
    // The fx expressions give channels from 0 to 1, so multiplying by 65535 and rounding returns
    // the 16-bit value as an integer.
    const std::string p = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
    const PeerResult r = RunPeer({convert, file + "[" + std::to_string(page) + "]", "-format",
                                  "%[fx:round(" + p + ".r*65535)] %[fx:round(" + p +
                                      ".g*65535)] %[fx:round(" + p + ".b*65535)]",
                                  "info:"});
    std::istringstream in(r.out);
    // Starts at -1, which no channel can have: if convert prints nothing the reads leave the
    // values alone and the comparison fails, rather than passing for a black pixel.
    std::vector<long> v(3, -1);
    in >> v[0] >> v[1] >> v[2];
    return v;
}

TEST_F(PeerReaders, ImageMagickTurnsEveryPageIntoAPng) {
    ASSERT_FALSE(contents.empty());
    // The real ImageMagick: /usr/local/bin/convert on a developer machine may be a stand-in.
    const std::string convert = "/usr/bin/convert";
    ASSERT_EQ(access(convert.c_str(), X_OK), 0) << "install the Debian package imagemagick";
    const std::string out = TestRoot() + "/pages";
    std::filesystem::create_directories(out);
    // The %d makes convert write one PNG per page, numbered from 0, so five pages end at
    // page-4.png.
    const PeerResult r = RunPeer({convert, path, out + "/page-%d.png"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectOnlyLayoutWarnings(r.err, "convert");
    for (int page = 0; page < 5; ++page) {
        const std::string png = out + "/page-" + std::to_string(page) + ".png";
        // TestRead takes a path relative to the test root, so the root is cut off again.
        const std::string bytes = TestRead(png.substr(TestRoot().size()));
        ASSERT_GT(bytes.size(), 24u) << png;
        EXPECT_EQ(bytes.substr(1, 3), "PNG");
        // PNG stores width and height big-endian at bytes 16 and 20. Read as little-endian, the
        // bytes 00 00 00 28 give 0x28000000, and 0x28 is 40.
        EXPECT_EQ(fixture::Le32(bytes, 16), 0x28000000u) << "width 40, big-endian";
        EXPECT_EQ(fixture::Le32(bytes, 20), 0x1E000000u) << "height 30, big-endian";
    }
    EXPECT_FALSE(std::filesystem::exists(out + "/page-5.png"));

    // Points are x, y: the first pixel, an inner one, the end of the first row and one in the last
    // row. The last has index 29 * 40 + 17 = 1177; a wrong row length would shift it.
    const std::pair<int, int> points[] = {{0, 0}, {5, 5}, {39, 0}, {17, 29}};
    for (const auto& pt : points) {
        const size_t i = (size_t)pt.second * kW + pt.first;
        // Palette pages: the index the planes give, stored, and its colour in the page's own
        // colour map.
        struct PalettePage {
            int page;
            U32 strip, map;
            indexref::Kind kind;
        };
        const PalettePage palettePages[] = {{0, 3682, 2146, indexref::Kind::Ndvi},
                                            {1, kPage1 + 1954, kPage1 + 162, indexref::Kind::Ndvi},
                                            {3, kPage3 + 1954, kPage3 + 162, indexref::Kind::Savi}};
        for (const PalettePage& pal : palettePages) {
            // The expected index is worked out afresh from the hand-made planes, with the L value
            // in the settings at this moment, so that setting must not change between the
            // extraction and this test.
            const U32 index = (U32)indexref::Index8(pal.kind, capture.nir[i], capture.red[i],
                                                    QVTCamGetSettings()->m_saviLValue);
            // The cast matters where char is signed: a stored byte of 200 would otherwise read as
            // -56 and never equal the index.
            EXPECT_EQ((U8)contents[pal.strip + i], index) << "page " << pal.page << " pixel " << i;
            // A TIFF colour map holds 256 red, then 256 green, then 256 blue values of two bytes,
            // hence the steps of 512. Index 10 has its red at map + 20, green at map + 532 and
            // blue at map + 1044.
            const std::vector<long> want = {(long)fixture::Le16(contents, pal.map + 2 * index),
                                            (long)fixture::Le16(contents, pal.map + 512 + 2 * index),
                                            (long)fixture::Le16(contents, pal.map + 1024 + 2 * index)};
            EXPECT_EQ(MagickPixel(convert, path, pal.page, pt.first, pt.second), want)
                << "page " << pal.page << " at " << pt.first << "," << pt.second;
        }
        // RGB page: the high bytes of planes 1, 2, 3.
        const std::vector<long> rgb = {(capture.nir[i] >> 8) * 257L, (capture.red[i] >> 8) * 257L,
                                       (capture.green[i] >> 8) * 257L};
        EXPECT_EQ(MagickPixel(convert, path, 2, pt.first, pt.second), rgb);
        // Raw page: 16-bit grey, the flattened sample times 64, saturated from 1024.
        const long raw = capture.mosaic[i] < 1024 ? capture.mosaic[i] * 64L : 65535L;
        EXPECT_EQ(MagickPixel(convert, path, 4, pt.first, pt.second),
                  std::vector<long>(3, raw));
    }
}

TEST_F(PeerReaders, ExiftoolReadsGpsAndExifValues) {
    ASSERT_FALSE(contents.empty());
    // Here -n gives plain numbers such as decimal degrees, -G1 puts the directory in brackets
    // before each tag, and -a keeps duplicates, so a tag written twice fails the count of one
    // below.
    const PeerResult r = RunPeer({tool("exiftool"), "-a", "-n", "-s", "-G1", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(CountMatches(r.out, std::regex("Warning|Error")), 0) << r.out;
    const std::pair<const char*, const char*> want[] = {
        {"File", "PageCount\\s+: 5"},
        {"IFD0", "Make\\s+: MIROVANE INC\\.$"},
        {"IFD0", "Model\\s+: MIROVANE ZEL$"},
        {"IFD0", "Artist\\s+: SERIAL:260001$"},
        {"ExifIFD", "ExposureTime\\s+: 0\\.004$"},
        {"ExifIFD", "FNumber\\s+: 2$"},
        {"ExifIFD", "ApertureValue\\s+: 2$"},
        {"ExifIFD", "FocalLength\\s+: 3\\.04$"},
        {"ExifIFD", "LightSource\\s+: 9$"},
        {"ExifIFD", "ExifVersion\\s+: 022$"},
        {"ExifIFD", "DateTimeOriginal\\s+: \\d{4}:\\d\\d:\\d\\d \\d\\d:\\d\\d:\\d\\d$"},
        {"GPS", "GPSVersionID\\s+: 2 2 0 0$"},
        {"GPS", "GPSLatitudeRef\\s+: N$"},
        {"GPS", "GPSLatitude\\s+: 45\\.5083\\d*$"},  // 45 degrees 30.5 minutes
        {"GPS", "GPSLongitudeRef\\s+: W$"},
        {"GPS", "GPSLongitude\\s+: 73\\.2541\\d*$"}, // 73 degrees 15.25 minutes
        {"GPS", "GPSAltitudeRef\\s+: 0$"},
        {"GPS", "GPSAltitude\\s+: 123\\.5$"},
        {"GPS", "GPSTimeStamp\\s+: 14:30:15$"},
        {"GPS", "GPSSpeedRef\\s+: N$"}, // knots, as the speed is written
        {"GPS", "GPSSpeed\\s+: 12\\.25$"},
        {"GPS", "GPSTrack\\s+: 88\\.5$"},
        {"GPS", "GPSImgDirection\\s+: 271\\.5$"},
        {"IFD1", "ImageDescription\\s+: NDVI-M Index Extraction, 800-10, PALETTE=Grayscale"},
        {"IFD2", "PhotometricInterpretation\\s+: 2$"},
        {"IFD4", "BitsPerSample\\s+: 16$"},
    };
    for (const auto& w : want)
        EXPECT_EQ(CountMatches(r.out, std::regex(std::string("^\\[") + w.first + "\\]\\s+" + w.second)), 1)
            << w.first << " " << w.second << "\n" << r.out;
}

TEST_F(PeerReaders, NoPositionNoGpsTagsButTheVersion) {
    // A receiver without a fix: GGA of quality 0, RMC void. No reader may place the capture.
    const GPSValues kept = *GetGPS();
    *GetGPS() = GPSValues();
    const std::string before = jmData;
    // Only the text before the first > is replaced by the two sentences without a fix; the rest of
    // the buffer is kept. The buffer must therefore contain a >, as substr throws otherwise.
    const std::string block = "$GPGGA,120005.00,,,,,0,00,99.9,,M,,M,,*59\n"
                              "$GPRMC,120005.00,V,,,,,,,181226,,,N*75\n" +
                              before.substr(before.find('>'));
    // Clearing first removes the tail of a longer old text and leaves a NUL after the copied
    // bytes, which holds only while the block is shorter than the buffer.
    memset(jmData, 0, sizeof jmData);
    memcpy(jmData, block.data(), block.size());
    fixture::SetRecipes({{"NDVI", nullptr}});
    const std::string unplaced = fixture::Extract(capture, "QVR00043.JPG");
    // The sentences and the GPS values are put back before the first ASSERT, since a failed ASSERT
    // leaves the test at once and the next tests would inherit the state without a fix.
    memset(jmData, 0, sizeof jmData);
    memcpy(jmData, before.data(), before.size());
    *GetGPS() = kept;
    ASSERT_FALSE(unplaced.empty());
    const std::string file = TestRoot() + fixture::ExtractionPath("QVR00043.JPG");
    const PeerResult r = RunPeer({tool("exiftool"), "-a", "-n", "-s", "-G1", "-GPS:all", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    // Compares the whole output, so one extra GPS tag, even an empty or zero one, fails the test.
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{"[GPS]           GPSVersionID                    : 2 2 0 0"})
        << r.out;
    const PeerResult info = RunPeer({tool("tiffinfo"), file});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    ExpectOnlyLayoutWarnings(info.err, "tiffinfo");
}

TEST_F(PeerReaders, GdalOpensEveryPage) {
    ASSERT_FALSE(contents.empty());
    const std::string gdalinfo = tool("gdalinfo");
    // Without a page prefix GDAL opens the first directory, so the size and the palette band
    // appear once, while the other pages are only listed as subdatasets.
    const PeerResult r = RunPeer({gdalinfo, path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ExpectOnlyLayoutWarnings(r.err, "gdalinfo");
    EXPECT_EQ(CountMatches(r.out, std::regex("^Driver: GTiff/GeoTIFF$")), 1) << r.out;
    EXPECT_EQ(CountMatches(r.out, std::regex("^Size is 40, 30$")), 1);
    EXPECT_EQ(CountMatches(r.out, std::regex(R"(SUBDATASET_\d_NAME=GTIFF_DIR:\d:)")), 5);
    EXPECT_EQ(CountMatches(r.out, std::regex("ColorInterp=Palette")), 1);
    // GDAL counts directories from 1: number 3 is the RGB page, directory 2 for the other tools,
    // and number 5 is the raw page.
    const std::pair<int, const char*> pages[] = {{3, "Band 3 Block=40x30 Type=Byte, ColorInterp=Blue"},
                                                 {5, "Band 1 Block=40x30 Type=UInt16, ColorInterp=Gray"}};
    for (const auto& p : pages) {
        const PeerResult page = RunPeer({gdalinfo, "GTIFF_DIR:" + std::to_string(p.first) + ":" + path});
        EXPECT_EQ(page.exitCode, 0) << page.err;
        ExpectOnlyLayoutWarnings(page.err, "gdalinfo page");
        EXPECT_NE(page.out.find(p.second), std::string::npos) << page.out;
    }
}

} // namespace
