// Tests of colour processing: gamma table, demosaic steps, colour transform, chroma filter,
// plane conversion with its highlight rules, reflectance factors, and the golden output hashes.
#include "imager.h"
#include "qvtprocs.h"
#include "simcapture.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Slot s of pixel (r, c) in a working block of width w.
S16& At(std::vector<S16>& b, int w, int r, int c, int s) {
    return b[static_cast<size_t>(3 * (r * w + c) + s)];
}

std::vector<S16> Block(int w, int h) {
    return std::vector<S16>(static_cast<size_t>(3 * (w + 8) * (h + 8)), 0);
}

// Restores the shared tables and settings a test changes.
class Colour : public ::testing::Test {
  protected:
    void SetUp() override {
        SetProcYields(FALSE);
        std::copy(std::begin(TheCPF), std::end(TheCPF), savedCpf.begin());
        savedPattern = QVTImagerGetInfo()->colorPattern;
        QVTCamGetSettings()->m_reflectanceCalc = 0;
        std::memset(jmData, 0, sizeof jmData);
    }
    void TearDown() override {
        std::copy(savedCpf.begin(), savedCpf.end(), std::begin(TheCPF));
        QVTImagerGetInfo()->colorPattern = savedPattern;
        QVTCamGetSettings()->m_reflectanceCalc = 0;
    }
    std::array<int, NUM_CPF> savedCpf;
    filterPattern savedPattern;
};

void IdentityMatrix(int* cpf) {
    std::fill(cpf, cpf + NUM_CPF, 0);
    cpf[0] = cpf[4] = cpf[8] = 100;
    cpf[10] = cpf[11] = cpf[12] = 100;
}

// ---------------------------------------------------------------------------

TEST(Gamma, TableEndsAndKnownValues) {
    const U16* g = GetGammaTable();
    // Worked out with the exponent 1 / 1.1299999952316284 in double precision.
    const struct {
        int i;
        U16 want;
    } cases[] = {{0, 0},         {1, 3},         {4000, 4704},   {8192, 8872},  {16000, 16044},
                 {16383, 16383}, {16384, 16383}, {40000, 16383}, {65535, 16383}};
    for (const auto& c : cases)
        EXPECT_EQ(g[c.i], c.want) << c.i;
    EXPECT_TRUE(std::is_sorted(g, g + GAMMA_ENTRIES));
}

TEST_F(Colour, UniformMosaicWithIdentityMatrixGivesNeutralChroma) {
    IdentityMatrix(TheCPF);
    const int w = 12, h = 9;
    std::vector<U16> mosaic(static_cast<size_t>(w * h), 500);
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (filterPattern p : {RG_BAYER, GB_BAYER, GR_BAYER, BG_BAYER}) {
        const U16 colOrder = p == RG_BAYER || p == GB_BAYER,
                  rOrder = p == RG_BAYER || p == GR_BAYER;
        std::vector<S16> b = Block(w, h);
        loadSamples(b.data(), mosaic.data(), w, h, colOrder, rOrder);
        vertFilterInterpolate(b.data(), w, h, colOrder, rOrder);
        stitchEdges(b.data(), w, h);
        colorXForm(b.data(), w, h, identity);
        chromaFilter(b.data(), w, h);
        QVTImagerGetInfo()->colorPattern = p;
        std::vector<U16> red(w * h), green(w * h), blue(w * h);
        void *r = red.data(), *g = green.data(), *bl = blue.data();
        rgbGeometry geo = {1, w, h, FALSE};
        ASSERT_TRUE(GetRGBPlanes(&r, &g, &bl, mosaic.data(), TheCPF, &geo));
        int bad = 0;
        for (int i = 0; i < w * h; ++i) {
            // The + 8192.0 inside the shift adds 32 to both colour differences.
            bad +=
                b[3 * i] != GetGammaTable()[4000] || b[3 * i + 1] != 8224 || b[3 * i + 2] != 8224;
            // C = 4704 - 1024, D = E = 32.
            bad += red[i] != 34683 || green[i] != 33966 || blue[i] != 34790;
        }
        EXPECT_EQ(bad, 0) << "pattern " << p;
    }
}

