// Synthetic capture writer for the simulated raspistill: scene, RAW10 block, EXIF JPEG.
#include "simcapture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Scene: a field seen from above, defined in full-sensor coordinates.

constexpr float kRefW = 3280.0f;
constexpr float kRefH = 2464.0f;
// Added to every sample in SiteValue. The raw IFD of MakeSimDng states the same 64 as its black
// level, so the two have to change together.
constexpr float kBlack = 64.0f;
constexpr float kPi = 3.14159265358979f;

// Crop rows run slightly askew to the sensor, as from a drone that is not aligned with the field.
constexpr float kRowCos = 0.99027f; // cos(8 deg)
constexpr float kRowSin = 0.13917f; // sin(8 deg)
// Distance between neighbouring crop rows in full-sensor pixels, measured across the rows.
constexpr float kRowPeriod = 96.0f;

// Digital numbers above black per band. The camera's filter blocks blue, so the blue-filter
// sites see near-infrared only, while the green- and red-filter sites see their own band plus
// the near-infrared that the dyes let through (the colour factors subtract that leak again).
// Canopy reflects near-infrared strongly and absorbs red; bare soil reflects both alike.
struct Bands {
    float green;
    float red;
    float nir;
};
// At full light and medium moisture, canopy gives site signals of 300 for blue, 74 + 0.85 * 300 =
// 329 for green and 35 + 1.08 * 300 = 359 for red.
constexpr Bands kCanopy{74.0f, 35.0f, 300.0f};
// Soil gives 190, 289.5 and 369.2 in the same way. Even with the moisture factor of 1.1, black
// level and noise added, a sample stays below 500, far from the 10-bit limit.
constexpr Bands kSoil{128.0f, 164.0f, 190.0f};
constexpr float kGreenSiteLeak = 0.85f; // near-infrared seen by a green-filter site
constexpr float kRedSiteLeak = 1.08f;   // near-infrared seen by a red-filter site

// What each filter site records of the bands.
struct Sites {
    float blue, green, red;
};
Sites SiteSignals(const Bands& b) {
    return {b.nir, b.green + kGreenSiteLeak * b.nir, b.red + kRedSiteLeak * b.nir};
}
constexpr float kShadeFactor = 0.3f;

// The radii follow the frame's two axes separately: rx is a share of the width and ry of the
// height. The first bare patch is centred near (722, 739) with radii of about 394 and 222 pixels.
struct Ellipse {
    float cx, cy, rx, ry; // fractions of the frame
};
constexpr std::array<Ellipse, 3> kBarePatches{{
    {0.22f, 0.30f, 0.12f, 0.09f},
    {0.70f, 0.66f, 0.15f, 0.10f},
    {0.86f, 0.20f, 0.07f, 0.08f},
}};
constexpr std::array<Ellipse, 3> kShadows{{
    {0.45f, 0.14f, 0.06f, 0.07f}, // tree
    {0.12f, 0.78f, 0.05f, 0.08f},
    {0.58f, 0.44f, 0.035f, 0.04f},
}};

// Per-axis parts of the scene, so that whole frames need no per-pixel trigonometry.
struct AxisTerms {
    float pos;    // reference coordinate
    float across; // share of the across-row coordinate
    float along;  // share of the along-row coordinate
    float wave;   // slow moisture undulation
    float vig;    // squared normalised distance from the centre
};

// The x half of a rotation by 8 degrees. SceneCover adds the across, along and vig parts of both
// axes and multiplies their waves, so neither half means much alone. The vig part is 0 in the
// middle of the frame and 1 at its edges.
AxisTerms XTerms(float X) {
    float d = (X - kRefW * 0.5f) / (kRefW * 0.5f);
    return {X, X * kRowCos, -X * kRowSin, std::sin(2.0f * kPi * X / 1900.0f), d * d};
}

AxisTerms YTerms(float Y) {
    float d = (Y - kRefH * 0.5f) / (kRefH * 0.5f);
    return {Y, Y * kRowSin, Y * kRowCos, std::cos(2.0f * kPi * Y / 1300.0f), d * d};
}

// Using floor keeps the result in 0..1 for negative input too (-0.25 gives 0.75). The along-row
// coordinate does go negative, because XTerms contributes -X * sin.
float Frac(float v) {
    return v - std::floor(v);
}

// Smooth periodic bump in 0..1.
float Bump(float v) {
    // Zero at whole numbers and 1 halfway between them; a fraction of 0.25 gives 4 * 0.25 * 0.75 =
    // 0.75.
    float f = Frac(v);
    return 4.0f * f * (1.0f - f);
}

float Clamp01(float v) {
    return std::min(1.0f, std::max(0.0f, v));
}

// 1 inside the ellipse, 0 outside, with a soft rim.
float Inside(const Ellipse& e, float X, float Y) {
    // Offsets are measured in radii, so the squared distance is 1 on the outline. The factor 6
    // puts the rim just within it: 1 up to a squared distance of 5/6, 0.6 at 0.9 and 0 from 1
    // outwards.
    float dx = (X - e.cx * kRefW) / (e.rx * kRefW);
    float dy = (Y - e.cy * kRefH) / (e.ry * kRefH);
    return Clamp01((1.0f - (dx * dx + dy * dy)) * 6.0f);
}

struct Cover {
    float canopy; // fraction of the ground covered by plants
    float shade;  // 1 in sun, kShadeFactor in full shadow
    float moist;  // 0.9 .. 1.1
    float light;  // lens fall-off
};

