// Fuzz target: zelproc's reading of a capture: its metadata block (sentences, each fix in double
// precision, autopilot lines, light readings) and the EXIF of the picture at its start.
#include "zelproc.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char block[1024] = {};
    memcpy(block, data, size < sizeof block ? size : sizeof block);
    CaptureMeta m;
    ReadCaptureMeta(block, &m);
    double corners[4][2];
    Footprint(m, 0, corners);
    CaptureIso(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