TEST_F(Colour, RowPipelineMatchesTheStepsRunOverTheWholePicture) {
    // The conversion runs the steps row by row in a sliding window; the same steps one after the
    // other over a whole block must give the same planes, for every size and Bayer order.
    const struct {
        int w, h;
    } sizes[] = {{2, 2},   {3, 3},   {6, 4},   {5, 5},    {8, 6},   {7, 9},
                 {16, 63}, {16, 64}, {17, 65}, {12, 130}, {40, 200}};
    uint32_t seed = 7;
    for (const auto& sz : sizes)
        for (filterPattern p : {RG_BAYER, GB_BAYER, GR_BAYER, BG_BAYER}) {
            const size_t n = static_cast<size_t>(sz.w * sz.h);
            std::vector<U16> mosaic(n);
            for (U16& v : mosaic) {
                seed = seed * 1103515245u + 12345u;
                v = static_cast<U16>((seed >> 16) % 2048);
            }
            const U16 colOrder = p == RG_BAYER || p == GB_BAYER;
            const U16 rOrder = p == RG_BAYER || p == GR_BAYER;
            float k[9];
            for (int i = 0; i < 9; ++i)
                k[i] = static_cast<float>(TheCPF[i]) * static_cast<float>(TheCPF[10 + i / 3]) /
                       10000.0f;
            std::vector<S16> b = Block(sz.w, sz.h);
            const U16 w = static_cast<U16>(sz.w), h = static_cast<U16>(sz.h);
            loadSamples(b.data(), mosaic.data(), w, h, colOrder, rOrder);
            vertFilterInterpolate(b.data(), w, h, colOrder, rOrder);
            stitchEdges(b.data(), w, h);
            colorXForm(b.data(), w, h, k);
            chromaFilter(b.data(), w, h);
            std::vector<U16> wantR(n), wantG(n), wantB(n);
            const float ones[3] = {1, 1, 1};
            convertYUVDib(b.data(), w, h, wantR.data(), wantG.data(), wantB.data(), FALSE, ones);

            QVTImagerGetInfo()->colorPattern = p;
            std::vector<U16> red(n), green(n), blue(n);
            void *r = red.data(), *g = green.data(), *bl = blue.data();
            rgbGeometry geo = {1, w, h, FALSE};
            ASSERT_TRUE(GetRGBPlanes(&r, &g, &bl, mosaic.data(), TheCPF, &geo));
            EXPECT_TRUE(red == wantR && green == wantG && blue == wantB)
                << sz.w << " x " << sz.h << " pattern " << p;
        }
}

TEST_F(Colour, DemosaicCompletesRowsAndRefinesGreen) {
    // BGGR: even rows blue/green, odd rows green/red. Values worked by hand below.
    const int w = 6, h = 4;
    const U16 mosaic[h][w] = {
        {100, 200, 300, 400, 500, 600},
        {210, 50, 230, 60, 400, 70},
        {120, 220, 320, 420, 520, 620},
        {240, 80, 260, 90, 280, 95},
    };
    std::vector<S16> b = Block(w, h);
    loadSamples(b.data(), &mosaic[0][0], w, h, 0, 0);
    vertFilterInterpolate(b.data(), w, h, 0, 0);
    const struct {
        int r, c;
        S16 s0, s1, s2;
    } want[] = {
        // Row 1 lacks blue: the average of rows 0 and 2. Green at column 1 keeps its horizontal
        // value (both differences 160, not strictly greater); at column 3 the row varies by 1360
        // against 160 and takes the vertical average.
        {1, 1, 1680, 1760, 400},
        {1, 2, 2480, 1840, 440},
        {1, 3, 3280, 3280, 480},
        // Row 2 lacks red: the average of rows 1 and 3; green at column 2 varies by 1600 across
        // the row against 240 down the column.
        {2, 1, 1760, 1760, 520},
        {2, 2, 2560, 1960, 560},
        {2, 3, 3360, 3360, 600},
    };
    for (const auto& x : want) {
        EXPECT_EQ(At(b, w, x.r, x.c, 0), x.s0) << x.r << "," << x.c;
        EXPECT_EQ(At(b, w, x.r, x.c, 1), x.s1) << x.r << "," << x.c;
        EXPECT_EQ(At(b, w, x.r, x.c, 2), x.s2) << x.r << "," << x.c;
    }

    stitchEdges(b.data(), w, h);
    for (int s = 0; s < 3; ++s) {
        for (int c = 1; c < w - 1; ++c) {
            EXPECT_EQ(At(b, w, 0, c, s), At(b, w, 1, c, s));
            EXPECT_EQ(At(b, w, 3, c, s), At(b, w, 2, c, s));
        }
        for (int r = 0; r < h; ++r) {
            EXPECT_EQ(At(b, w, r, 0, s), At(b, w, r, 1, s));
            EXPECT_EQ(At(b, w, r, w - 1, s), At(b, w, r, w - 2, s));
        }
    }
}

