// Vegetation indices, colour maps, the index message and the structure of the extraction files.
#include "extraction_fixture.h"

#include "imager.h"
#include "indexref.h"
#include "qvtindexproc.h"
#include "qvtprocs.h"
#include "simcapture.h"
#include "zelplatform.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using fixture::Entry;
using fixture::Ifd;
using fixture::Le16;
using fixture::Le32;

// These cases share one process, unlike the inertial unit's, and so share the settings, receiver,
// unit and recipe records. SetUp resets them before a case; TearDown puts back the recipes and the
// inertial state, so that a case which returns early on a failed ASSERT leaves nothing of these
// behind.
class IndexTest : public ::testing::Test {
  protected:
    void SetUp() override { fixture::ResetWorld(); }
    void TearDown() override {
        fixture::SetRecipes({{"NDVI", nullptr}});
        *GetIMU() = IMUState();
    }
};

// ---------------------------------------------------------------- pixel arithmetic

struct PixelCase {
    IXT kind;
    U16 ir, vr;
    U8 want;
};

TEST_F(IndexTest, EightBitIndexTable) {
    // The byte is the high half of a 16-bit value v: NDVI gives (1 + NDVI) x 32767.5 and IPVI
    // gives IPVI x 65535, so 52427 >> 8 = 204. The limits 64 for near-infrared and 16 for red are
    // themselves valid, as the last row shows.
    const PixelCase cases[] = {
        {COLORNDVI, 2000, 500, 204},  // NDVI 0.6: v = 52427
        {MONONDVI, 1000, 1000, 127},  // NDVI 0: v = 32767
        {COLORIPVI, 1000, 1000, 127}, // IPVI 0.5: v = 32767
        {MONOIPVI, 2000, 500, 204},   // IPVI 0.8: v = 52428
        {COLORSAVI, 2000, 500, 204},  // L = 0: SAVI is NDVI
        {COLORNDVI, 60000, 16, 255},  {COLORNDVI, 64, 60000, 0},
        {MONOSAVI, 63, 500, 128},                                 // near-infrared below 64: invalid
        {COLORNDVI, 63, 500, 128},    {COLORIPVI, 2000, 15, 128}, // red below 16: invalid
        {MONONDVI, 64, 16, 204},                                  // the least valid pixel
    };
    for (const PixelCase& c : cases) {
        U16 ir = c.ir, vr = c.vr;
        // 0xEE is none of the expected bytes, so a pixel that was not written cannot pass.
        U8 out = 0xEE;
        ASSERT_TRUE(genIndex(c.kind, &ir, &vr, nullptr, nullptr, &out, 1, 1, 2, nullptr));
        EXPECT_EQ(out, c.want) << indexStrings[c.kind] << " " << c.ir << "/" << c.vr;
    }
    const SaviParams p0 = GetSaviParams(0);
    EXPECT_EQ(IndexValue(COLORNDVI, 2000, 500, p0), 52427.0);
    // The fraction is cut, not rounded: 32767.5 becomes 32767 and then byte 127. Rounding up would
    // give 32768 and byte 128, the mark of an invalid pixel.
    EXPECT_EQ(IndexValue(COLORNDVI, 1000, 1000, p0), 32767.0);
    EXPECT_EQ(IndexValue(COLORIPVI, 1000, 1000, p0), 32767.0);
}

// The pages of NDVI and IPVI are worked out in single precision where that gives the same byte:
// every red value against near-infrared values across the range (all of them with
// ZEL_INDEX_SWEEP_ALL=1, a run of minutes) must give the byte of the double-precision formula.
TEST_F(IndexTest, PagesAgreeWithTheFormulaForEveryRedValue) {
    // Being set is what counts, so ZEL_INDEX_SWEEP_ALL=0 also starts the full sweep.
    const bool all = std::getenv("ZEL_INDEX_SWEEP_ALL") != nullptr;
    std::vector<U16> ir(65536), vr(65536);
    std::vector<U8> out(65536);
    // The red plane is a ramp that holds each 16-bit value once, so one 256 x 256 page tests a
    // near-infrared value against all of them. The counter is U32 because a U16 would wrap before
    // reaching 65536.
    for (U32 v = 0; v < 65536; ++v)
        vr[v] = (U16)v;
    const SaviParams p = GetSaviParams(0);
    for (IXT kind : {COLORNDVI, MONOIPVI}) {
        int wrong = 0;
        // The short sweep takes 0 to 255 one by one, where the validity limit of 64 lies, then
        // 256, 507, 758 and so on up to 65516: 517 pages for each kind. The step 251 is odd, so
        // the low byte keeps changing from page to page.
        for (U32 n = 0; n < 65536; n += all ? 1 : (n < 256 ? 1 : 251)) {
            std::fill(ir.begin(), ir.end(), (U16)n);
            ASSERT_TRUE(genIndex(kind, ir.data(), vr.data(), nullptr, nullptr, out.data(), 256, 256,
                                 256, nullptr));
            // At most five failures are reported for each kind; a broken formula would otherwise
            // print millions of lines.
            for (U32 v = 0; v < 65536 && wrong < 5; ++v) {
                const float f = (float)n, g = (float)v;
                const U8 want = IndexPixelValid(f, g) ? IndexTo8(IndexValue(kind, f, g, p))
                                                      : (U8)INVALID_INDEX8;
                if (out[v] != want) {
                    ++wrong;
                    ADD_FAILURE() << indexStrings[kind] << " " << n << "/" << v << ": "
                                  << (int)out[v] << ", want " << (int)want;
                }
            }
        }
    }
}

TEST_F(IndexTest, SaviSoilFactor) {
    // The argument is the soil factor in tenths: 5 gives L = 0.5, the multiplier 1 + L = 1.5, and
    // L on the 16-bit scale, 0.5 x 65535 = 32767.5.
    const SaviParams p = GetSaviParams(5);
    EXPECT_FLOAT_EQ(p.L, 0.5f);
    EXPECT_FLOAT_EQ(p.saviMult, 1.5f);
    EXPECT_NEAR(p.saviLValue, 32767.5f, 0.01f);
    // 15000 / (25000 + 32767.5) x 1.5 = 0.3895, (1 + 0.3895) x 32767.5 = 45530, >> 8 = 177.
    QVTCamGetSettings()->m_saviLValue = 5;
    // genIndex has no argument for the soil factor and takes it from the settings, which is why
    // the setting is changed just before.
    U16 ir = 20000, vr = 5000;
    U8 out = 0;
    ASSERT_TRUE(genIndex(MONOSAVI, &ir, &vr, nullptr, nullptr, &out, 1, 1, 2, nullptr));
    EXPECT_EQ(out, 177);
    // A negative soil factor can zero the denominator: the pixel counts as invalid.
    const SaviParams neg = GetSaviParams(-5);
    // L = -0.5 puts -32767.5 into the denominator, and 16383.75 + 16383.75 cancels it exactly.
    // Fractions are needed here, since no sum of two whole samples is 32767.5.
    EXPECT_EQ(IndexTo8(IndexValue(MONOSAVI, 16383.75f, 16383.75f, neg)), 128);
}

