// Tests of raw loading: RAW10 unpacking, size classes, row pairs, flattening, collapse, the
// RAM-disk copy and the round trip with the simulator's capture writer.
#include "imager.h"
#include "qvtprocs.h"
#include "simcapture.h"
#include "testroot.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// 2480 rows of 4128 bytes: 3280 pixels of 10 bits take 4100 bytes, the other 28 are padding.
constexpr long kFullRaw = 2480L * 4128; // raw rows as stored, full size
// 1640 pixels take 2050 of the 2080 bytes in a row.
constexpr long kHalfRaw = 1248L * 2080;

// Pixel value of a synthetic capture at raw row r, column c.
using PixelFn = uint16_t (*)(int r, int c);

// The block is always METADATASIZE bytes long: a shorter text is padded with zeros, a longer one
// is cut.
std::string MetaBlock(const std::string& text) {
    std::string m(METADATASIZE, '\0');
    std::memcpy(&m[0], text.data(), std::min(text.size(), m.size()));
    return m;
}

// JPEG part of `jpegBytes` bytes, the raw rows (packed by the simulator), the metadata block.
std::vector<uint8_t> MakeCapture(bool half, size_t jpegBytes, PixelFn px, const std::string& meta) {
    const int cols = half ? 1640 : 3280, rows = half ? 1248 : 2480;
    const size_t stride = half ? 2080 : 4128;
    // The filler of the JPEG part varies from byte to byte, so a shifted copy of it would not
    // compare equal.
    std::vector<uint8_t> f(jpegBytes, 0);
    for (size_t i = 0; i < jpegBytes; ++i)
        f[i] = static_cast<uint8_t>(i * 7 + 3);
    const size_t base = f.size();
    // The buffer gets its size before the rows are packed, because the packer writes through a raw
    // pointer into it. Bytes between the end of a packed row and the next stride stay 0.
    f.resize(base + stride * static_cast<size_t>(rows), 0);
    std::vector<uint16_t> row(static_cast<size_t>(cols));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c)
            row[static_cast<size_t>(c)] = px(r, c);
        PackRaw10Row(row.data(), row.size(), f.data() + base + stride * static_cast<size_t>(r));
    }
    f.insert(f.end(), meta.begin(), meta.end());
    return f;
}

// The stream is handed over positioned at the end of the data, so the loader has to seek by
// itself. fclose also deletes the file.
FILE* TempFile(const std::vector<uint8_t>& bytes) {
    FILE* f = tmpfile();
    if (f && !bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        fclose(f);
        return nullptr;
    }
    return f;
}

// Flattening with every gain exactly 1.
void PlainBand() {
    // In the flattening, rotateBy is the strength in percent and scaleBy the exponent (see
    // PlainGain). Strength 0 makes the gain VL^9 x 0 + 1 = 1 wherever the sample lies.
    CameraBandData[0].xOffset = 0;
    CameraBandData[0].yOffset = 0;
    CameraBandData[0].rotateBy = 0.0f;
    CameraBandData[0].scaleBy = 9.0f;
}

S16 Load(const std::vector<uint8_t>& bytes, S16 alignPlanes, const char* name = "QVR00001.JPG") {
    // The load takes its reduction from the global settings, so the value stays set after this
    // call.
    QVTCamGetSettings()->m_alignPlanes = alignPlanes;
    FILE* f = TempFile(bytes);
    // -2 keeps a failed temporary file apart from the loader's own 0 (full), 1 (half) and -1
    // (rejected).
    if (!f) return -2;
    const S16 rc = loadPiRawData(f, const_cast<char*>(name));
    fclose(f);
    return rc;
}

class RawLoading : public ::testing::Test {
  protected:
    void SetUp() override {
        TestRoot(); // the RAM-disk copy writes below the test's own root
        SetProcYields(FALSE);
        // The loads and the collapse tests work in this shared buffer; a failed ASSERT here keeps
        // the test body from running.
        ASSERT_NE(AllocWorkBuffer(), nullptr);
        PlainBand();
        // Global flag that turns on the RAM-disk copy; one test sets it, so it is cleared before
        // each test of the fixture.
        doDelete = FALSE;
    }
};