TEST_F(Colour, TransformKeepsNegativeChromaExactly) {
    // A strongly red-site pixel: V falls below zero and stays there as a signed word.
    const float k[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<S16> b = Block(1, 1);
    b[0] = 0;     // blue site
    b[1] = 0;     // green
    b[2] = 16376; // red site
    colorXForm(b.data(), 1, 1, k);
    EXPECT_EQ(b[0], 0);
    // U = (trunc(-38 x 16376 + 8192) >> 8) + 8192 = (-614096 >> 8) + 8192 = -2399 + 8192
    EXPECT_EQ(b[1], 5793);
    // V = (trunc(112 x 16376 + 8192) >> 8) + 8192 = 7196 + 8192
    EXPECT_EQ(b[2], 15388);
    b[0] = 16376, b[1] = 0, b[2] = 0;
    const float m[9] = {0, 0, 3, 0, 0, -3, 0, 0, -3};
    colorXForm(b.data(), 1, 1, m);
    // R' = 49128, G' = B' = -49128: V = (trunc(224 x 49128 + 8192) >> 8) + 8192 = 43019 + 8192,
    // beyond 16 bits: it saturates instead of wrapping.
    EXPECT_EQ(b[2], 32767);
    EXPECT_LT(b[1], 0);
}

// Y, U, V of one pixel and the planes convertYUVDib makes of it.
struct PlaneCase {
    const char* what;
    S16 y, u, v;
    U16 red, green, blue;
};

TEST_F(Colour, PlaneConversionAndHighlightRules) {
    const PlaneCase cases[] = {
        {"neutral", 4704, 8224, 8224, 34683, 33966, 34790},
        // C = 7000, D = 0, E = 10: red 65319, blue 65191 > 53760: green takes blue.
        {"green follows blue", 8024, 8192, 8202, 65319, 65191, 65191},
        // C = 4000, D = 0, E = 2200: red 65372, blue 37254, computed green 22954 < 25600.
        {"green lifted", 5024, 8192, 10392, 65372, 65280, 37254},
        // C = 3011, D = 293, E = 2914: blue exactly 32768 is not above it: no lift.
        {"no lift at 32768", 4035, 8485, 11106, 65288, 8187, 32768},
        // Negative U (a signed word): blue below 0 gives 0 and the normal green.
        {"negative U", 8024, -500, 8192, 65191, 65535, 0},
        {"black", 0, 8192, 8192, 0, 0, 0},
    };
    for (const PlaneCase& c : cases) {
        const S16 block[3] = {c.y, c.u, c.v};
        U16 r = 1, g = 1, b = 1;
        const float ones[3] = {1, 1, 1};
        convertYUVDib(block, 1, 1, &r, &g, &b, FALSE, ones);
        EXPECT_EQ(r, c.red) << c.what;
        EXPECT_EQ(g, c.green) << c.what;
        EXPECT_EQ(b, c.blue) << c.what;
    }
}

TEST_F(Colour, ReflectanceFactorsScaleTruncateAndLimit) {
    const S16 block[3] = {4704, 8224, 8224}; // 34683, 33966, 34790 unscaled
    const float scales[3] = {3.0f, 0.25f, 1.5f};
    U16 r, g, b;
    convertYUVDib(block, 1, 1, &r, &g, &b, TRUE, scales);
    EXPECT_EQ(r, 65535);
    EXPECT_EQ(g, 8491); // 33966 x 0.25 = 8491.5
    EXPECT_EQ(b, 52185);
}

// ---------------------------------------------------------------------------

std::string Record(const char* text) {
    std::string m(METADATASIZE, '\0');
    std::memcpy(&m[0], text, std::strlen(text));
    return m;
}

const char* const kRecord = "$GPGGA,1,2,3*00\n>TIME:1700000000.ILS:000200 000400 000040 000010."
                            "TEMP:000072.EXPOSURE:00000500 Ticks.SERIAL:    12 EOT\n";

TEST(IlsValues, ParsesTheRecordAfterTheFirstMarker) {
    const std::string m = Record(kRecord);
    IlsReadings r;
    ASSERT_TRUE(getIlsValues(m.data(), &r));
    EXPECT_EQ(r.time, 1700000000u);
    EXPECT_EQ(r.nir, 200);
    EXPECT_EQ(r.red, 400);
    EXPECT_EQ(r.green, 40);
    EXPECT_EQ(r.blue, 10);
    EXPECT_EQ(r.temp, 72);
    EXPECT_EQ(r.exposure, 500u);

    const char* broken[] = {
        "",
        "no marker at all",
        ">TIME:1700000000.ILS:000200 000400",
        ">TIME:1700000000.ILS:000200 000400 000040 000010.TEMP:000072.EXPOSURE:",
        ">TIME:99999999999.ILS:1 2 3 4.TEMP:1.EXPOSURE:5",
    };
    for (const char* text : broken)
        EXPECT_FALSE(getIlsValues(Record(text).data(), &r)) << text;
    // A block without a NUL anywhere is read within its 1024 bytes.
    std::string full(METADATASIZE, '7');
    full[1000] = '>';
    EXPECT_FALSE(getIlsValues(full.data(), &r));
}

struct ScaleCase {
    const char* what;
    int mode;
    const char* record;
    std::array<int, 6> cal; // TheCPF 17..22: NIR, RED, GREEN readings, then their exposures
    std::array<float, 3> want;
};

TEST(IlsValues, ReflectanceModesAndTheirUndefinedCases) {
    const char* const zeroExp = ">TIME:1.ILS:000200 000400 000040 000010.TEMP:000072."
                                "EXPOSURE:00000000 Ticks EOT\n";
    const char* const zeroNir = ">TIME:1.ILS:000000 000400 000040 000010.TEMP:000072."
                                "EXPOSURE:00000500 Ticks EOT\n";
    const ScaleCase cases[] = {
        // (cal exposure / exposure) x (cal reading / reading)
        {"mode 1", 1, kRecord, {300, 100, 10, 1000, 500, 2000}, {3.0f, 0.25f, 1.0f}},
        {"mode 1, calibration exposures 0", 1, kRecord, {300, 100, 10, 0, 0, 0}, {1, 1, 1}},
        {"mode 1, exposure 0", 1, zeroExp, {300, 100, 10, 1000, 500, 2000}, {1, 1, 1}},
        {"mode 1, NIR reading 0", 1, zeroNir, {300, 100, 10, 1000, 500, 2000}, {1, 0.25f, 1}},
        {"mode 1, no record", 1, "GPS only\n", {300, 100, 10, 1000, 500, 2000}, {1, 1, 1}},
        // (RED / NIR) / (cal RED / cal NIR) and (RED / GREEN) / (cal RED / cal GREEN)
        {"mode 2", 2, kRecord, {100, 400, 50, 0, 0, 0}, {0.5f, 1, 1.25f}},
        {"mode 2, built-in zero calibration", 2, kRecord, {0, 0, 0, 0, 0, 0}, {1, 1, 1}},
        {"mode 2, NIR reading 0", 2, zeroNir, {100, 400, 50, 0, 0, 0}, {1, 1, 1.25f}},
        {"mode 0", 0, kRecord, {300, 100, 10, 1000, 500, 2000}, {1, 1, 1}},
        {"mode 3", 3, kRecord, {300, 100, 10, 1000, 500, 2000}, {1, 1, 1}},
    };
    for (const ScaleCase& c : cases) {
        int cpf[NUM_CPF] = {};
        std::copy(c.cal.begin(), c.cal.end(), cpf + 17);
        float s[3] = {-1, -1, -1};
        computeIlsScales(c.mode, Record(c.record).data(), cpf, s);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(s[i], c.want[static_cast<size_t>(i)]) << c.what << " factor " << i;
    }
}

// ---------------------------------------------------------------------------

// A Y U V block of width w: Y 5000, U and V neutral except one spike at (2, 1).
std::vector<S16> SpikeBlock(int w, int h) {
    std::vector<S16> b = Block(w, h);
    for (int i = 0; i < w * h; ++i) {
        b[static_cast<size_t>(3 * i)] = 5000;
        b[static_cast<size_t>(3 * i + 1)] = 8192;
        b[static_cast<size_t>(3 * i + 2)] = 8192;
    }
    At(b, w, 2, 1, 1) = 8192 + 1100;
    At(b, w, 2, 1, 2) = 8192 - 1100;
    return b;
}

TEST(ChromaFilter, FourRowsAreLeftAlone) {
    std::vector<S16> b = SpikeBlock(4, 4);
    const std::vector<S16> before = b;
    chromaFilter(b.data(), 4, 4);
    EXPECT_EQ(b, before);
}

TEST(ChromaFilter, FiveRowsFilterRowTwoOnly) {
    std::vector<S16> b = SpikeBlock(4, 5);
    const std::vector<S16> before = b;
    chromaFilter(b.data(), 4, 5);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(At(b, 4, r, c, 0), 5000);
            // The spike lies within two samples (memory order) of every pixel of row 2.
            EXPECT_EQ(At(b, 4, r, c, 1),
                      r == 2 ? 8292 : At(const_cast<std::vector<S16>&>(before), 4, r, c, 1));
            EXPECT_EQ(At(b, 4, r, c, 2),
                      r == 2 ? 8092 : At(const_cast<std::vector<S16>&>(before), 4, r, c, 2));
        }
}

