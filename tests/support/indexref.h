// What an extraction file's pages must hold, worked out in the tests from the colour planes and
// the index formulas alone (not from the camera's own index code), and a plain reader of its
// pages: the IFD chain and each page's strip.
#ifndef INDEXREF_H
#define INDEXREF_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace indexref {

enum class Kind { Ndvi, Ipvi, Savi, Rgb, Raw };

// The 8-bit page value of one pixel: near-infrared `ir` (plane 1), red `vr` (plane 2), the soil
// factor in tenths for SAVI. Invalid pixels (ir below 64, vr below 16) are 128.
inline int Index8(Kind kind, unsigned ir, unsigned vr, int saviTenths = 0) {
    if (ir < 64 || vr < 16) return 128;
    const float fi = static_cast<float>(ir), fv = static_cast<float>(vr);
    double v = 0;
    if (kind == Kind::Ndvi) {
        // (ir - vr) / (ir + vr) on -1..1, moved to 0..65535: difference and sum in single
        // precision, the rest in double.
        const float d = fi - fv, s = fi + fv;
        v = std::trunc((static_cast<double>(d) / (static_cast<double>(s) + 0.0000001) + 1.0) *
                       32767.5);
    } else if (kind == Kind::Ipvi) {
        // ir / (ir + vr) on 0..1 times 65535.5: the product in single precision.
        const float p = fi * 65535.5f, s = fi + fv;
        v = std::trunc(static_cast<double>(p) / (static_cast<double>(s) + 0.000001));
    } else if (kind == Kind::Savi) {
        // (ir - vr) / (ir + vr + L x 65535) x (1 + L), single precision.
        const float L = static_cast<float>(saviTenths * 0.1);
        const float soil = static_cast<float>(static_cast<double>(L * 65535.0f) + 0.0000001);
        const float q = (fi - fv) / (fi + fv + soil) * (1.0f + L);
        if (std::isnan(q)) return 128;
        v = std::trunc((static_cast<double>(q) + 1.0) * 32767.5);
    }
    if (v < 0) return 0;
    if (v >= 65536.0) return 255;
    return static_cast<int>(static_cast<uint32_t>(v) >> 8);
}

// ---- reading the file ----
inline uint32_t Le16(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b.at(at))) |
           static_cast<uint32_t>(static_cast<uint8_t>(b.at(at + 1))) << 8;
}
inline uint32_t Le32(const std::string& b, size_t at) {
    return Le16(b, at) | Le16(b, at + 2) << 16;
}

// One page: its size, samples per pixel, bits per sample and where its strip starts.
struct Page {
    uint32_t width = 0, height = 0, samples = 1, bits = 8, strip = 0;
};

// The pages of the main IFD chain (at most 16), from the tags each IFD holds.
inline std::vector<Page> ReadPages(const std::string& b) {
    std::vector<Page> pages;
    for (uint32_t at = Le32(b, 4); at != 0 && pages.size() < 16;) {
        Page p;
        const uint32_t n = Le16(b, at);
        for (uint32_t i = 0; i < n; ++i) {
            const size_t e = at + 2 + 12 * i;
            const uint32_t tag = Le16(b, e), type = Le16(b, e + 2);
            const uint32_t value = type == 3 ? Le16(b, e + 8) : Le32(b, e + 8);
            if (tag == 256) p.width = value;
            if (tag == 257) p.height = value;
            if (tag == 258) p.bits = value;
            if (tag == 273) p.strip = value;
            if (tag == 277) p.samples = value;
        }
        pages.push_back(p);
        at = Le32(b, at + 2 + 12 * n);
    }
    return pages;
}

// Sample `s` of pixel `i` of a page (8 or 16 bits, little-endian).
inline uint32_t Sample(const std::string& b, const Page& p, size_t i, uint32_t s = 0) {
    const size_t k = i * p.samples + s;
    return p.bits == 16 ? Le16(b, p.strip + 2 * k) : static_cast<uint8_t>(b.at(p.strip + k));
}

// The raw page's value of a flattened mosaic sample: times 64, saturated from 1024.
inline uint32_t Raw16(unsigned sample) {
    return sample < 1024 ? sample * 64u : 65535u;
}

} // namespace indexref

#endif
