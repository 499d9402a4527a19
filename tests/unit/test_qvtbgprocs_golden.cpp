// Whole extraction files of simulated captures, hashed: the load, the flattening, the colour
// planes, every page and the raw plane, as the background thread makes them, for several
// settings. The hashes were recorded before the pipeline was made faster; any change of one
// output byte shows here. The date and time of the master page is the moment of writing, so it is
// set to a fixed text before hashing.
#include "nmeaparser.h"
#include "qvtbgprocs.h"
#include "qvtimagelist.h"
#include "qvtindexproc.h"
#include "qvtprocs.h"
#include "simcapture.h"
#include "testroot.h"
#include "tiff.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kImages = "/home/mirovane/RORERE/ZELJPGS/";
const std::string kExtractions = "/home/mirovane/RORERE/EXTRACTIONS/";

std::string Capture(bool half, unsigned seed) {
    SimCaptureOptions o;
    o.halfSize = half;
    o.seed = seed;
    o.exposureUs = 5000;
    std::vector<uint8_t> bytes = MakeSimCapture(o);
    std::string block = "$GPGGA,143015.00,4530.5000,N,07315.2500,W,1,08,0.9,123.5,M,,M,,*00\n"
                        ">TIME:1797408298.ILS:000380 000520 000430 000300.TEMP:000072."
                        "EXPOSURE:00005000 Ticks.SERIAL:260001 EOT\n";
    // The text is padded with zeros to the full block size, so that the metadata fills the last
    // METADATASIZE bytes of the capture.
    block.resize(METADATASIZE, '\0');
    return std::string(bytes.begin(), bytes.end()) + block;
}

uint32_t Le16(const std::string& b, size_t at) {
    // The cast to uint8_t comes first because char may be signed: a byte of 0x80 would otherwise
    // spread ones over the upper bits.
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8;
}
uint32_t Le32(const std::string& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

// The date-and-time texts (DateTime of the first IFD, DateTimeOriginal and DateTimeDigitized of
// its EXIF IFD) set to one fixed text wherever they lie.
void FixDates(std::string& b) {
    // An IFD is a 2-byte count followed by entries of 12 bytes, so entry i starts at ifd + 2 + 12
    // x i, with its tag at 0, its count at 4 and its value or offset at 8.
    auto fix = [&b](uint32_t ifd, bool exif) {
        const uint32_t n = Le16(b, ifd);
        uint32_t exifIfd = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const size_t e = ifd + 2 + 12 * i;
            const uint32_t tag = Le16(b, e), count = Le32(b, e + 4), at = Le32(b, e + 8);
            if (tag == 34665) exifIfd = at;
            // A date text has 19 characters and a closing zero. Twenty bytes do not fit the
            // entry's 4-byte value field, so `at` is an offset into the file. The new text has the
            // same length, which leaves the other offsets valid.
            if ((tag == 306 || tag == 36867 || tag == 36868) && count == 20)
                b.replace(at, 20, std::string("2000:01:01 00:00:00\0", 20));
        }
        // The pass over the EXIF IFD returns 0, so no further IFD is followed.
        return exif ? 0 : exifIfd;
    };
    const uint32_t exifIfd = fix(Le32(b, 4), false);
    if (exifIfd) fix(exifIfd, true);
}

