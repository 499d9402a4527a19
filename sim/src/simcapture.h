// Bytes of a simulated raspistill capture: small EXIF JPEG, then the sensor's BRCM raw block.
#pragma once

#include "rawblock.h"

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


// A DNG as rpicam-still writes it beside its JPEG, of the same scene as the raw block: an 8-bit
// RGB thumbnail (a sixteenth of width and height) in the first IFD, the frame in its SubIFD
// (16-bit samples holding the 10-bit values, CFA BGGR, black level 64, white level 1023, strips
// of kSimDngRowsPerStrip rows), and an EXIF IFD with DateTimeOriginal, ISO 100, ExposureTime.
std::vector<uint8_t> MakeSimDng(const SimCaptureOptions& opt);
constexpr unsigned kSimDngRowsPerStrip = 16;

// 10-bit value of the Bayer site (x, y) of the full or half-size frame, black level 64.
uint16_t SimScenePixel(int x, int y, bool halfSize, unsigned seed);

// What lies under the Bayer cell holding site (x, y).
SimSurface SimSceneSurface(int x, int y, bool halfSize);