TEST_F(IndexTest, KindsWithoutAnEightBitImage) {
    U16 ir = 2000, vr = 500;
    U8 out = 0xEE;
    // A refused kind must return false before it writes: the one output byte is shared by the
    // three calls and still has to be 0xEE after them.
    EXPECT_FALSE(genIndex(COLORRGB, &ir, &vr, nullptr, nullptr, &out, 1, 1, 2, nullptr));
    EXPECT_FALSE(genIndex(NO_INDEX, &ir, &vr, nullptr, nullptr, &out, 1, 1, 2, nullptr));
    EXPECT_FALSE(genIndex(ZIZA_SAVI, &ir, &vr, nullptr, nullptr, &out, 1, 1, 2, nullptr));
    EXPECT_EQ(out, 0xEE);
}

TEST_F(IndexTest, RgbCompositeTakesTheHighBytes) {
    // The planes are signed but must be read as bit patterns: 0xFF00 is -256 as S16 and still
    // gives 0xFF. The output is interleaved, one byte from each plane for a pixel, so the first
    // pixel is 0x12, 0x00, 0x7F.
    S16 p1[2] = {(S16)0x12FF, (S16)0xFF00}, p2[2] = {0x0034, (S16)0x8001}, p3[2] = {0x7F00, 0};
    U8 out[6] = {};
    ASSERT_TRUE(genRGB(p1, p2, p3, out, 2, 1));
    const U8 want[6] = {0x12, 0x00, 0x7F, 0xFF, 0x80, 0x00};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], want[i]) << i;
    EXPECT_FALSE(genRGB(p1, nullptr, p3, out, 2, 1));
}

// ---------------------------------------------------------------- pages against the planes

// Index pages hold what the planes give: near-infrared from plane 1, red from plane 2.
// Values worked out by hand (and with a pocket calculator in single precision):
//   2000 / 500:    NDVI 1500 / 2500 = 0.6, (1.6 x 32767.5) = 52427 -> 204; IPVI 0.8 -> 52428
//                  -> 204; SAVI (L 0.5) 1500 / 35267.5 x 1.5 = 0.0638 -> 34858 -> 136
//   500 / 2000:    NDVI -0.6 -> 13107 -> 51; IPVI 0.2 -> 13107 -> 51; SAVI -> 30676 -> 119
//   30000 / 10000: NDVI 0.5 -> 49151 -> 191; IPVI 0.75 -> 191; SAVI 0.4124 -> 46276 -> 180
//   60000 / 16:    NDVI 0.99947 -> 65517 -> 255; IPVI -> 255; SAVI 0.9697 -> 64543 -> 252
//   63 / 500 and 2000 / 15: invalid, 128 everywhere
TEST_F(IndexTest, EveryIndexPageHoldsTheHandWorkedValues) {
    fixture::HandMadeCapture cap;
    cap.w = 3;
    cap.h = 2;
    cap.nir = {2000, 500, 30000, 60000, 63, 2000};
    cap.red = {500, 2000, 10000, 16, 500, 15};
    cap.green = {4660, 22136, 39612, 57088, 8738, 61166};
    cap.mosaic = {0, 100, 1023, 1024, 2047, 512};
    QVTCamGetSettings()->m_saviLValue = 5;
    // Seven recipes give eight pages, as the raw plane is added at the end. Each index stands here
    // in its colour and its monochrome form, which must hold the same bytes, since the two differ
    // in the colour map alone.
    fixture::SetRecipes({{"NDVI-M", nullptr},
                         {"IPVI", nullptr},
                         {"SAVI-M", nullptr},
                         {"RGB", nullptr},
                         {"NDVI", nullptr},
                         {"IPVI-M", nullptr},
                         {"SAVI", nullptr}});
    const std::string file = fixture::Extract(cap);
    const std::vector<indexref::Page> pages = indexref::ReadPages(file);
    ASSERT_EQ(pages.size(), 8u);
    const std::vector<int> ndvi = {204, 51, 191, 255, 128, 128};
    const std::vector<int> ipvi = {204, 51, 191, 255, 128, 128};
    const std::vector<int> savi = {136, 119, 180, 252, 128, 128};
    // The null entries at 3 and 7 are the RGB and raw pages. They have no list of index bytes and
    // are compared with the planes and the mosaic instead, so the branches below must keep to
    // these two positions.
    const std::vector<int>* want[8] = {&ndvi, &ipvi, &savi, nullptr, &ndvi, &ipvi, &savi, nullptr};
    for (size_t p = 0; p < 8; ++p)
        for (size_t i = 0; i < 6; ++i) {
            if (p == 3) { // RGB: the high bytes of near-infrared, red and green
                EXPECT_EQ(indexref::Sample(file, pages[p], i, 0), cap.nir[i] >> 8u) << i;
                EXPECT_EQ(indexref::Sample(file, pages[p], i, 1), cap.red[i] >> 8u) << i;
                EXPECT_EQ(indexref::Sample(file, pages[p], i, 2), cap.green[i] >> 8u) << i;
            } else if (p == 7) {
                EXPECT_EQ(indexref::Sample(file, pages[p], i), indexref::Raw16(cap.mosaic[i])) << i;
            } else {
                EXPECT_EQ((int)indexref::Sample(file, pages[p], i), (*want[p])[i])
                    << "page " << p << " pixel " << i;
            }
        }
}