// Works out what lies at one point from its two axis halves. Geometry comes first, then bare
// ground overrides plants, then the lighting terms are set independently of the cover.
Cover SceneCover(const AxisTerms& tx, const AxisTerms& ty) {
    Cover c;
    // Counted in row periods: the whole part is the number of the crop row, and the fraction is
    // the place across it, with the plants centred on 0.5.
    float s = (tx.across + ty.across) / kRowPeriod;
    float t = tx.along + ty.along;
    float row = std::floor(s);
    // Pixels from the middle of the crop row, from 0 to 48.
    float dist = std::fabs(s - row - 0.5f) * kRowPeriod;
    // Plants grow in clumps along each row, out of step from row to row.
    float halfWidth = kRowPeriod * 0.3f * (0.7f + 0.3f * Bump(t / 170.0f + row * 0.37f));
    // The plant edge is a ramp 6 pixels wide, centred on halfWidth, which itself varies from about
    // 20 to 29 pixels. With halfWidth 24 and dist 25.5 the canopy share is -1.5 / 6 + 0.5 = 0.25.
    c.canopy = Clamp01((halfWidth - dist) / 6.0f + 0.5f);

    // The track starts at row 2217.6 and is fully bare 20 pixels further down. Taking the maximum
    // with the patches below keeps the share within 0..1 where areas overlap.
    float bare = Clamp01((ty.pos - 0.9f * kRefH) / 20.0f); // headland track along the bottom
    for (const Ellipse& e : kBarePatches)
        bare = std::max(bare, Inside(e, tx.pos, ty.pos));
    c.canopy *= 1.0f - bare;

    // The darkest shadow counts, not the sum, so overlapping ellipses never go below kShadeFactor.
    float shadow = 0.0f;
    for (const Ellipse& e : kShadows)
        shadow = std::max(shadow, Inside(e, tx.pos, ty.pos));
    c.shade = 1.0f - (1.0f - kShadeFactor) * shadow;
    c.moist = 1.0f + 0.1f * tx.wave * ty.wave;
    // Each axis adds up to 1, so the light falls from 1 in the centre to about 0.9 at the middle
    // of an edge and 0.8 in the corners.
    c.light = 1.0f - 0.1f * (tx.vig + ty.vig);
    return c;
}

// Wetter ground grows stronger plants and looks darker when bare.
Bands SceneRadiance(const Cover& c) {
    // Light and shade scale plants and soil alike, while moisture works in opposite directions: at
    // 1.1 the plant part is multiplied by 1.1 and the soil part by 0.9.
    float k = c.light * c.shade;
    float plant = c.canopy * c.moist * k;
    float soil = (1.0f - c.canopy) * (2.0f - c.moist) * k;
    return {plant * kCanopy.green + soil * kSoil.green, plant * kCanopy.red + soil * kSoil.red,
            plant * kCanopy.nir + soil * kSoil.nir};
}

// Centre of Bayer cell (cx, cy) in reference coordinates; a half-size cell covers 4x4 sensor px.
float CellCentre(int cell, bool halfSize) {
    // Both frame sizes land in the same full-sensor coordinates and so show the same field: cell
    // 10 is centred at 21 in a full frame and at 42 in a half-size one.
    return (static_cast<float>(cell) + 0.5f) * (halfSize ? 4.0f : 2.0f);
}

// Noise is a pure function of position and seed, with no running state. That lets SimScenePixel
// reproduce one sample without generating the samples before it. The arithmetic relies on unsigned
// wraparound.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// Bayer BGGR: even rows B G B G, odd rows G R G R.
uint16_t SiteValue(const Bands& b, int x, int y, unsigned seed) {
    // Turns the bands of a cell into the sample of one site. The parity of x and y selects the
    // filter, so callers must pass sensor coordinates and not cell coordinates.
    Sites site = SiteSignals(b);
    float v = (y & 1) ? ((x & 1) ? site.red : site.green) : ((x & 1) ? site.green : site.blue);
    uint32_t h = Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed);
    // Two independent values of 0..15 minus 15 give noise from -15 to 15 centred on 0, with small
    // values more frequent than large ones.
    int noise = static_cast<int>(h & 15u) + static_cast<int>((h >> 4) & 15u) - 15;
    // The signal is not negative here, so adding 0.5 and truncating rounds to nearest. Noise is
    // added after rounding, and the clamp below keeps the sum within 10 bits.
    int dn = static_cast<int>(v + kBlack + 0.5f) + noise;
    return static_cast<uint16_t>(std::min(1023, std::max(0, dn)));
}

// ---------------------------------------------------------------------------
// Raw block.

// Calls `row(y, px)` with the 10-bit samples of each sensor row in turn.
template <class RowFn> void ForEachSceneRow(bool halfSize, unsigned seed, RowFn row) {
    // Rows come in ascending order, and the scene is evaluated once per 2x2 Bayer cell instead of
    // once per sample. Width and height must be even: with an odd width, x / 2 would index past
    // the last cell.
    const BrcmLayout L = BrcmLayoutFor(halfSize);
    const int cellsX = L.width / 2;
    std::vector<AxisTerms> xs(static_cast<size_t>(cellsX));
    for (int cx = 0; cx < cellsX; ++cx)
        xs[static_cast<size_t>(cx)] = XTerms(CellCentre(cx, halfSize));
    std::vector<Bands> cells(static_cast<size_t>(cellsX));
    // One buffer serves all rows, so the callback has to use or copy the samples before it
    // returns.
    std::vector<uint16_t> px(static_cast<size_t>(L.width));
    for (int cy = 0; cy < L.height / 2; ++cy) {
        const AxisTerms ty = YTerms(CellCentre(cy, halfSize));
        for (int cx = 0; cx < cellsX; ++cx)
            cells[static_cast<size_t>(cx)] =
                SceneRadiance(SceneCover(xs[static_cast<size_t>(cx)], ty));
        // Both sensor rows of the cell share its bands; only the filter and the noise differ
        // between the four sites.
        for (int y = 2 * cy; y < 2 * cy + 2; ++y) {
            for (int x = 0; x < L.width; ++x)
                px[static_cast<size_t>(x)] =
                    SiteValue(cells[static_cast<size_t>(x / 2)], x, y, seed);
            row(y, px.data());
        }
    }
}

