// The sensor's raw block as raspistill appends it to a capture: BRCM header and padded RAW10 rows.
#ifndef RAWBLOCK_H
#define RAWBLOCK_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr size_t kBrcmHeaderSize = 32768;

// Where the rows of one frame size lie in the block.
struct BrcmLayout {
    int width, height; // pixels
    int rows, stride;  // rows in the block (padding rows below the picture) and bytes per row
};

inline BrcmLayout BrcmLayoutFor(bool halfSize) {
    return halfSize ? BrcmLayout{1640, 1232, 1248, 2080} : BrcmLayout{3280, 2464, 2480, 4128};
}

inline size_t BrcmBlockSize(const BrcmLayout& L) {
    return kBrcmHeaderSize + static_cast<size_t>(L.rows) * static_cast<size_t>(L.stride);
}

// MIPI CSI-2 RAW10: per 4 pixels, 4 high bytes then one byte of low bit pairs (pixel 0 in bits
// 1..0). Writes (n + 3) / 4 * 5 bytes; a short last group is completed with zero pixels; values
// above 1023 are clipped.
inline void PackRaw10Row(const uint16_t* px, size_t n, uint8_t* out) {
    for (size_t i = 0; i < n; i += 4) {
        unsigned low = 0;
        for (size_t k = 0; k < 4; ++k) {
            unsigned v = i + k < n ? std::min<unsigned>(px[i + k], 1023u) : 0u;
            out[k] = static_cast<uint8_t>(v >> 2);
            low |= (v & 3u) << (2 * k);
        }
        out[4] = static_cast<uint8_t>(low);
        out += 5;
    }
}

// Fills the kBrcmHeaderSize bytes at `h`: the fields LibRaw reads to find an IMX219 BGGR
// 10-bit frame of this layout.
inline void WriteBrcmHeader(uint8_t* h, const BrcmLayout& L) {
    auto put16 = [](uint8_t* p, unsigned v) {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    };
    std::memset(h, 0, kBrcmHeaderSize);
    std::memcpy(h, "BRCMo", 6); // with its NUL
    std::memcpy(h + 0xB0, "imx219", 6);
    put16(h + 0xD0, static_cast<unsigned>(L.width));
    put16(h + 0xD2, static_cast<unsigned>(L.height));
    // Row padding in whole pixels: the bytes after a row's 10-bit samples hold 22 (full size)
    // or 24 (half size) more, so readers that derive the stride from it find the row length.
    put16(h + 0xD4, static_cast<unsigned>((L.stride - L.width * 10 / 8) * 8 / 10));
    put16(h + 0xD6, static_cast<unsigned>(L.rows - L.height));
    put16(h + 0xF2, 33); // Bayer mosaic
    h[0xF4] = 2;         // BGGR
    h[0xF5] = 3;         // 10 bits per sample
}

#endif
