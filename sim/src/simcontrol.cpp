// The control files a new sandbox starts with: recipes, a palette, bands, colour factors.
#include "simcontrol.h"

#include "simcommon.h"

#include <cstdint>

namespace {

// NDVI in colour twice (built-in palette, then a file palette), the RGB composite, five free slots.
const char* const kIndices = "NDVI,720-10,900-20,*,*,default\n"
                             "NDVI,720-10,900-20,*,*,ndvigreen.pal\n"
                             "RGB,*,*,*,*,default\n"
                             "OFF,720-10,900-20,*,*,default\n"
                             "OFF,720-10,900-20,*,*,default\n"
                             "OFF,720-10,900-20,*,*,default\n"
                             "OFF,720-10,900-20,*,*,default\n"
                             "OFF,720-10,900-20,*,*,default\n";

// Entry 0 colours the highest index values: deep green through yellow to brown (0xRRGGBB).
const uint32_t kGreenRamp[17] = {0x004B00, 0x006400, 0x1A7F1A, 0x2E9B2E, 0x4CB84C, 0x7FCC3F,
                                 0xA6D936, 0xCCE62E, 0xF2F226, 0xF2D21E, 0xF2B21A, 0xEB8C14,
                                 0xE0660F, 0xCC400A, 0xB32405, 0x8C1400, 0x640A00};

// The lens-flattening centre on the optical axis, corners lifted by a quarter, exponent 9 (the
// first line, the near-infrared band, is the camera's); then the red and green bands, whose
// labels give survey tools the bands' centre and width in nm.
const char* const kBandInfo = "0,0,25.0,9.0,800-10,0,0,0,0,0\n"
                              "0,0,25.0,9.0,650-16,0,0,0,0,0\n"
                              "0,0,25.0,9.0,550-20,0,0,0,0,0\n";

const int kColourFactors[26] = {0, 0, 220, 112, -37, -90, -10, 118, -90, 1, 124, 227, 248};

std::string palette() {
    std::string text;
    for (uint32_t c : kGreenRamp)
        text += std::to_string(c) + "\n";
    return text + "0.9\n-0.2\n"; // upper then lower limit: the colours span NDVI -0.2 to 0.9
}

std::string colourFactors() {
    std::string text;
    for (int v : kColourFactors)
        text += std::to_string(v) + "\n";
    return text;
}

void writeSet(const std::string& folder) {
    SimMakeDirs(folder + "/PALETTES");
    SimWriteFile(folder + "/indices.txt", kIndices);
    SimWriteFile(folder + "/bandinfo.txt", kBandInfo);
    SimWriteFile(folder + "/bayer.cpf", colourFactors());
    SimWriteFile(folder + "/PALETTES/ndvigreen.pal", palette());
}

} // namespace

void SimWriteControlFiles(const std::string& dir, bool dataDisk) {
    std::string home = dir + "/home/mirovane";
    writeSet(home);
    SimWriteFile(home + "/qvtron", "");
    SimWriteFile(home + "/qvtron.bk", "");
    if (dataDisk) writeSet(home + "/RORERE");
}
