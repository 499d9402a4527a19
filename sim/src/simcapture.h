// Bytes of a simulated raspistill capture: small EXIF JPEG, then the sensor's BRCM raw block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SimCaptureOptions {
    bool halfSize = false;   // raspistill --mode 4: 2x2-binned 1640 x 1232 raw frame
    unsigned exposureUs = 0; // -ss value in microseconds; 0 means auto exposure
    unsigned seed = 1;       // sensor noise pattern
    int64_t unixTime = 0;    // shutter time (UTC seconds) for the EXIF dates
};

// Exposure the simulated auto exposure settles on.
constexpr unsigned kSimAutoExposureUs = 8000;

// Surfaces of the synthetic field, as seen at one Bayer cell.
enum class SimSurface { Crop, Soil, Shadow };

// Whole capture file: JPEG immediately followed by the raw block.
std::vector<uint8_t> MakeSimCapture(const SimCaptureOptions& opt);

// Baseline 328 x 246 colour JPEG of the scene with an APP1 EXIF segment
// (Make, Model, ExposureTime = exposureUs/1000000, ISO 100, dates from unixTime).
std::vector<uint8_t> MakeSimJpeg(unsigned exposureUs, int64_t unixTime);

// 32768-byte BRCM header plus the padded RAW10 BGGR rows:
// full 2480 rows x 4128 bytes (3280 x 2464 px), half 1248 x 2080 (1640 x 1232 px).
std::vector<uint8_t> MakeBrcmRawBlock(bool halfSize, unsigned seed);

// MIPI CSI-2 RAW10: per 4 pixels, 4 high bytes then one byte of low bit pairs
// (pixel 0 in bits 1..0). Writes (n + 3) / 4 * 5 bytes; a short last group is
// completed with zero pixels; values above 1023 are clipped.
void PackRaw10Row(const uint16_t* px, size_t n, uint8_t* out);

// 10-bit value of the Bayer site (x, y) of the full or half-size frame, black level 64.
uint16_t SimScenePixel(int x, int y, bool halfSize, unsigned seed);

// What lies under the Bayer cell holding site (x, y).
SimSurface SimSceneSurface(int x, int y, bool halfSize);