// A whole simulated capture, loaded and converted as the camera does: every pixel of every page
// against the formulas applied to the planes the conversion gave.
TEST_F(IndexTest, PagesOfASimulatedCaptureFollowItsPlanes) {
    SetProcYields(FALSE);
    SimCaptureOptions opt;
    opt.halfSize = true;
    opt.seed = 7;
    opt.exposureUs = 5000;
    std::vector<uint8_t> bytes = MakeSimCapture(opt);
    // Room for the metadata block behind the capture, filled with zeros, so the loader finds a
    // file of full length with no text in it.
    bytes.resize(bytes.size() + METADATASIZE, 0);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_NE(AllocWorkBuffer(), nullptr);
    QVTCamGetSettings()->m_alignPlanes = 1;
    QVTCamGetSettings()->m_saviLValue = 3;
    ASSERT_EQ(loadPiRawData(f, const_cast<char*>("QVR00001.JPG")), 1);
    fclose(f);
    const U16 W = theGeometry.width, H = theGeometry.height;
    const size_t n = (size_t)W * H;
    fixture::HandMadeCapture cap;
    cap.w = W;
    cap.h = H;
    // The mosaic is copied out of the work buffer before the conversion below is given that same
    // buffer, so the raw page is compared with what the loader left there.
    cap.mosaic.assign(GetWorkBuffer(), GetWorkBuffer() + n);
    cap.nir.resize(n);
    cap.red.resize(n);
    cap.green.resize(n);
    // The names r, g and b only follow the order of the planes. What arrives is near-infrared, red
    // and green, and the formulas below depend on that order.
    void *r = cap.nir.data(), *g = cap.red.data(), *b = cap.green.data();
    ASSERT_TRUE(GetRGBPlanes(&r, &g, &b, GetWorkBuffer(), TheCPF, &theGeometry));
    // Entries 17 and 18 are the upper and lower limit of the coloured range. They may change the
    // colour map but not the index bytes, so the second NDVI page is held to the same formula as
    // the first. Being static, the palette outlives the pointer to it in the recipes.
    static ChrPal limits = DefaultPalette;
    limits.intPalette[17] = 220;
    limits.intPalette[18] = 40;
    fixture::SetRecipes({{"NDVI", nullptr},
                         {"NDVI", &limits},
                         {"IPVI-M", nullptr},
                         {"SAVI", nullptr},
                         {"RGB", nullptr},
                         {"NDVI-M", nullptr}});
    const std::string file = fixture::Extract(cap);
    const std::vector<indexref::Page> pages = indexref::ReadPages(file);
    ASSERT_EQ(pages.size(), 7u);
    using indexref::Kind;
    const Kind kinds[7] = {Kind::Ndvi, Kind::Ndvi, Kind::Ipvi, Kind::Savi,
                           Kind::Rgb,  Kind::Ndvi, Kind::Raw};
    for (size_t p = 0; p < 7; ++p) {
        ASSERT_EQ(pages[p].width, W);
        ASSERT_EQ(pages[p].height, H);
        // Wrong pixels are counted and the first one remembered, so a faulty page gives one
        // message instead of one for each pixel; first starts at n, which is no pixel's index.
        size_t wrong = 0, first = n;
        for (size_t i = 0; i < n; ++i) {
            bool ok;
            if (kinds[p] == Kind::Rgb)
                ok = indexref::Sample(file, pages[p], i, 0) == (cap.nir[i] >> 8u) &&
                     indexref::Sample(file, pages[p], i, 1) == (cap.red[i] >> 8u) &&
                     indexref::Sample(file, pages[p], i, 2) == (cap.green[i] >> 8u);
            else if (kinds[p] == Kind::Raw)
                ok = indexref::Sample(file, pages[p], i) == indexref::Raw16(cap.mosaic[i]);
            else
                ok = (int)indexref::Sample(file, pages[p], i) ==
                     indexref::Index8(kinds[p], cap.nir[i], cap.red[i], 3);
            if (!ok && wrong++ == 0) first = i;
        }
        EXPECT_EQ(wrong, 0u) << "page " << p << ": first wrong pixel " << first;
    }
}

// ---------------------------------------------------------------- colour maps

struct Colour {
    U16 r, g, b;
};
// A TIFF colour map is stored by channel, not by colour: 256 red values, then 256 green, then 256
// blue. i must be 0 to 255, or a neighbouring channel would be read.
Colour MapAt(int i) {
    const U16* m = GetIndexTiffHeader()->paletteData;
    return {m[i], m[256 + i], m[512 + i]};
}
// 257 is 0x0101, so the byte is repeated in both halves and 255 reaches 0xFFFF. Palette colours
// have a zero low byte, so for i above 0 a coloured entry can never pass as grey.
bool IsGrey(int i) {
    const Colour c = MapAt(i);
    return c.r == i * 257 && c.g == i * 257 && c.b == i * 257;
}

TEST_F(IndexTest, GreyMapForTheMonochromeKinds) {
    for (IXT k : {MONONDVI, MONOIPVI, MONOSAVI}) {
        // A colour palette is handed in on purpose: the monochrome kinds must ignore it.
        setPalette(k, &DefaultPalette);
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE(IsGrey(i)) << i;
        EXPECT_EQ(MapAt(0).r, 0x0000);
        EXPECT_EQ(MapAt(1).g, 0x0101);
        EXPECT_EQ(MapAt(255).b, 0xFFFF);
    }
}

TEST_F(IndexTest, DefaultPaletteBins) {
    // A null palette stands for the default one.
    setPalette(COLORNDVI, nullptr);
    EXPECT_TRUE(IsGrey(0));
    // i = 1: bin 0, entry 15 (0x00C878); 129: bin 8, entry 8 (0x404040); 255: entry 1 (0x402010).
    const std::pair<int, Colour> want[] = {
        {1, {0x0000, 0xC800, 0x7800}},
        {129, {0x4000, 0x4000, 0x4000}},
        {255, {0x4000, 0x2000, 0x1000}},
        {128, {0x2000, 0x4000, 0x4000}}}; // bin 8, entry 7 (0x204040)
    for (const auto& w : want) {
        // A palette entry is 0xRRGGBB and each byte moves to the high half of its 16-bit value:
        // 0x00C878 gives 0, 0xC800 and 0x7800. The low half stays zero, unlike in the grey map.
        const Colour c = MapAt(w.first);
        EXPECT_EQ(c.r, w.second.r) << w.first;
        EXPECT_EQ(c.g, w.second.g) << w.first;
        EXPECT_EQ(c.b, w.second.b) << w.first;
    }
}

struct LimitCase {
    S32 upper, lower;
    // Both ends belong to the coloured range; entries outside it are grey.
    int first, last; // the coloured range that results
};

TEST_F(IndexTest, PaletteLimits) {
    // The first case has 200 - 190 = 10, below the least width of 20, so the lower limit becomes
    // 200 - 20 = 180. In the third, 64 - 255 is negative, hence also below 20, and the lower limit
    // becomes 44.
    const LimitCase cases[] = {
        {200, 190, 180, 200}, // narrower than 20: the lower limit moves down
        {10, 5, 0, 255},      // 10 - 20 wraps, upper below lower: the whole range
        {64, 255, 44, 64},    // the difference is signed: -191 < 20
        {255, 1, 1, 255},     {300, 100, 0, 255}, // upper above 255
    };
    for (const LimitCase& c : cases) {
        ChrPal pal = DefaultPalette;
        pal.intPalette[17] = c.upper;
        pal.intPalette[18] = c.lower;
        setPalette(COLORIPVI, &pal);
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(IsGrey(i), i < c.first || i > c.last)
                << "limits " << c.upper << "/" << c.lower << " at " << i;
    }
    // A negative upper limit takes the settings' limits.
    QVTCamGetSettings()->m_PaletteUpperLimit = 150;
    QVTCamGetSettings()->m_PaletteLowerLimit = 100;
    ChrPal pal = DefaultPalette;
    // Both limits of the recipe's palette are -1 here, so the expected range of 100 to 150 can
    // only come from the settings.
    pal.intPalette[17] = pal.intPalette[18] = -1;
    setPalette(COLORSAVI, &pal);
    EXPECT_TRUE(IsGrey(99));
    EXPECT_FALSE(IsGrey(100));
    EXPECT_FALSE(IsGrey(150));
    EXPECT_TRUE(IsGrey(151));
}

TEST_F(IndexTest, RecipeCount) {
    fixture::SetRecipes({{"NDVI", nullptr}, {"OFFX", nullptr}, {"FOO", nullptr}});
    // The count takes in names that give no page, such as OFFX and FOO; whether a file results is
    // decided later, by the kind of each recipe.
    EXPECT_EQ(ThereAreIndexRecipes(), 3);
    fixture::SetRecipes({});
    EXPECT_EQ(ThereAreIndexRecipes(), 0);
    EXPECT_EQ(IndexKindOf("ZIZA-SAVI"), ZIZA_SAVI);
    EXPECT_EQ(IndexKindOf("NDVI-M"), MONONDVI);
    // Names must match exactly; a trailing blank is enough to make one unknown.
    EXPECT_EQ(IndexKindOf("NDVI "), NO_INDEX);
}

// ---------------------------------------------------------------- index message