// ---------------------------------------------------------------------------

struct GroupCase {
    std::array<uint8_t, 5> bytes;
    std::array<uint16_t, 4> px;
};

// First case: 0xE4 is 11 10 01 00 in bits, so pixels 0 to 3 get the low bits 0, 1, 2 and 3. That
// gives 0xFF x 4 + 0 = 1020, 0 x 4 + 1 = 1, 0x80 x 4 + 2 = 514 and 1 x 4 + 3 = 7.
TEST(Unpack, GroupsFollowTheCsi2Definition) {
    // Worked by hand: pixel k = byte k << 2 | bits 2k+1..2k of byte 4.
    const GroupCase cases[] = {
        {{0xFF, 0x00, 0x80, 0x01, 0xE4}, {1020, 1, 514, 7}},
        {{0x00, 0x00, 0x00, 0x00, 0x03}, {3, 0, 0, 0}},
        {{0x00, 0x00, 0x00, 0x00, 0xC0}, {0, 0, 0, 3}},
        {{0x01, 0x02, 0x03, 0x04, 0x1B}, {7, 10, 13, 16}},
        {{0x80, 0x40, 0x20, 0x10, 0x00}, {512, 256, 128, 64}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {1023, 1023, 1023, 1023}},
        {{0x14, 0x14, 0x14, 0x14, 0x55}, {81, 81, 81, 81}},
    };
    for (const GroupCase& c : cases) {
        // One element more than the four pixels: the marker in it shows a write past the row.
        std::array<uint16_t, 5> out;
        out.fill(0xBEEF);
        unpackRaw10Row(c.bytes.data(), out.data(), 4);
        for (size_t k = 0; k < 4; ++k)
            EXPECT_EQ(out[k], c.px[k]) << "group byte 4 = " << int(c.bytes[4]) << " pixel " << k;
        EXPECT_EQ(out[4], 0xBEEF) << "wrote past the row";
    }
}

TEST(Unpack, RowsAreGroupAfterGroup) {
    // Two groups of five bytes; the second starts at byte 5 and has to use its own low-bits byte,
    // 0x1B, not the 0xE4 of the first.
    const uint8_t bytes[10] = {0xFF, 0x00, 0x80, 0x01, 0xE4, 0x01, 0x02, 0x03, 0x04, 0x1B};
    uint16_t out[8];
    unpackRaw10Row(bytes, out, 8);
    const uint16_t want[8] = {1020, 1, 514, 7, 7, 10, 13, 16};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], want[i]) << i;
    // A row that ends inside a group.
    uint16_t part[7];
    std::fill(std::begin(part), std::end(part), 0xBEEF);
    // Six pixels are one whole group and two of the next. An unpacker that finished the group
    // would destroy the marker in part[6].
    unpackRaw10Row(bytes, part, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(part[i], want[i]) << i;
    EXPECT_EQ(part[6], 0xBEEF);
}