uint64_t Fnv(const std::string& b) {
    // The start value is part of the recorded hashes: changing it, the multiplier or the order of
    // XOR and multiplication makes them all useless. The product wraps at 64 bits.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : b) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

struct Recipe {
    const char* id;
    const ChrPal* palette;
};

struct GoldenFile {
    const char* what;
    bool half;
    S16 alignPlanes;
    BOOL reflectance;
    S16 saviTenths;
    std::vector<Recipe> recipes;
    uint64_t hash;
};

// A palette file's colours (0xRRGGBB), deep green to brown, with limits of its own.
ChrPal GreenRamp(S32 upper, S32 lower) {
    static const S32 ramp[17] = {0x004B00, 0x006400, 0x1A7F1A, 0x2E9B2E, 0x4CB84C, 0x7FCC3F,
                                 0xA6D936, 0xCCE62E, 0xF2F226, 0xF2D21E, 0xF2B21A, 0xEB8C14,
                                 0xE0660F, 0xCC400A, 0xB32405, 0x8C1400, 0x640A00};
    // Starting from the default palette keeps whatever the lines below do not set. Entries 0 to 16
    // are colours, 17 is the upper and 18 the lower limit.
    ChrPal p = DefaultPalette;
    for (int i = 0; i < 17; ++i) p.intPalette[i] = ramp[i];
    p.intPalette[17] = upper;
    p.intPalette[18] = lower;
    return p;
}

class GoldenExtraction : public ::testing::Test {
  protected:
    void SetUp() override {
        TestRoot();
        SetProcYields(FALSE);
        QVTListDelete(FALSE);
        TestResetFolder(kImages);
        TestResetFolder(kExtractions);
        // The pipeline keeps its state in globals. It is reset here, and the settings are read
        // again, so that the hashes do not depend on which tests ran before.
        ResetBgProcsForTest();
        ResetSettingsForTest();
        GetSettings(QVTCamGetSettings());
        ResetTiffBlocksForTest();
        const int cpf[NUM_CPF] = {0,   0,   220, 112, -37, -90, -10, 118, -90, 1,   124, 227, 248,
                                  0,   0,   0,   0,   400, 500, 450, 600, 620, 640, 0,   0,   0};
        std::memcpy(TheCPF, cpf, sizeof cpf);
        QVTBandData& band = CameraBandData[0];
        // Clearing the whole band first puts the centre offsets back to their defaults; then
        // strength 25 % and exponent 9 make a flattening that does change samples.
        band = QVTBandData();
        band.rotateBy = 25.0f;
        band.scaleBy = 9.0f;
        std::strcpy(band.bandInfo, "800-10");
        // Position and heading are fixed so that values left by another test cannot reach the
        // files.
        GPSValues* gps = GetGPS();
        *gps = GPSValues();
        gps->gps_latitude = 4530.5f;
        gps->gps_lat_reference = 'N';
        gps->gps_longitude = 7315.25f;
        gps->gps_long_reference = 'W';
        gps->gps_altitude = 123.5f;
        gps->gps_utc_time = 143015.0f;
        *GetIMU() = IMUState();
        GetIMU()->heading = 271.5f;
        CamState = IDLE_WITH_FAT;
        CapFileBusy = 0;
    }
    void TearDown() override {
        QVTListDelete(FALSE);
        // The recipes are global; they are switched off and lose their palette pointers so that
        // later tests do not inherit them.
        for (auto& r : IndexArray) {
            snprintf(r.indexID, sizeof r.indexID, "OFF");
            r.palData = nullptr;
        }
    }
};

TEST_F(GoldenExtraction, WholeFilesKeepTheirBytes) {
    // Static because IndexArray keeps plain pointers to these palettes beyond the statement that
    // sets them.
    static const ChrPal file = GreenRamp(242, 102);
    static const ChrPal narrow = GreenRamp(200, 190);
    static const ChrPal settingsLimits = GreenRamp(-1, 0);
    const std::vector<GoldenFile> cases = {
        {"full size, the sandbox's recipes", false, 1, 0, 0,
         {{"NDVI", nullptr}, {"NDVI", &file}, {"RGB", nullptr}}, 0xdbc0813b2de2954b},
        {"full size, load factor 2, reflectance 1, SAVI", false, 2, 1, 5,
         {{"SAVI", &file}, {"RGB", nullptr}, {"NDVI-M", nullptr}}, 0x453f91f8a1368b73},
        {"half size, reflectance 1", true, 1, 1, 0,
         {{"NDVI", nullptr}, {"IPVI", nullptr}, {"RGB", nullptr}}, 0xc089eb6ce2bea4bd},
        {"half size, reflectance 2, SAVI", true, 1, 2, 3,
         {{"SAVI-M", nullptr}, {"SAVI", &narrow}, {"IPVI-M", nullptr}}, 0xa831c765b4f9237c},
        {"half size, collapsed (4), palette limits of the settings", true, 4, 0, 0,
         {{"NDVI", &settingsLimits}, {"RGB", nullptr}, {"ZIZA-SAVI", nullptr}, {"IPVI", &file}},
         0x97f44ffea81a0b1a},
        {"half size, load factor 2", true, 2, 0, 0, {{"RGB", nullptr}, {"NDVI", &narrow}}, 0x59beff55186d2f16},
    };
    // The number is both the file name and the seed of the scene: the first case is QVR00002.JPG
    // with seed 2. Moving a case, or adding one before others, changes their scenes and so their
    // hashes; new cases belong at the end.
    int number = 2;
    for (const GoldenFile& c : cases) {
        QVTSettings* s = QVTCamGetSettings();
        s->m_alignPlanes = c.alignPlanes;
        s->m_reflectanceCalc = c.reflectance;
        s->m_saviLValue = c.saviTenths;
        s->m_PaletteUpperLimit = 230;
        s->m_PaletteLowerLimit = 90;
        // The slots beyond the case's recipes are set to OFF, or a longer case before this one
        // would leave its extra pages in the file.
        for (int i = 0; i < MAX_INDEX_PROCS; ++i) {
            const bool set = (size_t)i < c.recipes.size();
            snprintf(IndexArray[i].indexID, sizeof IndexArray[i].indexID, "%s",
                     set ? c.recipes[(size_t)i].id : "OFF");
            IndexArray[i].palData = set ? const_cast<ChrPal*>(c.recipes[(size_t)i].palette) : nullptr;
        }
        char name[32];
        snprintf(name, sizeof name, "QVR%05d.JPG", number);
        // The folder is emptied before the list is built, so the node taken below is the capture
        // just written.
        TestResetFolder(kImages);
        TestWrite(kImages + name, Capture(c.half, (unsigned)number));
        QVTListInit();
        QVTImageNode* node = getNextRawNode();
        ASSERT_NE(node, nullptr) << c.what;
        // This load has to come first: the extraction works from the planes and the geometry it
        // leaves in globals.
        ASSERT_GE(generateRGBBuffers(node->fileName), 0) << c.what;
        ASSERT_TRUE(ExtractIndexImages(node, &theGeometry, TRUE)) << c.what;
        QVTListSetBusy(node, FALSE);
        // The five digits are carried over: QVR00002.JPG gives QVX00002.TIF.
        std::string bytes = TestRead(kExtractions + "QVX" + std::string(name + 3, 5) + ".TIF");
        // FixDates reads the offset of the first IFD from bytes 4 to 7, so the file must hold more
        // than its 8-byte header.
        ASSERT_GT(bytes.size(), 8u) << c.what;
        FixDates(bytes);
        // The message prints the new hash, ready to compare or to record after an intended change
        // of the output.
        EXPECT_EQ(Fnv(bytes), c.hash) << c.what << ": 0x" << std::hex << Fnv(bytes);
        ++number;
    }
}

} // namespace