// The segment as the web front end reads it: little-endian fields at fixed offsets.
U32 SegU32(const U8* b, size_t at) {
    // Each byte is widened to U32 before the shift. As a plain int, a top byte of 0x80 or more
    // shifted by 24 would run into the sign bit.
    return (U32)b[at] | (U32)b[at + 1] << 8 | (U32)b[at + 2] << 16 | (U32)b[at + 3] << 24;
}
U16 SegU16(const U8* b, size_t at) {
    return (U16)(b[at] | b[at + 1] << 8);
}
float SegFloat(const U8* b, size_t at) {
    const U32 bits = SegU32(b, at);
    float f;
    // The bits are copied rather than read through a float pointer, which aliasing rules forbid
    // and which the byte buffer need not be aligned for.
    memcpy(&f, &bits, sizeof f);
    return f;
}

TEST_F(IndexTest, ZizaSaviGoesIntoTheIndexMessage) {
    // The buffer is made of U32 so that it is aligned for the message, then looked at in two ways:
    // as the structure the camera fills and as the bytes the reader sees. The 0xEE filling shows
    // which bytes were left alone.
    auto buf = std::make_unique<U32[]>(64);
    U8* seg = reinterpret_cast<U8*>(buf.get());
    memset(seg, 0xEE, 64 * 4);
    IndexMessage* msg = reinterpret_cast<IndexMessage*>(buf.get());
    // Equal counts mean the reader has taken the last message, so nothing has to be waited for.
    msg->msgInCount = msg->msgOutCount = 3;
    QVTCamGetSettings()->m_saviLValue = 0;
    // The receiver gives degrees and minutes in one number: 4530.0 is 45 degrees 30 minutes, or
    // 45.5, and 7315.0 is 73 + 15 / 60 = 73.25. The message carries plain degrees, longitude
    // first.
    GetGPS()->gps_latitude = 4530.0f;
    GetGPS()->gps_longitude = 7315.0f;
    GetGPS()->gps_altitude = 250.0f;
    GetIMU()->roll = 1.5f;
    GetIMU()->pitch = -2.0f;
    GetIMU()->heading = 90.0f;
    U16 ir[4] = {63, 1000, 2000, 1000}, vr[4] = {500, 15, 500, 1000};
    ASSERT_TRUE(sendZizaSavi(msg, ir, vr, 2, 2));
    // The first two pixels are invalid, near-infrared 63 and red 15, and get 0x7FFF. That is
    // 32767, the same number as a valid index of 0, so a reader cannot tell the two apart.
    EXPECT_EQ(SegU16(seg, 46), 0x7FFF);
    EXPECT_EQ(SegU16(seg, 48), 0x7FFF);
    EXPECT_EQ(SegU16(seg, 50), 52428); // 0.6 in single precision is a hair above
    EXPECT_EQ(SegU16(seg, 52), 32767);
    EXPECT_EQ(seg[54], 0xEE) << "nothing beyond the samples";
    // Sending raises msgInCount from 3 to 4, and msgOutCount is left for the reader, who tells
    // from the difference that a message is waiting.
    EXPECT_EQ(SegU32(seg, 0), 4u);
    EXPECT_EQ(SegU32(seg, 4), 3u);
    EXPECT_EQ(SegU32(seg, 8), 0xEEEEEEEEu) << "captureTicks is not the camera's";
    EXPECT_FLOAT_EQ(SegFloat(seg, 12), 73.25f);
    EXPECT_FLOAT_EQ(SegFloat(seg, 16), 45.5f);
    EXPECT_FLOAT_EQ(SegFloat(seg, 20), 250.0f);
    EXPECT_FLOAT_EQ(SegFloat(seg, 24), 1.5f);
    EXPECT_FLOAT_EQ(SegFloat(seg, 28), -2.0f);
    EXPECT_FLOAT_EQ(SegFloat(seg, 32), 90.0f);
    EXPECT_FLOAT_EQ(SegFloat(seg, 36), 0.0f);
    // The type is 7 whatever the soil factor, which is 0 in this case and has its own field at
    // offset 36.
    EXPECT_EQ(SegU16(seg, 40), 7);
    EXPECT_EQ(SegU16(seg, 42), 2);
    EXPECT_EQ(SegU16(seg, 44), 2);
}

TEST_F(IndexTest, ZizaSaviSkippedWhenItCannotBeSent) {
    U32 small[32] = {};
    IndexMessage* msg = reinterpret_cast<IndexMessage*>(small);
    U16 ir[1] = {2000}, vr[1] = {500};
    // 1300 x 1000 samples do not fit the 2 542 848 data bytes of the segment; nothing is touched.
    EXPECT_FALSE(sendZizaSavi(msg, ir, vr, 1300, 1000));
    EXPECT_EQ(msg->msgInCount, 0u);
    EXPECT_EQ(msg->width, 0);
    EXPECT_FALSE(sendZizaSavi(nullptr, ir, vr, 1, 1));
}

TEST_F(IndexTest, AutopilotLineGivesPositionAndAttitude) {
    // The fields are scaled integers: 455000000 / 10^7 = 45.5 degrees, 123400 mm = 123.4 m and
    // 27000 / 100 = 270 degrees of heading. Roll and pitch come as decimals near the end of the
    // line and are passed on unscaled.
    strcpy(jmData, "$MAV 1234,455000000,-735000000,123400,0,0,0,0,27000,1234,0.100000,"
                   "-0.200000,0.0,0.0,0.0,0.0\n>TIME:0000000001.EXPOSURE:00001000 Ticks EOT\n");
    QVTCamGetSettings()->m_saviLValue = 7;
    IndexMessage m = {};
    populateIndexMsg(&m, 10, 20);
    EXPECT_FLOAT_EQ(m.gpsLatitude, 45.5f);
    EXPECT_FLOAT_EQ(m.gpsLongitude, -73.5f);
    EXPECT_FLOAT_EQ(m.gpsAltitude, 123.4f);
    EXPECT_FLOAT_EQ(m.imuHeading, 270.0f);
    EXPECT_FLOAT_EQ(m.imuRoll, 0.1f);
    EXPECT_FLOAT_EQ(m.imuPitch, -0.2f);
    EXPECT_EQ(m.indexType, 7);
    EXPECT_EQ(m.width, 10);
    EXPECT_EQ(m.height, 20);
    EXPECT_FLOAT_EQ(m.indexVar, 7.0f);
}

TEST_F(IndexTest, HeaderIsFilledEvenWhenTheReaderNeverCatchesUp) {
    IndexMessage m = {};
    // The counts differ, so the reader seems to be one message behind and stays so. Filling the
    // header does not raise msgInCount itself; it is still 5 afterwards.
    m.msgInCount = 5;
    m.msgOutCount = 4;
    populateIndexMsg(&m, 3, 4); // waits for at most a second, then goes on
    EXPECT_EQ(m.width, 3);
    EXPECT_EQ(m.msgInCount, 5u);
}

// ---------------------------------------------------------------- extraction files

U32 BandsInSystem(const std::string& file) {
    // 554 is the place in the file of the master's band IFD. A missing entry gives 0, which no
    // chain of blocks can match.
    const Ifd band = fixture::ReadIfd(file, 554);
    const Entry* e = band.find(0x53);
    return e ? e->value : 0;
}