// Appends header and packed rows behind whatever `out` already holds. The block gets its full size
// first, so rows can be written at their offsets and the bytes nobody writes, such as row padding,
// stay zero.
void AppendBrcmRawBlock(std::vector<uint8_t>& out, bool halfSize, unsigned seed) {
    const BrcmLayout L = BrcmLayoutFor(halfSize);
    // Must be read before the resize, as it marks where the block starts behind an existing JPEG.
    const size_t base = out.size();
    out.resize(base + BrcmBlockSize(L), 0);
    WriteBrcmHeader(out.data() + base, L);
    ForEachSceneRow(halfSize, seed, [&](int y, const uint16_t* px) {
        PackRaw10Row(px, static_cast<size_t>(L.width),
                     out.data() + base + kBrcmHeaderSize +
                         static_cast<size_t>(y) * static_cast<size_t>(L.stride));
    });
}

// ---------------------------------------------------------------------------
// JPEG with EXIF.

constexpr int kJpegW = 328;
// Not a multiple of 8: MakeSimJpeg encodes 248 rows, but the frame header states 246 and decoders
// drop the rest.
constexpr int kJpegH = 246;

// JPEG segment fields have the high byte first, whereas the TIFF data inside the EXIF segment and
// the DNG use the little-endian writers below.
void Be16(std::vector<uint8_t>& o, unsigned v) {
    o.push_back(static_cast<uint8_t>(v >> 8));
    o.push_back(static_cast<uint8_t>(v));
}

void Le16(std::vector<uint8_t>& o, unsigned v) {
    o.push_back(static_cast<uint8_t>(v));
    o.push_back(static_cast<uint8_t>(v >> 8));
}

void Le32(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// EXIF date "YYYY:MM:DD HH:MM:SS" of a UTC time, by the days-to-civil algorithm.
std::string ExifDate(int64_t t) {
    // Rounds towards minus infinity, so times before 1970 keep a time of day within 0..86399: t =
    // -1 gives day -1 and second 86399.
    int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    int64_t secs = t - days * 86400;
    // Shifts day 0 from 1970-01-01 to 0000-03-01. With years starting in March the leap day comes
    // last, so it does not disturb the month arithmetic.
    int64_t z = days + 719468;
    // An era is 400 years or 146097 days, after which the calendar repeats. The adjustment for
    // negative z makes this a floor division too.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Year within the era, 0..399, after taking out the leap days. For 1970-03-01 doe is 135139,
    // which gives (135139 - 92 + 3 - 0) / 365 = 370.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March = 0, using the pattern of 153 days in five months. In the
    // 1970-03-01 example doy is 0, so mp is 0, the day 1 and the month 3.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the extra 1. The example
    // gives 370 + 4 * 400 = 1970.
    int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    // Four digits at most keep the text at the 19 characters that the EXIF date format has.
    y = std::min<int64_t>(9999, std::max<int64_t>(0, y));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", static_cast<int>(y),
                  static_cast<int>(m), static_cast<int>(d), static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    return buf;
}

enum TiffType : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

// One directory entry before it is placed. The value bytes must match count times the size of the
// type, since AppendIfd checks neither.
struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    // Number of values, not of bytes: a rational has count 1 with 8 bytes.
    uint32_t count;
    std::vector<uint8_t> value; // little-endian bytes
};

// The closing zero is part of the count, so "imx219" is stored with count 7.
TiffEntry Ascii(uint16_t tag, const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return {tag, kAscii, static_cast<uint32_t>(v.size()), v};
}

TiffEntry Short(uint16_t tag, unsigned n) {
    std::vector<uint8_t> v;
    Le16(v, n);
    return {tag, kShort, 1, v};
}

TiffEntry Long(uint16_t tag, uint32_t n) {
    std::vector<uint8_t> v;
    Le32(v, n);
    return {tag, kLong, 1, v};
}

// Takes 8 bytes, so AppendIfd puts it behind the entries and never inside one.
TiffEntry Rational(uint16_t tag, uint32_t num, uint32_t den) {
    std::vector<uint8_t> v;
    Le32(v, num);
    Le32(v, den);
    return {tag, kRational, 1, v};
}

// Appends one IFD (entries sorted by tag) with its out-of-line values; returns the
// position of each entry's value field so pointers can be patched afterwards.
std::vector<size_t> AppendIfd(std::vector<uint8_t>& tiff, const std::vector<TiffEntry>& entries) {
    // Offsets are taken from the start of `tiff`, so the vector must begin with the TIFF header
    // and hold nothing before it.
    const size_t start = tiff.size();
    // The out-of-line values follow the 2-byte entry count, 12 bytes per entry and the 4-byte
    // link. Seven entries at offset 8 put them at 8 + 2 + 84 + 4 = 98; a first text of 12 bytes
    // then sends the next value to 110.
    size_t data = start + 2 + 12 * entries.size() + 4;
    std::vector<uint8_t> extra;
    std::vector<size_t> valuePos;
    Le16(tiff, static_cast<unsigned>(entries.size()));
    for (const TiffEntry& e : entries) {
        Le16(tiff, e.tag);
        Le16(tiff, e.type);
        Le32(tiff, e.count);
        valuePos.push_back(tiff.size());
        // TIFF keeps values of up to 4 bytes in the entry itself, left-aligned and filled with
        // zeros. Larger ones leave an offset there instead.
        if (e.value.size() <= 4) {
            std::vector<uint8_t> v = e.value;
            v.resize(4, 0);
            tiff.insert(tiff.end(), v.begin(), v.end());
        } else {
            Le32(tiff, static_cast<uint32_t>(data + extra.size()));
            extra.insert(extra.end(), e.value.begin(), e.value.end());
            if (extra.size() & 1) extra.push_back(0); // keep values on word boundaries
        }
    }
    Le32(tiff, 0); // no further IFD
    tiff.insert(tiff.end(), extra.begin(), extra.end());
    return valuePos;
}