// Both limits are inclusive. The upper one equals 2464 x 4128, the lower one is a quarter of it.
// Both lie below the raw rows plus metadata, so passing this test does not yet mean that a file
// can be loaded.
TEST(SizeClass, ThresholdsSplitFullHalfAndNothing) {
    const struct {
        long size;
        int want;
    } cases[] = {
        {10171392, 0}, {10171391, 1}, {20000000, 0}, {2542848, 1}, {2542847, -1}, {0, -1}, {-1, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyRawSize(c.size), c.want) << c.size;
}

uint16_t Flat500(int, int) {
    return 500;
}

// A full-size file needs 10237440 + 1024 = 10238464 bytes, a half-size one 2595840 + 1024 =
// 2596864, so 10238463 and 2596863 are one byte short. A file of 10171392 bytes could hold the
// half-size rows but is still rejected: its class is not lowered to make it fit.
TEST_F(RawLoading, FilesThatCannotHoldTheRawRowsAreRejected) {
    // Sizes that pass the size test but are shorter than raw rows plus metadata, and smaller ones.
    const long sizes[] = {10171392, 10238463, 2542848, 2596863, 2542847, 1000, 0};
    for (long s : sizes) {
        std::vector<uint8_t> bytes(static_cast<size_t>(s), 0x55);
        EXPECT_EQ(Load(bytes, 1), -1) << s;
    }
    EXPECT_EQ(loadPiRawData(nullptr, const_cast<char*>("x")), -1);
}

TEST_F(RawLoading, SmallestValidFilesLoad) {
    const std::string meta = MetaBlock(">TIME:0000000001.ILS:000001 000002 000003 000004.TEMP:"
                                       "000072.EXPOSURE:00000500 Ticks.SERIAL:     7 EOT\n");
    std::vector<uint8_t> half = MakeCapture(true, 0, Flat500, meta);
    // Checks the test's own builder first; with no JPEG part the raw rows start at byte 0.
    ASSERT_EQ(static_cast<long>(half.size()), kHalfRaw + METADATASIZE);
    EXPECT_EQ(Load(half, 1), 1);
    EXPECT_EQ(theGeometry.width, 1640);
    // 1248 rows are stored and 1232 are used; at full size it is 2464 of 2480. The last 16 stored
    // rows stay out of the mosaic.
    EXPECT_EQ(theGeometry.height, 1232);
    EXPECT_EQ(std::memcmp(jmData, meta.data(), METADATASIZE), 0);
    std::vector<uint8_t> full = MakeCapture(false, 0, Flat500, meta);
    ASSERT_EQ(static_cast<long>(full.size()), kFullRaw + METADATASIZE);
    // The full-size load follows a half-size one on purpose: geometry and buffer contents must be
    // replaced, not kept.
    EXPECT_EQ(Load(full, 1), 0);
    EXPECT_EQ(theGeometry.width, 3280);
    EXPECT_EQ(theGeometry.height, 2464);
    const U16* m = GetWorkBuffer();
    // 500 less the black level of 80, with gain 1. First and last sample together show that the
    // whole mosaic was filled.
    EXPECT_EQ(m[0], 420);
    EXPECT_EQ(m[3280 * 2464 - 1], 420);
}

// Raw row r, column c: both recoverable from the value (kept above the black level).
uint16_t RowColCode(int r, int c) {
    // The values run from 81 to 81 + 29 x 31 + 30 = 1010: above the black level, so nothing is
    // clamped to 0, and within 10 bits, so nothing is cut by the packing.
    return static_cast<uint16_t>(81 + (r % 30) * 31 + (c % 31));
}

TEST_F(RawLoading, ReducedLoadsTakeRowPairsAndColumnPairs) {
    const std::vector<uint8_t> file = MakeCapture(true, 4096, RowColCode, MetaBlock(""));
    // alignPlanes 2 halves during the load, 3 and 7 quarter. What 7 asks for beyond that is left
    // to the collapse, whose factor CollapseFactorFor gives.
    const struct {
        S16 alignPlanes;
        int factor;
        std::array<int, 6> rawRows; // the first output rows come from these raw rows
    } cases[] = {
        {2, 2, {0, 1, 4, 5, 8, 9}},
        {3, 4, {0, 1, 8, 9, 16, 17}},
        {7, 4, {0, 1, 8, 9, 16, 17}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Load(file, c.alignPlanes), 1);
        const int w = 1640 / c.factor, h = 1232 / c.factor;
        ASSERT_EQ(theGeometry.width, w);
        ASSERT_EQ(theGeometry.height, h);
        const U16* m = GetWorkBuffer();
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(m[static_cast<size_t>(i) * w], RowColCode(c.rawRows[i], 0) - 80)
                << "alignPlanes " << c.alignPlanes << " output row " << i;
        // Every sample: row pair i/2 starts at raw row 2 * factor * (i / 2); likewise columns.
        int bad = 0;
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j) {
                // Rows are kept in pairs because the mosaic's colours repeat every two rows;
                // taking single rows would mix them. With factor 4, output row 5 comes from raw
                // row (5 / 2) x 8 + 1 = 17.
                const int r = (i / 2) * 2 * c.factor + i % 2;
                const int col = (j / 2) * 2 * c.factor + j % 2;
                // Wrong samples are counted rather than expected one by one, so a broken load
                // gives one message instead of thousands.
                bad += m[static_cast<size_t>(i) * w + j] != RowColCode(r, col) - 80;
            }
        EXPECT_EQ(bad, 0) << "alignPlanes " << c.alignPlanes;
    }
}