// Tag 262 is the TIFF photometric interpretation: 1 is grey with black as zero, 2 is RGB and 3 is
// a palette image. The list therefore shows the kind of each block in file order.
std::vector<U32> Photometrics(const std::vector<Ifd>& chain) {
    std::vector<U32> p;
    for (const Ifd& ifd : chain)
        p.push_back(ifd.find(262) ? ifd.find(262)->value : 0);
    return p;
}

struct ChainCase {
    std::vector<const char*> recipes;
    std::vector<U32> photometrics; // of the IFDs in file order; empty: no file
};

TEST_F(IndexTest, RecipesGiveTheChainOfBlocks) {
    // Known kinds give one block each, repeats included, and the raw plane closes the chain as the
    // final 1. ZIZA-SAVI and unknown names give no block, and without a block there is no file.
    // SAVI-M counts as 3, since its grey map is a palette too.
    const ChainCase cases[] = {
        {{"NDVI", "NDVI", "RGB"}, {3, 3, 2, 1}},
        {{"ZIZA-SAVI"}, {}},
        {{}, {}},
        {{"ZIZA-SAVI", "NDVI"}, {3, 1}},
        {{"NDVI", "ZIZA-SAVI"}, {3, 1}},
        {{"RGB"}, {2, 1}},
        {{"RGB", "RGB"}, {2, 2, 1}},
        {{"FOO", "SAVI-M", "OFFX", "IPVI"}, {3, 3, 1}},
    };
    const fixture::HandMadeCapture cap = fixture::MakeCapture(6, 4);
    for (const ChainCase& c : cases) {
        std::vector<std::pair<const char*, ChrPal*>> recipes;
        for (const char* r : c.recipes)
            recipes.push_back({r, nullptr});
        fixture::SetRecipes(recipes);
        const std::string file = fixture::Extract(cap);
        const std::string label = c.recipes.empty() ? "none" : c.recipes[0];
        if (c.photometrics.empty()) {
            EXPECT_TRUE(file.empty()) << label;
            // There is no IFD to read in an empty file, so the structure checks are skipped.
            continue;
        }
        ASSERT_FALSE(file.empty()) << label;
        const std::vector<Ifd> chain = fixture::ReadChain(file);
        EXPECT_EQ(Photometrics(chain), c.photometrics) << label;
        // The master's count of IFDs is the length of the chain.
        EXPECT_EQ(BandsInSystem(file), chain.size()) << label;
        // Blocks follow each other without gaps; the raw plane ends the file.
        for (size_t i = 0; i + 1 < chain.size(); ++i) {
            // Tag 273 is where the image strip starts and tag 279 its length in bytes. Each image
            // is a single strip, so the sum is the end of the block and must be where the next IFD
            // begins.
            const U32 end = chain[i].find(273)->value + chain[i].find(279)->value;
            EXPECT_EQ(chain[i].next, end) << label << " IFD " << i;
        }
        EXPECT_EQ(chain.back().next, 0u);
        EXPECT_EQ(file.size(), chain.back().find(273)->value + chain.back().find(279)->value);
    }
}

TEST_F(IndexTest, SameIndexUnderTwoPalettes) {
    ChrPal other = DefaultPalette;
    // 255 x (i + 1) / 17 is 15, 30 and so on up to 255, all in the blue byte. Entries 17 and 18,
    // the limits, keep their default values, so the two maps differ in colour and not in range.
    for (int i = 0; i < 17; ++i)
        other.intPalette[i] = 0x0000FF * (i + 1) / 17; // shades of blue
    fixture::SetRecipes({{"NDVI", nullptr}, {"NDVI", &other}, {"RGB", nullptr}});
    const fixture::HandMadeCapture cap = fixture::MakeCapture(6, 4);
    const std::string file = fixture::Extract(cap);
    const std::vector<Ifd> chain = fixture::ReadChain(file);
    ASSERT_EQ(chain.size(), 4u);
    const U32 pixels = 24;
    // Master: NDVI, colour map at 2146, image at 3682, next block right after it.
    EXPECT_EQ(chain[0].offset, 8u);
    // The master's colour map takes 768 x 2 = 1536 bytes, so 2146 + 1536 = 3682 is where the image
    // starts, and the next block begins 24 pixels later at 3706.
    EXPECT_EQ(chain[0].next, 3682u + pixels);
    EXPECT_EQ(BandsInSystem(file), 4u);
    // The palette block holds the same index values under the other colour map.
    const U32 P = chain[1].offset;
    EXPECT_EQ(P, 3682u + pixels);
    // The parts of a palette block lie end to end: the map of 1536 bytes from 162 to 1698, a
    // comment of 256 bytes to 1954, then the image. Changing the length of one part moves those
    // behind it.
    EXPECT_EQ(chain[1].find(320)->value, P + 162);
    EXPECT_EQ(chain[1].find(270)->value, P + 1698);
    EXPECT_EQ(chain[1].find(273)->value, P + 1954);
    EXPECT_EQ(file.substr(3682, pixels), file.substr(P + 1954, pixels));
    EXPECT_NE(file.substr(2146, 1536), file.substr(P + 162, 1536));
    // RGB block, then the raw plane block.
    const U32 Q = chain[2].offset;
    EXPECT_EQ(Q, P + 1954 + pixels);
    // An RGB block has no colour map, so its image starts at 406, and it takes three bytes a
    // pixel.
    EXPECT_EQ(chain[2].find(273)->value, Q + 406);
    EXPECT_EQ(chain[2].next, Q + 406 + 3 * pixels);
    const U32 R = chain[3].offset;
    EXPECT_EQ(chain[3].find(258)->value, 16u);
    // The raw block's comment has 1024 bytes, 524 + 1024 = 1548, against 256 in the other added
    // blocks.
    EXPECT_EQ(chain[3].find(270)->value, R + 524);
    EXPECT_EQ(chain[3].find(273)->value, R + 1548);
    EXPECT_EQ(chain[3].find(51173)->value, R + 186);
    const Ifd rawBand = fixture::ReadIfd(file, R + 186);
    EXPECT_EQ(rawBand.find(0x43)->value, R + 444);
    EXPECT_EQ(rawBand.find(0x45)->value, R + 460);
    EXPECT_EQ(file.substr(R + 460, 17), "BAYER DATA PLANE\n");
    EXPECT_EQ(file.substr(R + 496, 10), "ZEL LINUX\n");
    // The RGB image is planes 1, 2, 3 shifted down by 8.
    EXPECT_EQ((U8)file[Q + 406 + 3 * 5], cap.nir[5] >> 8);
    EXPECT_EQ((U8)file[Q + 406 + 3 * 5 + 1], cap.red[5] >> 8);
    EXPECT_EQ((U8)file[Q + 406 + 3 * 5 + 2], cap.green[5] >> 8);
}