std::vector<uint8_t> ExifSegment(unsigned exposureUs, int64_t unixTime) {
    const std::string date = ExifDate(unixTime);
    // Little-endian mark, the number 42 and the offset 8 of the first IFD, which therefore has to
    // follow directly.
    std::vector<uint8_t> tiff{'I', 'I', 42, 0, 8, 0, 0, 0};
    const std::vector<TiffEntry> ifd0{
        Ascii(0x010F, "RaspberryPi"),
        Ascii(0x0110, "RP_imx219"),
        Rational(0x011A, 72, 1),
        Rational(0x011B, 72, 1),
        Short(0x0128, 2),
        Ascii(0x0132, date),
        Long(0x8769, 0), // Exif IFD, patched below
    };
    // The Exif pointer must remain the last entry of ifd0, because the loop below patches
    // pos.back(). It is a single long, so it lies in the entry itself.
    std::vector<size_t> pos = AppendIfd(tiff, ifd0);
    // Taken before the second AppendIfd call, when the end of the data is still where that IFD
    // will begin.
    const uint32_t exifIfd = static_cast<uint32_t>(tiff.size());
    for (int i = 0; i < 4; ++i)
        tiff[pos.back() + static_cast<size_t>(i)] = static_cast<uint8_t>(exifIfd >> (8 * i));
    // The camera reads the exposure back as the numerator of this fraction, in microseconds.
    const std::vector<TiffEntry> exif{
        Rational(0x829A, exposureUs, 1000000),
        Rational(0x829D, 200, 100), // f/2.0
        Short(0x8827, 100),
        {0x9000, kUndefined, 4, {'0', '2', '2', '0'}},
        Ascii(0x9003, date),
        Ascii(0x9004, date),
        Rational(0x9202, 200, 100), // APEX value of f/2.0
        Rational(0x920A, 304, 100), // 3.04 mm lens
        Short(0xA001, 1),
        Long(0xA002, kJpegW),
        Long(0xA003, kJpegH),
    };
    AppendIfd(tiff, exif);

    std::vector<uint8_t> seg{0xFF, 0xE1};
    // The length counts its own two bytes and the 6-byte identifier, but not the marker. It has 16
    // bits, so the whole segment must stay below 64 KB.
    Be16(seg, static_cast<unsigned>(2 + 6 + tiff.size()));
    const char id[6] = {'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), id, id + 6);
    seg.insert(seg.end(), tiff.begin(), tiff.end());
    return seg;
}

// Standard tables of the JPEG baseline (quality 50 quantisers, typical Huffman codes).
constexpr uint8_t kLumaQ[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
// Both quantiser tables are kept row by row, as EncodeBlock indexes them; AppendDqt reorders them
// for the file.
constexpr uint8_t kChromaQ[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// In these count arrays entry i is the number of codes of length i + 1. Their sum must equal the
// number of symbols in the matching value table, because BuildHuff and AppendDht rely on it.
constexpr uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kDcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kAcLumaVals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kAcChromaVals[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Walks the 15 diagonals, s being row plus column, and skips positions outside the block. The
// order starts 0, 1, 8, 16, 9, 2: to the right, down the first odd diagonal, then up the next.
constexpr std::array<uint8_t, 64> MakeZigzag() {
    std::array<uint8_t, 64> zz{};
    int k = 0;
    for (int s = 0; s < 15; ++s) {
        for (int i = 0; i < 8; ++i) {
            int r = (s & 1) ? i : s - i; // odd diagonals run downwards
            int c = s - r;
            if (r < 0 || r > 7 || c < 0 || c > 7) continue;
            zz[static_cast<size_t>(k++)] = static_cast<uint8_t>(r * 8 + c);
        }
    }
    return zz;
}
// Maps a place in zigzag order to the row-by-row index of the coefficient.
constexpr std::array<uint8_t, 64> kZigzag = MakeZigzag();

struct HuffCode {
    uint16_t code = 0;
    // Zero marks a symbol without a code. Writing such a symbol would add no bits, so each symbol
    // used must be in the table.
    uint8_t len = 0;
};

struct HuffTable {
    // Both pointers are borrowed from the constant tables. AppendDht writes the same arrays to the
    // file, from which a decoder rebuilds the same codes.
    const uint8_t* bits;
    const uint8_t* vals;
    size_t nvals;
    std::array<HuffCode, 256> codes{};
};

// Assigns canonical codes: consecutive numbers within a length, doubled at each step to the next.
// For the luma DC counts 0, 1, 5, 1 the codes are 00, then 010 to 110, then 1110.
HuffTable BuildHuff(const uint8_t* bits, const uint8_t* vals, size_t nvals) {
    HuffTable t{bits, vals, nvals, {}};
    unsigned code = 0;
    size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < bits[len - 1]; ++i)
            t.codes[vals[k++]] = {static_cast<uint16_t>(code++), static_cast<uint8_t>(len)};
        code <<= 1;
    }
    return t;
}

// Collects bits, highest first, and appends full bytes to a vector it refers to. That vector must
// outlive the writer, and nothing else may append to it until Flush.
class BitWriter {
  public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Put(unsigned bits, int len) {
        // At most 7 bits are left over from the last call, so a 16-bit code makes 23 and fits the
        // 32-bit accumulator. The mask drops anything above `len` bits.
        acc_ = (acc_ << len) | (bits & ((1u << len) - 1));
        n_ += len;
        while (n_ >= 8) {
            // Inside scan data a decoder takes 0xFF as the start of a marker unless a zero byte
            // follows, hence the extra byte below.
            uint8_t b = static_cast<uint8_t>(acc_ >> (n_ - 8));
            out_.push_back(b);
            if (b == 0xFF) out_.push_back(0); // byte stuffing
            n_ -= 8;
        }
        acc_ &= (1u << n_) - 1;
    }
    void Flush() {
        // With 3 bits pending this writes five ones and completes the byte. With none pending
        // nothing is written.
        if (n_ > 0) Put((1u << (8 - n_)) - 1, 8 - n_); // pad with one-bits
    }

  private:
    std::vector<uint8_t>& out_;
    uint32_t acc_ = 0;
    int n_ = 0;
};

// Size category of a JPEG value: the bits its magnitude needs, so 0 gives 0 and both 5 and -5 give
// 3.
int BitLength(int v) {
    unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
    int n = 0;
    while (a) {
        ++n;
        a >>= 1;
    }
    return n;
}

void PutValue(BitWriter& bw, const HuffTable& t, unsigned symbol, int v, int size) {
    const HuffCode& hc = t.codes[symbol];
    bw.Put(hc.code, hc.len);
    // Negative values are stored as v + 2^size - 1, which makes their first bit 0. At size 2, the
    // values -3, -2, 2 and 3 become 00, 01, 10 and 11. Size 0 has no extra bits.
    if (size) bw.Put(static_cast<unsigned>(v < 0 ? v + (1 << size) - 1 : v), size);
}

// Basis of the 8-point DCT-II with its scale factors; the image is small enough for a plain one.
struct DctBasis {
    // Indexed by frequency, then by sample. The factors make the transform orthonormal, so a flat
    // block of value 100 has a DC coefficient of 800.
    float c[8][8];
    DctBasis() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                c[u][x] = std::cos((2.0f * static_cast<float>(x) + 1.0f) * static_cast<float>(u) *
                                   kPi / 16.0f) *
                          (u == 0 ? std::sqrt(0.125f) : 0.5f);
    }
};

// Transforms, quantises and writes one 8x8 block. `prevDc` belongs to the caller and carries the
// DC value from one block of a component to the next, so blocks must be encoded in file order.
void EncodeBlock(BitWriter& bw, const DctBasis& dct, const float* in, const uint8_t* q,
                 const HuffTable& dc, const HuffTable& ac, int& prevDc) {
    const auto& cosT = dct.c;
    // The two-dimensional transform is done as two passes, rows here and columns below, which
    // takes 1024 multiplications instead of 4096.
    float tmp[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            float s = 0.0f;
            for (int x = 0; x < 8; ++x)
                s += in[y * 8 + x] * cosT[u][x];
            tmp[y * 8 + u] = s;
        }
    int coef[64];
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            float s = 0.0f;
            for (int y = 0; y < 8; ++y)
                s += tmp[y * 8 + u] * cosT[v][y];
            // Rounds to the nearest step. A luma DC of 800 with quantiser 16 becomes 50.
            coef[v * 8 + u] = static_cast<int>(std::lround(s / q[v * 8 + u]));
        }

    // DC is coded as the difference from the previous block of the same component, while the 63 AC
    // values below stand for themselves.
    int diff = coef[0] - prevDc;
    prevDc = coef[0];
    int size = BitLength(diff);
    PutValue(bw, dc, static_cast<unsigned>(size), diff, size);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        int v = coef[kZigzag[static_cast<size_t>(k)]];
        if (v == 0) {
            ++run;
            continue;
        }
        // A symbol can hold a run of up to 15 zeros, and 0xF0 stands for 16 of them. A run of 18
        // is written as 0xF0 and then a run of 2. This happens only once a nonzero value follows.
        while (run > 15) {
            PutValue(bw, ac, 0xF0, 0, 0);
            run -= 16;
        }
        size = BitLength(v);
        // Run in the high four bits, size in the low four: two zeros before -3 give the symbol
        // 0x22, followed by the bits 00.
        PutValue(bw, ac, static_cast<unsigned>((run << 4) | size), v, size);
        run = 0;
    }
    // One end-of-block symbol replaces all trailing zeros. If the last coefficient is nonzero the
    // block is already complete and the symbol must be left out.
    if (run) PutValue(bw, ac, 0x00, 0, 0);
}