TEST(DecimateRow, KeepsOnePairInEveryFactorPairs) {
    std::vector<U16> row(32);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<U16>(i);
    U16* p = row.data();
    // The row is thinned in place, and the pointer moves on by the samples kept, 32 / 2 = 16, to
    // where the next output row begins.
    decimateRow(&p, 2, 32, 2);
    EXPECT_EQ(p, row.data() + 16);
    const U16 want2[16] = {0, 1, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 24, 25, 28, 29};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(row[static_cast<size_t>(i)], want2[i]) << i;
    // The first call overwrote the front of the row, so it is filled again.
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<U16>(i);
    p = row.data();
    decimateRow(&p, 6, 32, 4);
    EXPECT_EQ(p, row.data() + 8);
    // With factor 4 one pair stays out of every eight samples: the pairs starting at 0, 8, 16 and
    // 24.
    const U16 want4[8] = {0, 1, 8, 9, 16, 17, 24, 25};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(row[static_cast<size_t>(i)], want4[i]) << i;
}

TEST_F(RawLoading, FlatteningWithStrengthZeroOnlySubtractsTheBlackLevel) {
    // PlainBand changes the band data only. The table is built from it here, and forcing makes
    // sure that one left by an earlier test is not reused.
    InitFlatten(1640, 1232, TRUE);
    for (U16 r : {0, 300, 616, 1231})
        for (U16 c : {0, 1, 820, 1639})
            EXPECT_EQ(GetFlattenGain(c, r), 1.0f) << r << "," << c;
    const U16 in[] = {0, 1, 79, 80, 81, 100, 500, 1023};
    // Samples at or below 80 must end as 0. Without the clamp, 79 - 80 stored in 16 bits would
    // become 65535, a white pixel in a dark area.
    const U16 want[] = {0, 0, 0, 0, 1, 20, 420, 943};
    std::vector<U16> row(1640, 0);
    std::copy(std::begin(in), std::end(in), row.begin());
    flattenLens(row.data(), 1640, 7);
    for (size_t i = 0; i < std::size(in); ++i)
        EXPECT_EQ(row[i], want[i]) << "sample " << in[i];
}

TEST_F(RawLoading, GainGrowsFromTheOpticalCentreAndClipsAt2047) {
    // Strength 120 %, linear law: gain 1 at the centre, 2.2 at the corner.
    CameraBandData[0].rotateBy = 120.0f;
    CameraBandData[0].scaleBy = 1.0f;
    InitFlatten(1640, 1232, TRUE);
    EXPECT_EQ(GetFlattenGain(820, 616), 1.0f);
    // The corner lies one half diagonal from the centre, so VL = 1 and the gain is 1 x 1.2 + 1 =
    // 2.2.
    EXPECT_EQ(GetFlattenGain(0, 0), 2.2f);
    EXPECT_LT(GetFlattenGain(410, 616), GetFlattenGain(200, 616));
    std::vector<U16> row(1640, 0);
    row[0] = 1023; // (1023 - 80) x 2.2 = 2074.6
    row[1] = 500;
    row[820] = 1023;
    flattenLens(row.data(), 1640, 0);
    EXPECT_EQ(row[0], 2047);
    // The product is cut to a whole number, not rounded.
    EXPECT_EQ(row[1], static_cast<U16>(420.0f * GetFlattenGain(1, 0)));
    // Column 820 is the centre column, but row 0 is still 616 of about 1025.6 away: the gain is
    // about 1.72 and the result about 1623, below the clip.
    EXPECT_LT(row[820], 2047);

    // The offsets move the centre.
    CameraBandData[0].xOffset = 100;
    CameraBandData[0].yOffset = -16;
    InitFlatten(1640, 1232, TRUE);
    // The centre moves from column 820, row 616 to 820 + 100 = 920 and 616 - 16 = 600.
    EXPECT_EQ(GetFlattenGain(920, 600), 1.0f);
    EXPECT_GT(GetFlattenGain(820, 616), 1.0f);
    // Without forcing, a table of the same size stays.
    CameraBandData[0].rotateBy = 0.0f;
    // A rebuild with strength 0 would give gain 1 everywhere, so a gain above 1 after this call
    // proves that the old table is still in use.
    InitFlatten(1640, 1232, FALSE);
    EXPECT_GT(GetFlattenGain(820, 616), 1.0f);
}