TEST_F(IndexTest, FirstIndexDecidesTheMasterLayout) {
    const fixture::HandMadeCapture cap = fixture::MakeCapture(10, 7);
    const U32 wh = 70;
    // NDVI first: palette master; then RGB first: entry 18 must be the band name again.
    fixture::SetRecipes({{"NDVI", nullptr}, {"RGB", nullptr}});
    std::string file = fixture::Extract(cap);
    Ifd m = fixture::ReadIfd(file, 8);
    // The entries are looked up by position below, so their number is checked first; a missing one
    // would otherwise be an access outside the vector.
    ASSERT_EQ(m.entries.size(), 21u);
    EXPECT_EQ(m.entries[5].value, 3u);
    EXPECT_EQ(m.entries[9].value, 3682u);
    EXPECT_EQ(m.entries[10].value, 1u);
    EXPECT_EQ(m.entries[12].value, wh);
    const Entry cmap = m.entries[17];
    EXPECT_EQ(cmap.tag, 320u);
    EXPECT_EQ(cmap.type, 3u);
    EXPECT_EQ(cmap.count, 768u);
    EXPECT_EQ(cmap.value, 2146u);
    EXPECT_EQ(m.next, 3682u + wh);
    // Entry 255 of the red channel, two bytes each. It is the 0x40 of the palette's 0x402010 moved
    // to the high half, which shows that the map was really written and not just pointed to.
    EXPECT_EQ(Le16(file, 2146 + 2 * 255), 0x4000u); // red of 255 in the default palette

    fixture::SetRecipes({{"RGB", nullptr}, {"NDVI", nullptr}});
    file = fixture::Extract(cap);
    m = fixture::ReadIfd(file, 8);
    EXPECT_EQ(m.entries[5].value, 2u);
    EXPECT_EQ(m.entries[10].value, 3u);
    // Without the 1536 bytes of colour map the image starts at 2146, where the map of a palette
    // master would be.
    EXPECT_EQ(m.entries[9].value, 2146u);
    EXPECT_EQ(m.entries[12].value, 3 * wh);
    const Entry band = m.entries[17];
    EXPECT_EQ(band.tag, 800u);
    EXPECT_EQ(band.type, 2u);
    EXPECT_EQ(band.count, 20u);
    EXPECT_EQ(band.value, 1004u);
    EXPECT_EQ(m.next, 2146u + 3 * wh);
}

TEST_F(IndexTest, RawPlaneSamplesTo16Bits) {
    fixture::HandMadeCapture cap = fixture::MakeCapture(4, 2);
    const U16 in[8] = {0, 1, 1023, 1024, 2047, 80, 512, 1500};
    // A sample is multiplied by 64, which takes 10 bits to 16: 1023 gives 65472. From 1024 on the
    // product would pass 65535 (1024 x 64 = 65536), so it is held there instead of wrapping to a
    // dark value.
    const U32 want[8] = {0, 64, 65472, 65535, 65535, 5120, 32768, 65535};
    for (int i = 0; i < 8; ++i)
        cap.mosaic[i] = in[i];
    fixture::SetRecipes({{"NDVI-M", nullptr}});
    const std::string file = fixture::Extract(cap);
    const std::vector<Ifd> chain = fixture::ReadChain(file);
    ASSERT_EQ(chain.size(), 2u);
    const U32 strip = chain[1].find(273)->value;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Le16(file, strip + 2 * i), want[i]) << in[i];
    // Its comment lists the 26 colour factors.
    std::string cpf;
    for (int v : TheCPF)
        cpf += std::to_string(v) + "\n";
    // One factor a line, with a NUL straight after the last line feed; the comparison is one byte
    // longer than the text to include it.
    EXPECT_EQ(file.substr(chain[1].offset + 524, cpf.size() + 1), cpf + std::string(1, '\0'));
}

TEST_F(IndexTest, CommentsCarryTheCaptureText) {
    fixture::SetRecipes({{"NDVI", nullptr}, {"RGB", nullptr}, {"SAVI-M", nullptr}});
    GetGPS()->gps_latitude = 4530.5f;
    const std::string file = fixture::Extract(fixture::MakeCapture(6, 4));
    const std::vector<Ifd> chain = fixture::ReadChain(file);
    ASSERT_EQ(chain.size(), 4u);
    // The master's comment is a field of 1024 bytes at 1122: text, blanks up to byte 1022 and one
    // NUL at 1023. The 256-byte comments of the other blocks follow the same scheme, with their
    // NUL at 255.
    const std::string master = file.substr(1122, 1024);
    const std::string text = std::string(fixture::kMetaData) +
                             " (NDVI Index Extraction, 800-10, PALETTE=Color Palette Applied)";
    EXPECT_EQ(master.substr(0, text.size()), text);
    EXPECT_EQ(master.find('\0'), 1023u);
    EXPECT_EQ(master.substr(text.size(), 1023 - text.size()), std::string(1023 - text.size(), ' '));
    const std::string rgb = file.substr(chain[1].find(270)->value, 256);
    const std::string rgbText = "RGB GENERATION, 800-10, Lat:4530.500000N, Long:0.000000W";
    EXPECT_EQ(rgb.substr(0, rgbText.size() + 1), rgbText + " ");
    EXPECT_EQ(rgb.find('\0'), 255u);
    const std::string sav = file.substr(chain[2].find(270)->value, 256);
    EXPECT_EQ(sav.substr(0, 48), "SAVI-M Index Extraction, 800-10, PALETTE=Graysca");
}

// Where and when the capture was taken come from its own sentences, not from where the receiver
// is when the capture is processed; a block without them leaves the receiver's record.
TEST_F(IndexTest, PositionIsTheCapturesOwnSentences) {
    // The live record differs from the capture's sentences in every value, letters included, so
    // one field taken from the wrong source is enough to fail.
    GPSValues* live = GetGPS();
    live->gps_latitude = 1111.0f;
    live->gps_lat_reference = 'N';
    live->gps_longitude = 2222.0f;
    live->gps_long_reference = 'E';
    live->gps_altitude = 999.0f;
    live->gps_utc_time = 235959.0f;
    memset(jmData, 0, sizeof jmData);
    strcpy(jmData, "$GPGGA,030719.000,3747.0873,S,17518.8938,W,1,08,1.1,59.9,M,23.7,M,,0000*6F\n"
                   "$GPRMC,030719.000,A,3747.0873,S,17518.8938,W,0.69,181.39,311214,,,A*6F\n"
                   "$GPGGA,030720.000,3747.0875,S,17518.8938,W,1,08,1.1,59.8,M,23.7,M,,0000*00\n");
    strcat(jmData, fixture::kMetaData);
    fixture::SetRecipes({{"NDVI", nullptr}, {"RGB", nullptr}});
    const std::string f = fixture::Extract(fixture::MakeCapture(6, 4));
    ASSERT_FALSE(f.empty());
    // The length is given because a string made from the literal alone would end at the NUL and
    // compare a single byte.
    EXPECT_EQ(f.substr(402, 2), std::string("S\0", 2));
    EXPECT_EQ(f.substr(426, 2), std::string("W\0", 2));
    EXPECT_EQ(Le32(f, 812), 37u);
    // Minutes x 10000 of the first sentences (the third one's checksum is bad).
    EXPECT_NEAR((double)Le32(f, 820), 470873, 10);
    EXPECT_EQ(Le32(f, 836), 175u);
    EXPECT_EQ(Le32(f, 860), 59900u);                               // altitude in mm
    EXPECT_EQ(fixture::ReadIfd(f, 554).find(0x54)->value, 30719u); // time of day
    EXPECT_EQ(Le32(f, 900), 181390u);                              // track
    const std::string rgb = f.substr(fixture::ReadChain(f)[1].find(270)->value, 256);
    EXPECT_EQ(rgb.find("Lat:3747.087"), 24u) << rgb;
    EXPECT_NE(rgb.find("S, Long:17518.89"), std::string::npos) << rgb;
    // The live record is left as it was.
    EXPECT_EQ(live->gps_latitude, 1111.0f);
}

