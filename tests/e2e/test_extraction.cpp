// The camera's main job end to end: a shutter press becomes, in the background, an extraction
// file that independent readers (libtiff, ImageMagick, exiftool, GDAL) open, and whose pages
// hold what the capture's colour planes give.
#include "camera.h"
#include "imager.h"
#include "indexref.h"
#include "peerrun.h"
#include "qvtprocs.h"
#include "sandbox.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelsettings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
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

// The capture's mosaic and colour planes, made here from the processed capture file with the
// sandbox's lens and colour files, as the camera's loader and conversion make them.
struct Planes {
    U16 w = 0, h = 0;
    std::vector<U16> mosaic, nir, red, green;
};

Planes PlanesOf(const Sandbox& sb, const std::string& capture) {
    Planes p;
    std::ifstream cpf(sb.path("/home/mirovane/RORERE/bayer.cpf"));
    for (int i = 0; i < NUM_CPF && cpf >> TheCPF[i]; ++i) {
    }
    const std::string band = sb.readFile("/home/mirovane/RORERE/bandinfo.txt");
    QVTBandData& b = CameraBandData[0];
    EXPECT_EQ(sscanf(band.c_str(), "%d,%d,%f,%f", &b.xOffset, &b.yOffset, &b.rotateBy, &b.scaleBy),
              4)
        << band;
    QVTCamGetSettings()->m_alignPlanes = 1;
    QVTCamGetSettings()->m_reflectanceCalc = 0;
    SetProcYields(FALSE);
    InitFlatten(NUMCOLS_8M, NUMROWS_8M, TRUE);
    FILE* f = fopen(sb.path(capture).c_str(), "rb");
    EXPECT_NE(f, nullptr) << capture;
    if (!f || !AllocWorkBuffer()) return p;
    const S16 loaded = loadPiRawData(f, const_cast<char*>("QVA00002.JPG"));
    fclose(f);
    EXPECT_EQ(loaded, 0);
    p.w = theGeometry.width;
    p.h = theGeometry.height;
    const size_t n = (size_t)p.w * p.h;
    p.mosaic.assign(GetWorkBuffer(), GetWorkBuffer() + n);
    p.nir.resize(n);
    p.red.resize(n);
    p.green.resize(n);
    void *r = p.nir.data(), *g = p.red.data(), *bl = p.green.data();
    EXPECT_TRUE(GetRGBPlanes(&r, &g, &bl, GetWorkBuffer(), TheCPF, &theGeometry));
    return p;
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

    // Every page against the planes: both NDVI pages, the RGB composite and the raw plane, at
    // every 13th pixel of the whole picture.
    const Planes planes = PlanesOf(sb, CapturePath(2, 'A'));
    const std::string bytes = sb.readFile(kExtraction);
    const std::vector<indexref::Page> layout = indexref::ReadPages(bytes);
    ASSERT_EQ(layout.size(), 4u);
    const size_t n = (size_t)planes.w * planes.h;
    ASSERT_EQ(n, 3280u * 2464u);
    for (size_t p = 0; p < layout.size(); ++p) {
        size_t wrong = 0, first = n;
        for (size_t i = 0; i < n; i += 13) {
            bool ok;
            if (p < 2)
                ok = (int)indexref::Sample(bytes, layout[p], i) ==
                     indexref::Index8(indexref::Kind::Ndvi, planes.nir[i], planes.red[i]);
            else if (p == 2)
                ok = indexref::Sample(bytes, layout[p], i, 0) == (planes.nir[i] >> 8u) &&
                     indexref::Sample(bytes, layout[p], i, 1) == (planes.red[i] >> 8u) &&
                     indexref::Sample(bytes, layout[p], i, 2) == (planes.green[i] >> 8u);
            else
                ok = indexref::Sample(bytes, layout[p], i) == indexref::Raw16(planes.mosaic[i]);
            if (!ok && wrong++ == 0) first = i;
        }
        EXPECT_EQ(wrong, 0u) << "page " << p << ": first wrong pixel " << first;
    }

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