// The table's law written out plainly: v = strength / 100 (single precision), centre moved by
// the offsets, VL = distance / half diagonal rounded to float, gain = VL^e x v + 1.
float PlainGain(const QVTBandData& b, int cols, int rows, int i, int j) {
    const double v = b.rotateBy / 100;
    // Rows and columns are halved as integers before the conversion, as the centre is in the two
    // lines below.
    const double diag = std::sqrt(double(cols / 2) * (cols / 2) + double(rows / 2) * (rows / 2));
    const long long dx = std::llabs((cols >> 1) + b.xOffset - j);
    const long long dy = std::llabs((rows >> 1) + b.yOffset - i);
    // VL must become a float before the power is taken. The test compares for exact equality, so
    // keeping it in double could change the last bit of a gain.
    const float vl = static_cast<float>(std::sqrt(double(dx * dx + dy * dy)) / diag);
    return static_cast<float>(std::pow(double(vl), double(b.scaleBy)) * v + 1.0);
}

TEST_F(RawLoading, TableFollowsItsLawWhereverTheCentreLies) {
    // A table of 40 x 30 has a half diagonal of exactly 25. The offsets 25, -40 put the centre at
    // column 45, row -25, outside the table; with 1000, 1000 VL at sample 0,0 is about 57.6, so
    // the law has to hold beyond VL = 1 without a limit.
    const int cols = 40, rows = 30;
    const struct {
        int x, y;
        float strength, exponent;
    } cases[] = {{0, 0, 35, 2.5f},    {3, -2, 20, 9},      {-19, 14, 50, 1},
                 {25, -40, 35, 2.5f}, {-90, 60, 10, 0.5f}, {1000, 1000, 35, 3}};
    for (const auto& c : cases) {
        CameraBandData[0].xOffset = c.x;
        CameraBandData[0].yOffset = c.y;
        CameraBandData[0].rotateBy = c.strength;
        CameraBandData[0].scaleBy = c.exponent;
        InitFlatten(cols, rows, TRUE);
        int bad = 0;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j)
                bad += GetFlattenGain(static_cast<U16>(j), static_cast<U16>(i)) !=
                       PlainGain(CameraBandData[0], cols, rows, i, j);
        EXPECT_EQ(bad, 0) << "offsets " << c.x << "," << c.y;
    }
}

TEST_F(RawLoading, ABrokenBandFileGivesZerosNotGarbage) {
    // Converting a NaN to an integer is undefined in C++, so the flattening has to catch it before
    // the cast; the agreed result is 0.
    CameraBandData[0].rotateBy = std::numeric_limits<float>::quiet_NaN();
    InitFlatten(16, 8, TRUE);
    U16 row[16];
    std::fill(std::begin(row), std::end(row), 700);
    flattenLens(row, 16, 3);
    for (U16 v : row)
        EXPECT_EQ(v, 0);
}

// ---------------------------------------------------------------------------

void FillMosaic(int w, int h, uint32_t seed) {
    U16* m = GetWorkBuffer();
    for (int i = 0; i < w * h; ++i) {
        // A fixed seed gives the same mosaic in every run. The sample is taken from bit 16
        // upwards, as the low bits of such a generator repeat quickly; the values are 0 to 2047,
        // the range that flattening can give.
        seed = seed * 1103515245u + 12345u;
        m[i] = static_cast<U16>((seed >> 16) % 2048);
    }
}

