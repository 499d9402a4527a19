// Shared by the extraction tests: hand-made colour planes and mosaic, recipes, an extraction
// file written from them, and a plain reader of the file's IFD chain.
#ifndef EXTRACTION_FIXTURE_H
#define EXTRACTION_FIXTURE_H

#include "nmeaparser.h"
#include "qvtindexproc.h"
#include "testroot.h"
#include "tiff.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelsettings.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

// Colour planes (1 near-infrared, 2 red, 3 green) and the flattened mosaic of one capture.
struct HandMadeCapture {
    U16 w = 0, h = 0;
    std::vector<U16> nir, red, green, mosaic;
};

// Smooth ramps so every index covers its range; pixel (0,0) is too dark to be valid, and the
// mosaic runs through 0..2047 so both sides of the 16-bit saturation appear.
inline HandMadeCapture MakeCapture(U16 w, U16 h) {
    HandMadeCapture c;
    c.w = w;
    c.h = h;
    const size_t n = (size_t)w * h;
    c.nir.resize(n);
    c.red.resize(n);
    c.green.resize(n);
    c.mosaic.resize(n);
    for (U32 y = 0; y < h; ++y)
        for (U32 x = 0; x < w; ++x) {
            const size_t i = (size_t)y * w + x;
            c.nir[i] = (U16)(2000 + 60000 * x / (w > 1 ? w - 1 : 1));
            c.red[i] = (U16)(1000 + 50000 * y / (h > 1 ? h - 1 : 1));
            c.green[i] = (U16)(30000 + 300 * ((x + y) % 64));
            c.mosaic[i] = (U16)((x * 97 + y * 31) % 2048);
        }
    c.nir[0] = 10;
    return c;
}

// Sets the eight recipes: the given ones first, the rest "OFF".
inline void SetRecipes(const std::vector<std::pair<const char*, ChrPal*>>& recipes) {
    for (int i = 0; i < MAX_INDEX_PROCS; ++i) {
        QVTIndexInfo& r = IndexArray[i];
        memset(&r, 0, sizeof r);
        const bool set = (size_t)i < recipes.size();
        strncpy(r.indexID, set ? recipes[(size_t)i].first : "OFF", MAX_IDX_ID - 1);
        strcpy(r.bandOne, "720-10");
        strcpy(r.bandTwo, "900-20");
        strcpy(r.bandThree, "*");
        strcpy(r.bandFour, "*");
        r.palData = set ? recipes[(size_t)i].second : nullptr;
    }
}

inline const char* kMetaData =
    "NO GPS DATA AVAILABLE.\n>TIME:1700000000.ILS:000100 000200 000300 000400.TEMP:000072."
    "EXPOSURE:00004000 Ticks.SERIAL:260001 EOT\n";

// Program state as at start-up, with a sandbox root holding the extraction folder.
inline void ResetWorld() {
    TestRoot();
    std::filesystem::create_directories(TestRoot() + INDEX_FOLDER);
    ResetSettingsForTest();
    GetSettings(QVTCamGetSettings());
    ResetTiffBlocksForTest();
    *GetGPS() = GPSValues();
    memset(jmData, 0, sizeof jmData);
    strcpy(jmData, kMetaData);
}

// The camera path of the extraction file of capture `name` ("QVR00005.JPG" gives QVX00005.TIF).
inline std::string ExtractionPath(const char* name) {
    return std::string(INDEX_FOLDER) + "/QVX" + std::string(name + 3, 5) + ".TIF";
}

// Writes the extraction file of capture `name` and returns its contents ("" when none).
inline std::string Extract(const HandMadeCapture& c, const char* name = "QVR00005.JPG") {
    const std::string path = ExtractionPath(name);
    TestRemove(path);
    rgbGeometry G = {1, c.w, c.h, FALSE};
    MakeMasterTiffHeader(jmData, &G);
    QVTImageNode node;
    memset(&node, 0, sizeof node);
    strncpy(node.fileName, name, FILENAME_LENGTH - 1);
    HandMadeCapture work = c; // the mosaic is converted in place
    U16* const planes[5] = {nullptr, work.nir.data(), work.red.data(), work.green.data(), nullptr};
    ExtractIndexImagesFrom(&node, &G, planes, work.mosaic.data());
    return TestExists(path) ? TestRead(path) : std::string();
}

// ---- reading the file back, byte by byte ----
inline U32 Le16(const std::string& b, size_t at) {
    return (U32)(U8)b.at(at) | (U32)(U8)b.at(at + 1) << 8;
}
inline U32 Le32(const std::string& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

struct Entry {
    U32 tag, type, count, value;
};

struct Ifd {
    U32 offset = 0;
    std::vector<Entry> entries;
    U32 next = 0;
    const Entry* find(U32 tag) const {
        for (const Entry& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }
};

inline Ifd ReadIfd(const std::string& b, U32 at) {
    Ifd ifd;
    ifd.offset = at;
    const U32 n = Le16(b, at);
    for (U32 i = 0; i < n; ++i) {
        const size_t e = at + 2 + 12 * i;
        ifd.entries.push_back({Le16(b, e), Le16(b, e + 2), Le32(b, e + 4), Le32(b, e + 8)});
    }
    ifd.next = Le32(b, at + 2 + 12 * n);
    return ifd;
}

// The chain of main IFDs from the header on (at most 16, so a loop cannot hang a test).
inline std::vector<Ifd> ReadChain(const std::string& b) {
    std::vector<Ifd> chain;
    U32 at = Le32(b, 4);
    while (at != 0 && chain.size() < 16) {
        chain.push_back(ReadIfd(b, at));
        at = chain.back().next;
    }
    return chain;
}

} // namespace fixture

#endif