TEST(ChromaFilter, RowsRunTopToBottomOnTheSmoothedRowAbove) {
    std::vector<S16> b = SpikeBlock(4, 6);
    chromaFilter(b.data(), 4, 6);
    // Row 3 sees the smoothed row 2 (+100 everywhere), wrapping into rows 2 and 4 in memory
    // order at its ends: 4, 4, 3 and 2 smoothed neighbours; division truncates toward zero.
    const S16 wantU[4] = {8192 + 36, 8192 + 36, 8192 + 27, 8192 + 18};
    const S16 wantV[4] = {8192 - 36, 8192 - 36, 8192 - 27, 8192 - 18};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(At(b, 4, 2, c, 1), 8292);
        EXPECT_EQ(At(b, 4, 3, c, 1), wantU[c]) << c;
        EXPECT_EQ(At(b, 4, 3, c, 2), wantV[c]) << c;
        for (int r : {0, 1, 4, 5})
            EXPECT_EQ(At(b, 4, r, c, 1), 8192) << r << "," << c;
    }
}

TEST_F(Colour, FailuresReturnNothing) {
    std::vector<U16> mosaic(64, 300), plane(64);
    void* p = plane.data();
    rgbGeometry g = {1, 8, 8, FALSE};
    EXPECT_FALSE(GetRGBPlanes(&p, &p, &p, nullptr, TheCPF, &g));
    QVTImagerGetInfo()->colorPattern = MONOCHROME;
    EXPECT_FALSE(GetRGBPlanes(&p, &p, &p, mosaic.data(), TheCPF, &g));
    QVTImagerGetInfo()->colorPattern = BG_BAYER_HG;
    EXPECT_FALSE(GetRGBPlanes(&p, &p, &p, mosaic.data(), TheCPF, &g));
    QVTImagerGetInfo()->colorPattern = BG_BAYER;
    rgbGeometry thin = {1, 8, 1, FALSE};
    EXPECT_FALSE(GetRGBPlanes(&p, &p, &p, mosaic.data(), TheCPF, &thin));
    rgbGeometry two = {1, 2, 2, FALSE};
    EXPECT_TRUE(GetRGBPlanes(&p, &p, &p, mosaic.data(), TheCPF, &two));
}