void AppendDqt(std::vector<uint8_t>& o, int id, const uint8_t* q) {
    o.insert(o.end(), {0xFF, 0xDB});
    // Two length bytes, one table id and 64 quantisers.
    Be16(o, 67);
    o.push_back(static_cast<uint8_t>(id));
    for (size_t k = 0; k < 64; ++k)
        o.push_back(q[kZigzag[k]]);
}

// The high four bits of `classId` are 0 for DC and 1 for AC; the low four are the table number
// that the scan header refers to.
void AppendDht(std::vector<uint8_t>& o, int classId, const HuffTable& t) {
    o.insert(o.end(), {0xFF, 0xC4});
    Be16(o, static_cast<unsigned>(2 + 1 + 16 + t.nvals));
    o.push_back(static_cast<uint8_t>(classId));
    o.insert(o.end(), t.bits, t.bits + 16);
    o.insert(o.end(), t.vals, t.vals + t.nvals);
}

// 8-bit display level of a band; the square root keeps shadows readable.
float Display(float dn) {
    // The scale ends at 760 digital numbers above black, which gives 255; a quarter of that, 190,
    // gives 127.5. Higher values are clamped.
    return 255.0f * std::sqrt(Clamp01(dn / 760.0f));
}

} // namespace

uint16_t SimScenePixel(int x, int y, bool halfSize, unsigned seed) {
    // Computes one sample with the same functions as ForEachSceneRow, so it is the value a frame
    // of the same size and seed holds at (x, y). The coordinates are not checked against the
    // frame.
    const Cover c =
        SceneCover(XTerms(CellCentre(x / 2, halfSize)), YTerms(CellCentre(y / 2, halfSize)));
    return SiteValue(SceneRadiance(c), x, y, seed);
}