TEST_F(RawLoading, ASixBySixMosaicCollapsesToTwoByTwo) {
    // A whole cell is 4 x 4 samples and gives 2 x 2. In a 6 x 6 mosaic just one fits, so the
    // samples of 99 at the right and bottom must not enter an average.
    const U16 in[36] = {
        10, 20, 30, 40, 99, 99, //
        50, 60, 70, 80, 99, 99, //
        11, 21, 31, 41, 99, 99, //
        51, 61, 71, 81, 99, 99, //
        99, 99, 99, 99, 99, 99, //
        99, 99, 99, 99, 99, 99,
    };
    std::copy(std::begin(in), std::end(in), GetWorkBuffer());
    rgbGeometry g = {2, 6, 6, FALSE};
    collapseRawData(2, &g);
    EXPECT_EQ(g.width, 2);
    EXPECT_EQ(g.height, 2);
    const U16* m = GetWorkBuffer();
    // 82 >> 2 = 20: the remainder of the average is dropped.
    EXPECT_EQ(m[0], (10 + 30 + 11 + 31) >> 2);
    EXPECT_EQ(m[1], (20 + 40 + 21 + 41) >> 2);
    EXPECT_EQ(m[2], (50 + 70 + 51 + 71) >> 2);
    EXPECT_EQ(m[3], (60 + 80 + 61 + 81) >> 2);
}

// Out-of-place halving, the plain reading of the same-colour 2 x 2 average.
std::vector<U16> Halve(const std::vector<U16>& in, int& w, int& h) {
    // Width 37 holds 9 whole cells and gives 18 columns, height 23 holds 5 and gives 10 rows; what
    // is left over is dropped.
    const int ow = 2 * (w / 4), oh = 2 * (h / 4);
    std::vector<U16> out(static_cast<size_t>(ow * oh));
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            // Output column 3 starts at input column (3 / 2) x 4 + 1 = 5 and averages it with
            // column 7, two further on, where the same colour comes again.
            const int sy = (y / 2) * 4 + y % 2, sx = (x / 2) * 4 + x % 2;
            auto at = [&](int dy, int dx) {
                return in[static_cast<size_t>((sy + dy) * w + sx + dx)];
            };
            out[static_cast<size_t>(y * ow + x)] =
                static_cast<U16>((at(0, 0) + at(0, 2) + at(2, 0) + at(2, 2)) >> 2);
        }
    // The size changes only after the loops, because `at` refers to w as the row length of the
    // input.
    w = ow;
    h = oh;
    return out;
}

TEST_F(RawLoading, CollapseInPlaceMatchesAnOutOfPlaceHalving) {
    const struct {
        int w, h;
        U16 factor;
    } cases[] = {{410, 308, 4}, {820, 616, 2}, {37, 23, 2}, {64, 64, 8}};
    for (const auto& c : cases) {
        FillMosaic(c.w, c.h, 99);
        // The collapse overwrites its own input, so the reference copy has to be taken before it
        // runs.
        std::vector<U16> want(GetWorkBuffer(), GetWorkBuffer() + c.w * c.h);
        int w = c.w, h = c.h;
        // A larger factor is a chain of halvings, each with its own truncation and its own dropped
        // edge: 410 x 308 with factor 4 goes to 204 x 154 and then 102 x 76.
        for (U16 f = c.factor; f >= 2; f /= 2)
            want = Halve(want, w, h);
        rgbGeometry g = {c.factor, static_cast<U16>(c.w), static_cast<U16>(c.h), FALSE};
        collapseRawData(c.factor, &g);
        ASSERT_EQ(g.width, w);
        ASSERT_EQ(g.height, h);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), GetWorkBuffer()))
            << c.w << "x" << c.h << " factor " << c.factor;
    }
}