// ---------------------------------------------------------------------------
// Golden output: the planes of small simulated captures, hashed. The values were recorded once
// from the straightforward implementation; any change of one output bit shows here.

uint64_t Fnv(uint64_t h, const U16* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 2; ++k) {
            h ^= static_cast<uint8_t>(p[i] >> (8 * k));
            h *= 1099511628211ull;
        }
    return h;
}

struct GoldenCase {
    const char* what;
    S16 alignPlanes;
    filterPattern pattern;
    BOOL reflectance;
    U16 width, height;
    uint64_t hash;
};

TEST_F(Colour, GoldenHashesOfSimulatedCaptures) {
    SimCaptureOptions opt;
    opt.halfSize = true;
    opt.seed = 3;
    opt.exposureUs = 5000;
    std::vector<uint8_t> file = MakeSimCapture(opt);
    const std::string meta = Record(">TIME:1700000000.ILS:000380 000520 000430 000300.TEMP:"
                                    "000072.EXPOSURE:00000640 Ticks.SERIAL:     1 EOT\n");
    file.insert(file.end(), meta.begin(), meta.end());
    const int cal[6] = {400, 500, 450, 600, 620, 640};
    std::copy(cal, cal + 6, TheCPF + 17);
    const QVTBandData savedBand = CameraBandData[0];
    CameraBandData[0].xOffset = 40;
    CameraBandData[0].yOffset = -30;
    CameraBandData[0].rotateBy = 35.0f;
    CameraBandData[0].scaleBy = 2.5f;
    InitFlatten(1640, 1232, TRUE);
    ASSERT_NE(AllocWorkBuffer(), nullptr);

    const GoldenCase cases[] = {
        {"full resolution, mode 1", 1, BG_BAYER, 1, 1640, 1232, 0x7f232a17a4de0f6b},
        {"factor 4 at load, mode 2", 3, BG_BAYER, 2, 410, 308, 0x34167c8d0a6ee397},
        {"collapsed, RG", 5, RG_BAYER, 0, 102, 76, 0xd8ca9b898c781884},
        {"collapsed, GB", 5, GB_BAYER, 0, 102, 76, 0x8818815dba0b8054},
        {"collapsed, GR", 5, GR_BAYER, 0, 102, 76, 0xc4906e1b3baaabb7},
        {"collapsed, BG", 5, BG_BAYER, 1, 102, 76, 0xdb8006c945d66eda},
    };
    for (const GoldenCase& c : cases) {
        QVTCamGetSettings()->m_alignPlanes = c.alignPlanes;
        QVTCamGetSettings()->m_reflectanceCalc = c.reflectance;
        QVTImagerGetInfo()->colorPattern = c.pattern;
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(file.data(), 1, file.size(), f), file.size());
        ASSERT_EQ(loadPiRawData(f, const_cast<char*>("QVR00001.JPG")), 1);
        fclose(f);
        const U16 factor = CollapseFactorFor(c.alignPlanes, &theGeometry);
        theGeometry.scaleFactor = factor;
        if (factor > 1) collapseRawData(factor, &theGeometry);
        ASSERT_EQ(theGeometry.width, c.width) << c.what;
        ASSERT_EQ(theGeometry.height, c.height) << c.what;
        const size_t n = static_cast<size_t>(c.width) * c.height;
        std::vector<U16> red(n), green(n), blue(n);
        void *r = red.data(), *g = green.data(), *b = blue.data();
        uint64_t h = Fnv(1469598103934665603ull, GetWorkBuffer(), n);
        ASSERT_TRUE(GetRGBPlanes(&r, &g, &b, GetWorkBuffer(), TheCPF, &theGeometry)) << c.what;
        h = Fnv(Fnv(Fnv(h, red.data(), n), green.data(), n), blue.data(), n);
        EXPECT_EQ(h, c.hash) << c.what << ": 0x" << std::hex << h;
    }
    CameraBandData[0] = savedBand;
}

} // namespace
