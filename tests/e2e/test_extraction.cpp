// The camera's main job end to end: a shutter press becomes, in the background, an extraction
// file that independent readers (libtiff, ImageMagick, exiftool, GDAL) open.
#include "camera.h"
#include "peerrun.h"
#include "sandbox.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

namespace {

const std::string kExtraction = "/home/mirovane/RORERE/EXTRACTIONS/QVX00002.TIF";

// The settings file as the web front end leaves it, with background processing switched on.
std::string settingsWithProcessing() {
    std::string text;
    for (int tag = 256; tag <= 298; ++tag) {
        int value = tag == 284 ? 1 : tag == 257 ? 260001 : tag == 259 ? 115200 : 0;
        text += std::to_string(tag) + "     " + std::to_string(value) + "\n";
    }
    return text + "500\n";
}

std::string tool(const std::string& name) {
    std::string t = FindProgram(name);
    EXPECT_FALSE(t.empty()) << name << " not found: make check installs its package";
    return t;
}

// Warnings that the file's own layout causes in libtiff; anything else is a fault.
bool layoutWarning(const std::string& line) {
    static const std::regex known[] = {
        std::regex(R"(Unknown field with tag (800 \(0x320\)|51173 \(0xc7e5\)) encountered)"),
        std::regex(R"re(Wrong data type 2 for "(ExifVersion|MakerNote)"; tag ignored)re"),
        std::regex(R"re(ASCII value for tag "(HostComputer|ImageDescription)" contains null byte)re"),
    };
    for (const auto& re : known)
        if (std::regex_search(line, re)) return true;
    return false;
}

TEST(Extraction, ShutterPressEndsAsAnExtractionFileThatRealReadersOpen) {
    Sandbox sb;
    sb.writeFile("/home/mirovane/RORERE/settings.txt", settingsWithProcessing());
    std::string why;
    ASSERT_TRUE(StartCamera(sb, &why)) << why;
    PressShutter(sb);
    ASSERT_TRUE(sb.waitStderr("bgproc: finished index extraction for QVA00002.JPG", 120000))
        << sb.stderrText();
    EXPECT_TRUE(sb.exists(CapturePath(2, 'A')));
    EXPECT_FALSE(sb.exists(CapturePath(2, 'R')));
    EXPECT_EQ(QuitCamera(sb), 0);
    const std::string file = sb.path(kExtraction);
    ASSERT_TRUE(sb.exists(kExtraction));

    // libtiff: the sandbox's indices.txt gives NDVI, NDVI with a palette file, RGB and the raw plane.
    PeerResult info = RunPeer({tool("tiffinfo"), file});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    std::regex page(R"(^=== TIFF directory (\d) ===)");
    int pages = 0;
    for (const auto& l : OutputLines(info.out)) pages += std::regex_search(l, page);
    EXPECT_EQ(pages, 4) << info.out;
    EXPECT_NE(info.out.find("Image Width: 3280 Image Length: 2464"), std::string::npos);
    EXPECT_NE(info.out.find("Photometric Interpretation: RGB color"), std::string::npos);
    EXPECT_NE(info.out.find("VersionID: 2,2,0,0"), std::string::npos);
    for (const auto& l : OutputLines(info.err)) EXPECT_TRUE(layoutWarning(l)) << "tiffinfo: " << l;

    PeerResult dump = RunPeer({tool("tiffdump"), file});
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_NE(dump.out.find("Directory 0: offset 8 (0x8) next " + std::to_string(3682 + 3280 * 2464)),
              std::string::npos);
    EXPECT_NE(dump.out.find("StripOffsets (273) LONG (4) 1<3682>"), std::string::npos);

    // ImageMagick: every page becomes a PNG.
    const std::string convert = "/usr/bin/convert";
    ASSERT_EQ(access(convert.c_str(), X_OK), 0) << "install the Debian package imagemagick";
    const std::string out = sb.dir() + "/pages";
    std::filesystem::create_directories(out);
    PeerResult png = RunPeer({convert, file, "-resize", "10%", out + "/page-%d.png"});
    EXPECT_EQ(png.exitCode, 0) << png.err;
    for (int p = 0; p < 4; ++p)
        EXPECT_TRUE(std::filesystem::exists(out + "/page-" + std::to_string(p) + ".png")) << p;

    // exiftool reads the EXIF and GPS values of the master page.
    PeerResult exif = RunPeer({tool("exiftool"), "-ExposureTime", "-LightSource", "-GPSVersionID",
                               "-Make", file});
    EXPECT_EQ(exif.exitCode, 0) << exif.err;
    EXPECT_NE(exif.out.find("1/125"), std::string::npos) << exif.out;
    EXPECT_NE(exif.out.find("2.2.0.0"), std::string::npos) << exif.out;
    EXPECT_NE(exif.out.find("MIROVANE INC."), std::string::npos) << exif.out;

    // GDAL opens it, one subdataset per page.
    PeerResult gdal = RunPeer({tool("gdalinfo"), file});
    EXPECT_EQ(gdal.exitCode, 0) << gdal.err;
    EXPECT_NE(gdal.out.find("Driver: GTiff"), std::string::npos) << gdal.out;
    EXPECT_NE(gdal.out.find("SUBDATASET_4_NAME"), std::string::npos) << gdal.out;
}

} // namespace