SimSurface SimSceneSurface(int x, int y, bool halfSize) {
    const Cover c =
        SceneCover(XTerms(CellCentre(x / 2, halfSize)), YTerms(CellCentre(y / 2, halfSize)));
    // Shadow is tested first and so wins over crop and soil. Shade falls below 0.5 once the shadow
    // share passes about 0.71, as 1 - 0.7 * 0.71 is roughly 0.5, so the faint rim still counts as
    // lit.
    if (c.shade < 0.5f) return SimSurface::Shadow;
    return c.canopy >= 0.5f ? SimSurface::Crop : SimSurface::Soil;
}

std::vector<uint8_t> MakeBrcmRawBlock(bool halfSize, unsigned seed) {
    std::vector<uint8_t> out;
    AppendBrcmRawBlock(out, halfSize, seed);
    return out;
}

std::vector<uint8_t> MakeSimJpeg(unsigned exposureUs, int64_t unixTime) {
    // Colour planes of the scene, 2x2 supersampled, padded to whole 8x8 blocks.
    constexpr int kPadW = (kJpegW + 7) / 8 * 8;
    // 246 rows round up to 248; the width of 328 is already 41 whole blocks.
    constexpr int kPadH = (kJpegH + 7) / 8 * 8;
    std::vector<float> planes[3];
    for (auto& p : planes)
        p.assign(static_cast<size_t>(kPadW) * kPadH, 0.0f);
    for (int j = 0; j < kPadH; ++j) {
        // Padding repeats the last real row and column. This avoids a hard edge inside the border
        // blocks, which would spill into visible pixels after quantisation.
        const int sj = std::min(j, kJpegH - 1);
        for (int i = 0; i < kPadW; ++i) {
            const int si = std::min(i, kJpegW - 1);
            float rgb[3] = {0.0f, 0.0f, 0.0f};
            // The four samples lie at a quarter and three quarters of the pixel: bit 0 of s moves
            // in x and bit 1 in y.
            for (int s = 0; s < 4; ++s) {
                float X = (static_cast<float>(si) + 0.25f + 0.5f * static_cast<float>(s & 1)) *
                          kRefW / kJpegW;
                float Y = (static_cast<float>(sj) + 0.25f + 0.5f * static_cast<float>(s >> 1)) *
                          kRefH / kJpegH;
                Sites site = SiteSignals(SceneRadiance(SceneCover(XTerms(X), YTerms(Y))));
                // The camera's own JPEG shows the sites as they are, leak included.
                rgb[0] += Display(site.red) * 0.25f;
                rgb[1] += Display(site.green) * 0.25f;
                rgb[2] += Display(site.blue) * 0.25f;
            }
            const size_t at = static_cast<size_t>(j) * kPadW + static_cast<size_t>(i);
            // Luma is shifted by 128 to centre it on zero for the transform. The chroma planes are
            // centred already, so they need no offset.
            planes[0][at] = 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2] - 128.0f;
            planes[1][at] = -0.168736f * rgb[0] - 0.331264f * rgb[1] + 0.5f * rgb[2];
            planes[2][at] = 0.5f * rgb[0] - 0.418688f * rgb[1] - 0.081312f * rgb[2];
        }
    }

    const HuffTable dcL = BuildHuff(kDcLumaBits, kDcVals, 12);
    const HuffTable acL = BuildHuff(kAcLumaBits, kAcLumaVals, 162);
    const HuffTable dcC = BuildHuff(kDcChromaBits, kDcVals, 12);
    const HuffTable acC = BuildHuff(kAcChromaBits, kAcChromaVals, 162);

    std::vector<uint8_t> o{0xFF, 0xD8};
    // The EXIF segment comes directly after the start marker, where readers expect it.
    const std::vector<uint8_t> exif = ExifSegment(exposureUs, unixTime);
    o.insert(o.end(), exif.begin(), exif.end());
    AppendDqt(o, 0, kLumaQ);
    AppendDqt(o, 1, kChromaQ);
    o.insert(o.end(), {0xFF, 0xC0}); // baseline frame, 4:4:4
    // 8 fixed bytes plus 3 for each of the three components.
    Be16(o, 17);
    o.push_back(8);
    Be16(o, kJpegH);
    Be16(o, kJpegW);
    // For each component: its id, its sampling (1x1) and its quantiser table, which is 0 for luma
    // and 1 for both chroma planes.
    o.insert(o.end(), {3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1});
    AppendDht(o, 0x00, dcL);
    AppendDht(o, 0x10, acL);
    AppendDht(o, 0x01, dcC);
    AppendDht(o, 0x11, acC);
    o.insert(o.end(), {0xFF, 0xDA});
    Be16(o, 12);
    // Links component 1 to tables 0 and components 2 and 3 to tables 1, for DC and AC. The closing
    // 0, 63, 0 selects all coefficients in a single pass, as baseline requires.
    o.insert(o.end(), {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});

    BitWriter bw(o);
    const DctBasis dct;
    // Each component has its own DC predictor, starting at 0. Sharing one would make the
    // differences wrong for a decoder.
    int prevDc[3] = {0, 0, 0};
    float block[64];
    // Without chroma subsampling, the scan holds one luma and two chroma blocks in turn for each
    // 8x8 square, left to right and top to bottom.
    for (int by = 0; by < kPadH; by += 8)
        for (int bx = 0; bx < kPadW; bx += 8)
            for (int c = 0; c < 3; ++c) {
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        block[y * 8 + x] = planes[c][static_cast<size_t>(by + y) * kPadW +
                                                     static_cast<size_t>(bx + x)];
                EncodeBlock(bw, dct, block, c ? kChromaQ : kLumaQ, c ? dcC : dcL, c ? acC : acL,
                            prevDc[c]);
            }
    // The last partial byte has to be out before the end marker, which must start on a byte
    // boundary.
    bw.Flush();
    o.insert(o.end(), {0xFF, 0xD9});
    return o;
}