TEST_F(IndexTest, SignedAttitudeOrAutopilotLineNamesItsHemispheres) {
    // The live record says north and east; the capture's line, with no sentences, south and west.
    GPSValues* live = GetGPS();
    live->gps_lat_reference = 'N';
    live->gps_long_reference = 'E';
    memset(jmData, 0, sizeof jmData);
    strcpy(jmData, "$MAV 2116,-346083335,-583766670,25000,0,0,0,0,27800,2116,0.000000,0.000000,"
                   "0.0,0.0,0.0,0.0\n");
    strcat(jmData, fixture::kMetaData);
    fixture::SetRecipes({{"NDVI", nullptr}});
    std::string f = fixture::Extract(fixture::MakeCapture(6, 4));
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.substr(402, 2), std::string("S\0", 2));
    EXPECT_EQ(f.substr(426, 2), std::string("W\0", 2));
    // -346083335 / 10^7 is -34.6083335 degrees: the sign becomes the letter S, the whole part 34,
    // and 0.6083335 x 60 = 36.5 minutes is stored as 365000. The longitude goes the same way to W,
    // 58 and 22.6 minutes.
    EXPECT_EQ(Le32(f, 812), 34u);
    EXPECT_NEAR((double)Le32(f, 820), 365000, 3);
    EXPECT_EQ(Le32(f, 836), 58u);
    EXPECT_NEAR((double)Le32(f, 844), 226000, 3);
    // An older camera's line without signs keeps the letters of the record, as it always did.
    memset(jmData, 0, sizeof jmData);
    strcpy(jmData, "$MAV 2116,346083335,583766670,25000,0,0,0,0,27800,2116,0.000000,0.000000,"
                   "0.0,0.0,0.0,0.0\n");
    strcat(jmData, fixture::kMetaData);
    f = fixture::Extract(fixture::MakeCapture(6, 4));
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.substr(402, 2), std::string("N\0", 2));
    EXPECT_EQ(f.substr(426, 2), std::string("E\0", 2));
}

TEST_F(IndexTest, LongMetadataIsCutInTheComment) {
    memset(jmData, 'x', sizeof jmData); // no terminator at all
    fixture::SetRecipes({{"RGB", nullptr}});
    const std::string file = fixture::Extract(fixture::MakeCapture(2, 2));
    const std::string master = file.substr(1122, 1024);
    // The text fills the field, so neither the index description nor the padding finds room, yet
    // the last byte must still be NUL for readers of the comment.
    EXPECT_EQ(master.substr(0, 1023), std::string(1023, 'x'));
    EXPECT_EQ(master[1023], '\0');
}

TEST_F(IndexTest, MasterPositionAttitudeExposureAndDate) {
    GPSValues* gps = GetGPS();
    gps->gps_latitude = 4530.5f;
    gps->gps_lat_reference = 'S';
    gps->gps_longitude = 7315.25f;
    gps->gps_long_reference = 'E';
    gps->gps_altitude = -12.5f;
    gps->gps_utc_time = 123456.78f;
    gps->gps_sog = 10.5f;
    gps->gps_track = 90.25f;
    GetIMU()->roll = 1.5f;
    GetIMU()->pitch = -2.25f;
    GetIMU()->heading = 45.5f;
    QVTCamGetSettings()->m_serialNumber = 4321;
    fixture::SetRecipes({{"NDVI", nullptr}});
    const std::string f = fixture::Extract(fixture::MakeCapture(6, 4));
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.substr(402, 2), std::string("S\0", 2)); // inline GPSLatitudeRef
    EXPECT_EQ(f.substr(426, 2), std::string("E\0", 2));
    const U32 lat[6] = {45, 1, 0, 10000, 0, 1}, lon[6] = {73, 1, 0, 10000, 0, 1};
    // Index 2, the numerator of the minutes, is left out because it does not come out exactly; it
    // is checked with a tolerance below.
    for (int i : {0, 1, 3, 4, 5}) {
        EXPECT_EQ(Le32(f, 812 + 4 * i), lat[i]) << i;
        EXPECT_EQ(Le32(f, 836 + 4 * i), lon[i]) << i;
    }
    EXPECT_NEAR((double)Le32(f, 812 + 8), 305000, 3); // 30.5 minutes, through float degrees
    EXPECT_NEAR((double)Le32(f, 836 + 8), 152500, 3);
    // An IFD entry has 12 bytes: tag, type, count and then the value at offset 8. The altitude
    // itself is stored without a sign, 12500 / 1000, so this byte alone tells that it is below
    // zero.
    EXPECT_EQ(f[442 + 8], 1); // below sea level
    // Numerator and denominator by file offset: altitude, hours, minutes and seconds of 123456.78
    // (the fraction is dropped), speed, track, heading and exposure. The exposure is 4000 /
    // 1000000, that is 4000 microseconds given in seconds.
    const std::pair<size_t, std::pair<U32, U32>> rationals[] = {
        {860, {12500, 1000}}, {868, {12, 1}},       {876, {34, 1}},       {884, {56, 1}},
        {892, {10500, 1000}}, {900, {90250, 1000}}, {908, {45500, 1000}}, {916, {4000, 1000000}}};
    for (const auto& r : rationals) {
        EXPECT_EQ(Le32(f, r.first), r.second.first) << "at " << r.first;
        EXPECT_EQ(Le32(f, r.first + 4), r.second.second) << "at " << r.first;
    }
    const Ifd band = fixture::ReadIfd(f, 554);
    EXPECT_EQ(band.find(0x54)->value, 123456u);
    // These are scaled whole numbers: roll and pitch times 1000, heading times 10. A negative
    // pitch is stored as its bit pattern, hence the cast to S32 before comparing.
    EXPECT_EQ(band.find(0x55)->value, 1500u);
    EXPECT_EQ((S32)band.find(0x56)->value, -2250);
    EXPECT_EQ(band.find(0x57)->value, 455u);
    EXPECT_EQ(band.find(0x62)->value, 4321u);
    // The exposure text keeps the tail of the capture-time text behind its NUL.
    EXPECT_EQ(f.substr(1094, 24), std::string("Exposure:004000\0 usec  \0", 24));
}

