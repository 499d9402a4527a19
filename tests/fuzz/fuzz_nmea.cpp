// Fuzz target: bytes from a GPS receiver or the console, collected and handled as sentences
// (checksum, parse, kept text, metadata; any talker), then the coordinate functions on what was
// parsed and the last fix.
#include "fuzzroot.h"
#include "nmeaparser.h"
#include "qvtdebug.h"
#include "zelglobals.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const uint8_t* input;
size_t inputSize, inputAt;

// The bytes, then line ends: a source that runs dry would only wait out the deadline.
S16 fuzzChr(BOOL) {
    return inputAt < inputSize ? input[inputAt++] : '\n';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A valid RMC sets the clock: the sandbox's, never this machine's.
    fuzzroot::Root();
    DebugLevel = 0;
    static char buffer[NMEA_BUFFER];
    ListenStruct source = {buffer, fuzzChr};
    input = data;
    inputSize = size;
    inputAt = 0;
    while (inputAt < inputSize) {
        if (fuzzChr(TRUE) == '$') GPSGetString(&source);
    }
    // Any text, whole, straight to the parser and the checksum test.
    std::string text(reinterpret_cast<const char*>(data), size);
    IsBadNMEACheckSum(text.c_str());
    GPSValues* gps = ParseNmea(text.c_str());
    U32 d = EquirectangularDistance(gps, GetGpsPrevious());
    float deg = NmeaToDegrees(gps->gps_latitude);
    if (std::isfinite(gps->gps_latitude) && !std::isfinite(deg)) std::abort();
    (void)d;
    (void)DegreesToNmea(gps->gps_longitude);
    // A kept fix is never the 0,0 of empty fields.
    GPSValues fix;
    if (GPSLastFix(&fix) >= 0 && fix.gps_latitude == 0.0f && fix.gps_longitude == 0.0f)
        std::abort();
    {
        std::lock_guard<std::mutex> g(GPSLock);
        if (strnlen(metaData, sizeof(metaData)) >= sizeof(metaData)) std::abort();
    }
    return 0;
}