std::vector<uint8_t> MakeSimCapture(const SimCaptureOptions& opt) {
    // An exposure of 0 means automatic, and the EXIF data then state the fixed automatic value.
    const unsigned exposure = opt.exposureUs ? opt.exposureUs : kSimAutoExposureUs;
    std::vector<uint8_t> out = MakeSimJpeg(exposure, opt.unixTime);
    out.reserve(out.size() + BrcmBlockSize(BrcmLayoutFor(opt.halfSize)));
    // The raw block goes behind the end marker, so JPEG decoders show the picture and ignore it.
    AppendBrcmRawBlock(out, opt.halfSize, opt.seed);
    return out;
}

// ---------------------------------------------------------------------------
// DNG as rpicam-still writes it.

namespace {

TiffEntry Bytes(uint16_t tag, std::vector<uint8_t> v) {
    // Type 1 is TIFF's BYTE. Braced initialisers are evaluated left to right, so the size is read
    // before the vector is moved away.
    return {tag, 1, static_cast<uint32_t>(v.size()), std::move(v)};
}

TiffEntry Shorts(uint16_t tag, const std::vector<unsigned>& ns) {
    std::vector<uint8_t> v;
    for (unsigned n : ns)
        Le16(v, n);
    return {tag, kShort, static_cast<uint32_t>(ns.size()), v};
}

// A single value stays within the entry and several go behind it; ValueAt finds either, so the
// number of strips may be anything from one upwards.
TiffEntry Longs(uint16_t tag, const std::vector<uint32_t>& ns) {
    std::vector<uint8_t> v;
    for (uint32_t n : ns)
        Le32(v, n);
    return {tag, kLong, static_cast<uint32_t>(ns.size()), v};
}

TiffEntry SRationals(uint16_t tag, const std::vector<int32_t>& nums, int32_t den) {
    std::vector<uint8_t> v;
    for (int32_t n : nums) {
        Le32(v, static_cast<uint32_t>(n));
        Le32(v, static_cast<uint32_t>(den));
    }
    // Type 10 is the signed rational. Negative numerators are written as two's complement.
    return {tag, 10, static_cast<uint32_t>(nums.size()), v};
}

// Where entry `i` of an IFD written by AppendIfd keeps its values: in the entry or behind it.
size_t ValueAt(const std::vector<uint8_t>& tiff, const std::vector<TiffEntry>& entries,
               const std::vector<size_t>& pos, size_t i) {
    // Uses the same limit of 4 bytes as AppendIfd; the two must agree, or patches would land in
    // the wrong place.
    if (entries[i].value.size() <= 4) return pos[i];
    const uint8_t* p = tiff.data() + pos[i];
    return static_cast<size_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Overwrites bytes that exist already and never grows the file, so the entry must have been
// written with as many longs as are patched in.
void PatchLongs(std::vector<uint8_t>& tiff, size_t at, const std::vector<uint32_t>& ns) {
    for (uint32_t n : ns)
        for (int i = 0; i < 4; ++i)
            tiff[at++] = static_cast<uint8_t>(n >> (8 * i));
}

size_t IndexOfTag(const std::vector<TiffEntry>& entries, uint16_t tag) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].tag == tag) return i;
    // An absent tag also gives 0, the index of the first entry, so callers must ask only for tags
    // they have put in the list.
    return 0;
}

} // namespace