TEST_F(RawLoading, CollapseStopsAtTheLastWholeCell) {
    // In the 820 x 616 rows the load has already reduced by 4, so alignPlanes 4 leaves factor 2
    // and 5 leaves 4. The height then goes 616, 308, 154, 76, 38, 18, 8, 4, 2: eight halvings, so
    // the factor stops at 256 however large alignPlanes is. A mosaic 3 wide holds no whole cell
    // and keeps factor 1.
    const struct {
        S16 alignPlanes;
        U16 w, h;
        U16 wantFactor, wantW, wantH;
    } cases[] = {
        {1, 3280, 2464, 1, 3280, 2464}, {3, 820, 616, 1, 820, 616}, {4, 820, 616, 2, 410, 308},
        {5, 820, 616, 4, 204, 154},     {11, 820, 616, 256, 2, 2},  {12, 820, 616, 256, 2, 2},
        {19, 820, 616, 256, 2, 2},      {400, 410, 308, 128, 2, 2}, {4, 3, 8, 1, 3, 8},
    };
    for (const auto& c : cases) {
        rgbGeometry g = {1, c.w, c.h, FALSE};
        const U16 f = CollapseFactorFor(c.alignPlanes, &g);
        EXPECT_EQ(f, c.wantFactor) << "alignPlanes " << c.alignPlanes;
        FillMosaic(c.w, c.h, 5);
        // Factor 1 means that nothing is left to reduce.
        if (f > 1) collapseRawData(f, &g);
        EXPECT_EQ(g.width, c.wantW) << "alignPlanes " << c.alignPlanes;
        EXPECT_EQ(g.height, c.wantH) << "alignPlanes " << c.alignPlanes;
    }
    // A factor of 0 (beyond 16 bits) collapses as far as a whole cell allows.
    rgbGeometry g = {0, 820, 616, FALSE};
    collapseRawData(0, &g);
    EXPECT_EQ(g.width, 2);
    EXPECT_EQ(g.height, 2);
}

// ---------------------------------------------------------------------------

std::vector<uint8_t> SimCaptureWithMeta(bool half, unsigned seed, const std::string& meta) {
    SimCaptureOptions opt;
    opt.halfSize = half;
    opt.seed = seed;
    opt.exposureUs = 5000;
    std::vector<uint8_t> f = MakeSimCapture(opt);
    // The simulator's bytes end with the raw rows; the metadata goes behind them, where the loader
    // expects it.
    f.insert(f.end(), meta.begin(), meta.end());
    return f;
}

TEST_F(RawLoading, SimulatedCapturesRoundTripThroughTheUnpacker) {
    for (bool half : {false, true}) {
        const std::string meta = MetaBlock("GPS text>TIME:0000000009.ILS:000010 000020 000030 "
                                           "000040.TEMP:000072.EXPOSURE:00005000 Ticks EOT\n");
        const std::vector<uint8_t> file = SimCaptureWithMeta(half, 11, meta);
        ASSERT_EQ(Load(file, 1), half ? 1 : 0);
        const int w = half ? 1640 : 3280, h = half ? 1232 : 2464;
        ASSERT_EQ(theGeometry.width, w);
        ASSERT_EQ(theGeometry.height, h);
        EXPECT_EQ(std::memcmp(jmData, meta.data(), METADATASIZE), 0);
        const U16* m = GetWorkBuffer();
        long bad = 0, above = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int v = SimScenePixel(x, y, half, 11);
                // The fixture's gain is 1, so the black level is the sole difference between scene
                // and mosaic.
                const int want = v > 80 ? v - 80 : 0;
                above += v > 80;
                // Each mismatch is counted, but just the first four are printed.
                if (m[static_cast<size_t>(y) * w + x] != want && ++bad < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << m[y * w + x] << " want "
                                  << want;
            }
        EXPECT_EQ(bad, 0) << (half ? "half" : "full");
        // Dark pixels are 0 on both sides whatever was read, so the comparison means something
        // only if more than half of the scene lies above the black level.
        EXPECT_GT(above, static_cast<long>(w) * h / 2) << "scene too dark to judge";
    }
}