// The time zone of the process for one test, put back afterwards.
class LocalZone {
  public:
    // The old value is copied before setenv, since the pointer from getenv may no longer be good
    // after it. had_ keeps a variable that was not set apart from one set to nothing. tzset makes
    // the C library take up the change.
    explicit LocalZone(const char* tz) {
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // As a destructor this also runs when a failed ASSERT leaves the test early, so a foreign zone
    // cannot reach the cases that follow.
    ~LocalZone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool had_ = false;
    std::string old_;
};

// The EXIF dates are the capture's time from its metadata block in local time, however late the
// capture is processed; only a block without a time gives the time of the extraction.
TEST_F(IndexTest, DateIsTheCaptureTimeInLocalTime) {
    const struct {
        const char* zone;
        const char* block;
        const char* want; // nullptr: the time of the extraction
    } cases[] = {
        {"UTC0", fixture::kMetaData, "2023:11:14 22:13:20"},
        {"EST5", fixture::kMetaData, "2023:11:14 17:13:20"},
        {"UTC0", "$GPGGA,1\n>TIME:0000000001.ILS:garbage EOT\n", "1970:01:01 00:00:01"},
        {"UTC0", "NO GPS DATA AVAILABLE.\n", nullptr},
        {"UTC0", ">TIME:17974082x8.ILS:000000 000000 000000 000000.TEMP:000072.EXPOSURE:1 EOT\n",
         nullptr},
    };
    fixture::SetRecipes({{"NDVI", nullptr}, {"RGB", nullptr}});
    for (const auto& c : cases) {
        // Declared inside the loop, so each zone is put back before the next one is set, and
        // before the extraction, which formats the date.
        LocalZone zone(c.zone);
        memset(jmData, 0, sizeof jmData);
        strcpy(jmData, c.block);
        // The clock is read on both sides of the extraction because the second may change during
        // it; the date must match one of the two readings.
        const time_t before = ZelTime();
        const std::string f = fixture::Extract(fixture::MakeCapture(6, 4));
        const time_t after = ZelTime();
        ASSERT_FALSE(f.empty());
        // An EXIF date has 19 characters and a NUL.
        const std::string date = f.substr(932, 20);
        EXPECT_EQ(date[19], '\0') << c.block;
        const std::string text = date.substr(0, 19);
        if (c.want)
            EXPECT_EQ(text, c.want) << c.zone << " " << c.block;
        else
            EXPECT_TRUE(text == ExifDate(before) || text == ExifDate(after)) << text;
        // Both EXIF dates and the main IFD's date point at this one field.
        const Ifd exif = fixture::ReadIfd(f, 266);
        EXPECT_EQ(exif.find(36867)->value, 932u);
        EXPECT_EQ(exif.find(36868)->value, 932u);
    }
}

TEST_F(IndexTest, ExposureIsTheNumberAfterItsKeyAlone) {
    const struct {
        const char* block;
        U32 want;
    } cases[] = {
        {"NO GPS DATA AVAILABLE.\n", 500}, // no exposure: the imager's
        // Another field that does not parse leaves the exposure as recorded.
        {">TIME:17974082x8.ILS:000000 000000 000000 000000.TEMP:000072.EXPOSURE:00004000 EOT\n", 4000},
        {">TIME:1797408298.ILS:garbage.EXPOSURE:00012345 Ticks.SERIAL:260001 EOT\n", 12345},
        {"GPS EXPOSURE:7 text>TIME:1.EXPOSURE:00000250 EOT\n", 250}, // the fixed part's own
        {">TIME:1797408298.EXPOSURE: EOT\n", 500},                   // key without a number
        {">EXPOSURE:99999999999 EOT\n", 0xFFFFFFFFu},
    };
    // The expected 500 stands for a block with no usable exposure: no key at all, or a key with no
    // digits behind it. A number too large for 32 bits gives the largest value, 4294967295, rather
    // than wrapping to a small exposure that looks real.
    for (const auto& c : cases) {
        memset(jmData, 0, sizeof jmData);
        strcpy(jmData, c.block);
        fixture::SetRecipes({{"IPVI", nullptr}});
        const std::string f = fixture::Extract(fixture::MakeCapture(6, 4));
        // 916 is the numerator of the exposure, in microseconds.
        EXPECT_EQ(Le32(f, 916), c.want) << c.block;
    }
}

TEST_F(IndexTest, FileNamesAndRefusals) {
    fixture::SetRecipes({{"NDVI", nullptr}});
    const fixture::HandMadeCapture cap = fixture::MakeCapture(6, 4);
    // The output name keeps the number and changes the rest: QVR00012.JPG becomes QVX00012.TIF.
    EXPECT_FALSE(fixture::Extract(cap, "QVR00012.JPG").empty());
    EXPECT_TRUE(TestExists("/home/mirovane/RORERE/EXTRACTIONS/QVX00012.TIF"));
    // A processed name is not extracted again.
    EXPECT_TRUE(fixture::Extract(cap, "QVA00013.JPG").empty());
    // An extraction folder removed over the share comes back with the next file.
    TestRemove(INDEX_FOLDER);
    EXPECT_FALSE(fixture::Extract(cap, "QVR00014.JPG").empty());
    EXPECT_TRUE(TestExists("/home/mirovane/RORERE/EXTRACTIONS/QVX00014.TIF"));
}

struct SizeCase {
    S16 alignPlanes, resFactor;
    std::vector<const char*> recipes;
    U32 want;
};

TEST_F(IndexTest, ExtractionSizeEstimate) {
    // Each step of alignPlanes above 1 halves both sides: 3280 x 2464 becomes 1640 x 1232 at 2. At
    // 5 it is 3280 / 16 = 205 by 154, and the odd 205 goes down to 204. resFactor 1 starts from
    // half the size, so 1640 x 1232 at 3 gives 410 x 308. The final term, times two, is the raw
    // plane with its 16-bit samples.
    const SizeCase cases[] = {
        // 1640 x 1232: 2020480 + 3234 + 6061440 + 1698 + (2020480 + 823) x 2.
        {2, 0, {"NDVI", "RGB"}, 2020480 + 3234 + 6061440 + 1698 + (2020480 + 823) * 2},
        {0, 0, {"NDVI", "RGB"}, 0},
        {2, 0, {"ZIZA-SAVI", "FOO"}, 0},
        {3, 1, {"SAVI-M"}, 410 * 308 + 3234 + (410 * 308 + 823) * 2},
        {1, 0, {"NDVI"}, 3280 * 2464 + 3234 + (3280 * 2464 + 823) * 2},
        // The processing collapses to a 2 x 2 cell from 11 on; the estimate follows it.
        {5, 0, {"NDVI"}, 204 * 154 + 3234 + (204 * 154 + 823) * 2},
        {11, 0, {"NDVI"}, 4 + 3234 + (4 + 823) * 2},
        {17, 0, {"NDVI"}, 4 + 3234 + (4 + 823) * 2},
        {20, 0, {"NDVI"}, 4 + 3234 + (4 + 823) * 2},
        {2, 2, {"NDVI"}, 1640 * 1232 + 3234 + (1640 * 1232 + 823) * 2}, // full-size capture
    };
    for (const SizeCase& c : cases) {
        QVTCamGetSettings()->m_alignPlanes = c.alignPlanes;
        QVTCamGetSettings()->m_resFactor = c.resFactor;
        std::vector<std::pair<const char*, ChrPal*>> recipes;
        for (const char* r : c.recipes)
            recipes.push_back({r, nullptr});
        fixture::SetRecipes(recipes);
        // An estimate of 0 stands for nothing to write, either because alignPlanes is 0 or because
        // no recipe gives a page, in line with the missing file in the extraction cases above.
        EXPECT_EQ(GetIndexTiffSize(), c.want) << c.alignPlanes << " " << c.recipes[0];
    }
}

} // namespace