// Lays out header, main IFD, Exif IFD, raw IFD, thumbnail and raw strips in that order. Offsets
// not yet known are first written as zeros of the final size and patched once the IFDs are in
// place.
std::vector<uint8_t> MakeSimDng(const SimCaptureOptions& opt) {
    const BrcmLayout L = BrcmLayoutFor(opt.halfSize);
    const unsigned exposure = opt.exposureUs ? opt.exposureUs : kSimAutoExposureUs;
    const std::string date = ExifDate(opt.unixTime);
    // One thumbnail pixel per 16x16 samples, rounded down: a frame of 1640 x 1232 gives 102 x 77.
    const unsigned tw = static_cast<unsigned>(L.width) / 16, th = static_cast<unsigned>(L.height) / 16;
    // Rounds up, so a remainder of rows gets a short strip of its own.
    const unsigned strips = (static_cast<unsigned>(L.height) + kSimDngRowsPerStrip - 1) / kSimDngRowsPerStrip;
    const size_t rowBytes = static_cast<size_t>(L.width) * 2;

    std::vector<uint8_t> tiff{'I', 'I', 42, 0, 8, 0, 0, 0};
    const std::vector<TiffEntry> ifd0{
        Long(0x00FE, 1), // reduced-resolution image
        Long(0x0100, tw),
        Long(0x0101, th),
        Shorts(0x0102, {8, 8, 8}),
        Short(0x0103, 1),
        Short(0x0106, 2), // RGB
        Ascii(0x010F, "Raspberry Pi"),
        Ascii(0x0110, "imx219"),
        Long(0x0111, 0), // thumbnail strip, patched below
        Short(0x0112, 1),
        Short(0x0115, 3),
        Long(0x0116, th),
        Long(0x0117, tw * th * 3),
        Short(0x011C, 1),
        Ascii(0x0131, "rpicam-still"),
        Ascii(0x0132, date),
        Long(0x014A, 0), // SubIFDs: the raw frame, patched below
        Long(0x8769, 0), // Exif IFD, patched below
        Bytes(0xC612, {1, 4, 0, 0}),
        Bytes(0xC613, {1, 1, 0, 0}),
        Ascii(0xC614, "imx219"),
        SRationals(0xC621, {10000, 0, 0, 0, 10000, 0, 0, 0, 10000}, 10000),
        Short(0xC65A, 21), // D65
    };
    // Parallel to ifd0. These are offsets and not pointers, so they stay valid while `tiff` grows.
    const std::vector<size_t> pos0 = AppendIfd(tiff, ifd0);
    const uint32_t exifIfd = static_cast<uint32_t>(tiff.size());
    AppendIfd(tiff, {
                        Rational(0x829A, exposure, 1000000),
                        Short(0x8827, 100),
                        Ascii(0x9003, date),
                    });
    const uint32_t rawIfd = static_cast<uint32_t>(tiff.size());
    // The two strip arrays are filled with zeros at their full length, so AppendIfd reserves their
    // space and later patching moves nothing.
    const std::vector<TiffEntry> raw{
        Long(0x00FE, 0),
        Long(0x0100, static_cast<uint32_t>(L.width)),
        Long(0x0101, static_cast<uint32_t>(L.height)),
        Short(0x0102, 16),
        Short(0x0103, 1),
        Short(0x0106, 32803), // colour filter array
        Longs(0x0111, std::vector<uint32_t>(strips, 0)),
        Short(0x0115, 1),
        Long(0x0116, kSimDngRowsPerStrip),
        Longs(0x0117, std::vector<uint32_t>(strips, 0)),
        Short(0x011C, 1),
        Shorts(0x828D, {2, 2}),
        Bytes(0x828E, {2, 1, 1, 0}), // BGGR
        Shorts(0xC619, {2, 2}),
        Longs(0xC61A, {64, 64, 64, 64}),
        Long(0xC61D, 1023),
    };
    const std::vector<size_t> posRaw = AppendIfd(tiff, raw);
    PatchLongs(tiff, ValueAt(tiff, ifd0, pos0, IndexOfTag(ifd0, 0x014A)), {rawIfd});
    PatchLongs(tiff, ValueAt(tiff, ifd0, pos0, IndexOfTag(ifd0, 0x8769)), {exifIfd});

    const size_t thumbAt = tiff.size();
    PatchLongs(tiff, ValueAt(tiff, ifd0, pos0, IndexOfTag(ifd0, 0x0111)), {static_cast<uint32_t>(thumbAt)});
    // The thumbnail has 3 bytes per pixel and the raw data follow it without a gap.
    const size_t rawAt = thumbAt + static_cast<size_t>(tw) * th * 3;
    std::vector<uint32_t> offsets, counts;
    for (unsigned s = 0; s < strips; ++s) {
        // The last strip holds only the rows that remain.
        const unsigned rows = std::min<unsigned>(kSimDngRowsPerStrip, static_cast<unsigned>(L.height) - s * kSimDngRowsPerStrip);
        offsets.push_back(static_cast<uint32_t>(rawAt + static_cast<size_t>(s) * kSimDngRowsPerStrip * rowBytes));
        counts.push_back(static_cast<uint32_t>(rows * rowBytes));
    }
    PatchLongs(tiff, ValueAt(tiff, raw, posRaw, IndexOfTag(raw, 0x0111)), offsets);
    PatchLongs(tiff, ValueAt(tiff, raw, posRaw, IndexOfTag(raw, 0x0117)), counts);

    // Has to happen before the rows are written, since the callback below writes at fixed offsets
    // into both the thumbnail and the raw area.
    tiff.resize(rawAt + static_cast<size_t>(L.height) * rowBytes, 0);
    ForEachSceneRow(opt.halfSize, opt.seed, [&](int y, const uint16_t* px) {
        uint8_t* out = tiff.data() + rawAt + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < L.width; ++x) {
            // Low byte first, to match the 'II' header. The 10-bit samples are not scaled, in line
            // with the white level of 1023.
            out[2 * x] = static_cast<uint8_t>(px[x]);
            out[2 * x + 1] = static_cast<uint8_t>(px[x] >> 8);
        }
        // The thumbnail: one Bayer cell of every 16 x 16 block, the top row's blue and green
        // and the next row's red.
        const unsigned ty = static_cast<unsigned>(y) / 16;
        // Only the first two rows of each block feed the thumbnail. The second test skips the rows
        // of an incomplete block at the bottom, which has no thumbnail row.
        if (y % 16 > 1 || ty >= th) return;
        for (unsigned tx = 0; tx < tw; ++tx) {
            uint8_t* rgb = tiff.data() + thumbAt + (static_cast<size_t>(ty) * tw + tx) * 3;
            const uint16_t* cell = px + 16 * tx;
            if (y % 16 == 0) {
                // Dropping two bits takes 10-bit samples to 8 bits: 1023 becomes 255, and the
                // black level of 64 becomes 16.
                rgb[2] = static_cast<uint8_t>(cell[0] >> 2);
                rgb[1] = static_cast<uint8_t>(cell[1] >> 2);
            } else {
                // In an odd row of the BGGR pattern the second site of the cell is the red one.
                rgb[0] = static_cast<uint8_t>(cell[1] >> 2);
            }
        }
    });
    return tiff;
}