TEST_F(RawLoading, RamDiskCaptureLeavesItsJpegAndMetadataOnTheDataDisk) {
    const std::string meta = MetaBlock(">TIME:0000000009.ILS:000010 000020 000030 000040.TEMP:"
                                       "000072.EXPOSURE:00005000 Ticks EOT\n");
    const std::vector<uint8_t> file = SimCaptureWithMeta(true, 2, meta);
    doDelete = TRUE;
    // A card that fills during the copy: no cut-off copy is left, and the load says so at once.
    TestWrite("/sim/config", "fail_write=" RAWFILES "/* ENOSPC 4096\n");
    ASSERT_EQ(Load(file, 1, "QVR00042.JPG"), LOAD_COPY_FAILED);
    TestRemove("/sim/config");
    EXPECT_FALSE(RamDiskCopyWritten());
    // Neither name may exist after the failed copy: the hidden part file has to be removed, and
    // the final name must not have been given.
    EXPECT_FALSE(TestExists(RAWFILES "/.QVR00042.JPG.part"));
    EXPECT_FALSE(TestExists(RAWFILES "/QVR00042.JPG"));

    // The copy waits beside the capture's name until the processing gives it its name.
    ASSERT_EQ(Load(file, 1, "QVR00042.JPG"), 1);
    EXPECT_TRUE(RamDiskCopyWritten());
    EXPECT_FALSE(TestExists(RAWFILES "/QVR00042.JPG"));
    const std::string copyPath = TestRoot() + RAWFILES + "/.QVR00042.JPG.part";
    std::ifstream in(copyPath, std::ios::binary);
    ASSERT_TRUE(in) << copyPath;
    const std::vector<uint8_t> copy((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // What remains of the capture without raw rows and metadata is the JPEG part. The copy joins
    // it directly to the metadata and leaves the raw rows out.
    const size_t jpegPart = file.size() - static_cast<size_t>(kHalfRaw) - METADATASIZE;
    ASSERT_EQ(copy.size(), jpegPart + METADATASIZE);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + static_cast<long>(jpegPart), copy.begin()));
    EXPECT_EQ(std::memcmp(copy.data() + jpegPart, meta.data(), METADATASIZE), 0);
    // The load went on from the raw rows: the mosaic is the scene.
    const int v = SimScenePixel(5, 7, true, 2);
    // Row 7, column 5 of a mosaic 1640 wide; the seed 2 has to be the one the capture was made
    // with.
    EXPECT_EQ(GetWorkBuffer()[7 * 1640 + 5], v > 80 ? v - 80 : 0);

    // A name that would leave the image folder writes nothing.
    ASSERT_EQ(Load(file, 1, "../escape.JPG"), LOAD_COPY_FAILED);
    EXPECT_FALSE(TestExists(std::string(QVTDISK) + "/escape.JPG"));
    // SetUp clears the flag as well, so an ASSERT that leaves this test early does not switch the
    // copy on for the next one.
    doDelete = FALSE;
}

TEST_F(RawLoading, ReloadOfTheTableDuringLoadsNeverMixesSizes) {
    // The control-file reload rebuilds the table (another size here) while captures load.
    CameraBandData[0].rotateBy = 30.0f;
    CameraBandData[0].scaleBy = 2.0f;
    InitFlatten(1640, 1232, TRUE);
    const std::vector<uint8_t> file = SimCaptureWithMeta(true, 4, MetaBlock(""));
    ASSERT_EQ(Load(file, 1), 1);
    // The buffer is overwritten by each load, so the expected mosaic is kept as a copy.
    const std::vector<U16> want(GetWorkBuffer(), GetWorkBuffer() + 1640 * 1232);
    std::thread reload([] {
        // The widths 64 to 74 never match the capture's 1640. A load that used such a table would
        // get wrong gains, so it must bring its own size back and keep it until its rows are done.
        for (int i = 0; i < 6; ++i)
            InitFlatten(static_cast<U16>(64 + 2 * i), 48, TRUE);
    });
    int same = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Load(file, 1), 1);
        same += std::equal(want.begin(), want.end(), GetWorkBuffer());
    }
    reload.join();
    // Compared after the join, so a failure cannot leave the reload thread running behind the
    // test.
    EXPECT_EQ(same, 3);
}

} // namespace
