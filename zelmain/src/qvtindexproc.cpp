// Vegetation indices (NDVI, IPVI, SAVI, ZIZA-SAVI), the RGB composite and the TIFF colour maps.
#include "qvtindexproc.h"

#include "lebytes.h"
#include "qvtdebug.h"
#include "qvtprocs.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelsettings.h"
#include "zelwide.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

const char* const indexStrings[NO_INDEX + 1] = {"NDVI-M", "IPVI-M", "SAVI-M",    "RGB", "NDVI",
                                                "IPVI",   "SAVI",   "ZIZA-SAVI", "OFF"};

static_assert(INDEXMSG_DATA_MAX == V2HALFSIZE, "the index message holds a half-size raw frame");

namespace {

BOOL IsColourKind(IXT k) {
    return k == COLORNDVI || k == COLORIPVI || k == COLORSAVI;
}

// The colour of palette entry e as 8-bit red, green, blue (the integer reads 0xRRGGBB).
void EntryColour(const ChrPal* pal, int e, U16* r, U16* g, U16* b) {
    const U32 v = (U32)pal->intPalette[e];
    *r = (U16)((v >> 16) & 0xFF);
    *g = (U16)((v >> 8) & 0xFF);
    *b = (U16)(v & 0xFF);
}

// An 8-bit index page from the value of one formula (IndexValue's, not yet truncated), written
// without branches so that the compiler computes several pixels at once: truncating after the
// limits gives what IndexTo8 gives after truncating, and a NaN (a zero SAVI denominator) counts as
// an invalid pixel.
template <class Formula>
__attribute__((always_inline)) inline void IndexPlane8(const U16* __restrict ir,
                                                       const U16* __restrict vr, U8* __restrict out,
                                                       size_t n, Formula f) {
    for (size_t i = 0; i < n; ++i) {
        const float IRPix = ir[i], VRPix = vr[i];
        const double v = f(IRPix, VRPix);
        const bool number = v == v;
        const double limited = number ? std::min(std::max(v, 0.0), 65535.0) : 0.0;
        const int index = (int)limited >> 8;
        const bool valid = (IRPix >= MINCOUNT) & (VRPix >= MINRED) & number;
        out[i] = (U8)(valid ? index : INVALID_INDEX8);
    }
}

// An 8-bit page of a formula whose double-precision division is dear (NDVI, IPVI): a run of
// pixels is first worked out in single precision (`estimate`, given the sum of the two values
// with 1 added where it is 0), and only a valid pixel near a multiple of 256, where the two
// precisions could truncate to different bytes, is worked out again by `exact`. For valid pixels
// the two values differ by less than 0.08: the single-precision quotient and sum are within a few
// units in the last place, and the double-precision path's small term added to its denominator
// moves the value by at most 65535 x 1e-6 (every pair of values checked: see
// docs/PERFORMANCE.md). Both values lie in 0..65535.5 for every pixel, valid or not.
template <class Exact, class Estimate>
__attribute__((always_inline)) inline void
IndexPlane8Checked(const U16* __restrict ir, const U16* __restrict vr, U8* __restrict out, size_t n,
                   Exact exact, Estimate estimate) {
    constexpr size_t kRun = 1024;
    constexpr float kMargin = 0.25f;
    U8 near[kRun];
    for (size_t at = 0; at < n; at += kRun) {
        const size_t m = std::min(kRun, n - at);
        const U16* __restrict a = ir + at;
        const U16* __restrict b = vr + at;
        U8* __restrict o = out + at;
        for (size_t j = 0; j < m; ++j) {
            const float IRPix = a[j], VRPix = b[j];
            const bool valid = (IRPix >= MINCOUNT) & (VRPix >= MINRED);
            const float sum = IRPix + VRPix + (float)(a[j] + b[j] == 0);
            const float v = estimate(IRPix, VRPix, sum);
            const int k = (int)(v * (1.0f / 256.0f)); // v is not negative
            const float rest = v - (float)k * 256.0f; // exact: v below 2^16
            near[j] = valid & ((rest < kMargin) | (rest > 256.0f - kMargin));
            o[j] = (U8)(valid ? k : INVALID_INDEX8);
        }
        // Eight flags at a time: a pixel near a byte's edge is rare.
        for (size_t j = 0; j < m; j += 8) {
            uint64_t word = 0;
            std::memcpy(&word, near + j, std::min<size_t>(8, m - j));
            if (word == 0) continue;
            for (size_t q = j; q < std::min(j + 8, m); ++q)
                if (near[q]) IndexPlane8(a + q, b + q, o + q, 1, exact);
        }
    }
}

} // namespace

IXT IndexKindOf(const char* indexID) {
    for (int k = 0; k < NO_INDEX; ++k)
        if (strncmp(indexID, indexStrings[k], MAX_IDX_ID) == 0) return (IXT)k;
    return NO_INDEX;
}

SaviParams GetSaviParams(S16 saviLValue) {
    SaviParams p;
    p.L = (float)(saviLValue * 0.1);
    p.saviMult = 1.0f + p.L;
    p.saviLValue = (float)((double)(p.L * 65535.0f) + 0.0000001);
    return p;
}

BOOL IndexPixelValid(float IRPix, float VRPix) {
    return IRPix < MINCOUNT || VRPix < MINRED ? FALSE : TRUE;
}

double IndexValue(IXT kind, float IRPix, float VRPix, const SaviParams& p) {
    switch (kind) {
    case MONONDVI:
    case COLORNDVI: {
        const float diff = IRPix - VRPix;
        const float sum = IRPix + VRPix;
        return std::trunc(((double)diff / ((double)sum + 0.0000001) + 1.0) * 32767.5);
    }
    case MONOIPVI:
    case COLORIPVI: {
        const float prod = IRPix * 65535.5f;
        const float sum = IRPix + VRPix;
        return std::trunc((double)prod / ((double)sum + 0.000001));
    }
    case MONOSAVI:
    case COLORSAVI:
    case ZIZA_SAVI: {
        const float q = (IRPix - VRPix) / (IRPix + VRPix + p.saviLValue) * p.saviMult;
        return std::trunc(((double)q + 1.0) * 32767.5);
    }
    default:
        return NAN;
    }
}

// A NaN (a zero denominator with a negative soil factor) counts as an invalid pixel.
U8 IndexTo8(double v) {
    if (std::isnan(v)) return INVALID_INDEX8;
    if (v < 0) return 0;
    if (v >= 65536.0) return 255;
    return (U8)((U32)v >> 8);
}

U16 IndexTo16(double v) {
    if (std::isnan(v)) return INVALID_INDEX16;
    if (v < 0) return 0;
    if (v >= 65535.0) return 65535;
    return (U16)v;
}

// The counters are whole words that the camera and the web front end read and write in one access
// each; everything else in the segment is written byte by byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the index message counters are little-endian words");
static_assert(offsetof(IndexMessage, msgOutCount) == 4, "index message counters");

BOOL sendZizaSavi(IndexMessage* msg, U16* plane1, U16* plane2, U16 width, U16 height) {
    if (msg == nullptr) {
        DebugMsg(3, "\rZIZA-SAVI: no index message segment, nothing sent\n");
        return FALSE;
    }
    const U32 samples = (U32)width * height;
    if (samples > INDEXMSG_DATA_MAX / 2) {
        DebugMsg(2, "\rZIZA-SAVI image %u x %u does not fit the index message, skipped\n", width,
                 height);
        return FALSE;
    }
    waitForIndexReader(msg);
    IndexMessage header;
    memset(&header, 0, sizeof header);
    fillIndexMsg(&header, width, height);
    U8* segment = reinterpret_cast<U8*>(msg);
    StoreIndexMsgHeader(segment, header);
    const SaviParams p = GetSaviParams(QVTCamGetSettings()->m_saviLValue);
    LeWriter out(segment + INDEXMSG_DATA_OFFSET);
    for (U32 i = 0; i < samples; ++i) {
        const float ir = plane1[i], vr = plane2[i];
        out.u16(IndexPixelValid(ir, vr) ? IndexTo16(IndexValue(ZIZA_SAVI, ir, vr, p))
                                        : (U16)INVALID_INDEX16);
    }
    // The reader compares the counters: the samples must be in place before the count moves.
    __atomic_store_n(&msg->msgInCount, __atomic_load_n(&msg->msgInCount, __ATOMIC_RELAXED) + 1,
                     __ATOMIC_RELEASE);
    return TRUE;
}

ZEL_WIDE_LOOP BOOL genIndex(IXT indexType, U16* plane1, U16* plane2, U16* plane3, U16* plane4,
                            U8* dest, U16 width, U16 height, U16 bytesPerRow, ChrPal* myPalette) {
    (void)plane3;
    (void)plane4;
    (void)bytesPerRow;
    if (indexType == ZIZA_SAVI) {
        sendZizaSavi(GetIndexMsgBuff(), plane1, plane2, width, height);
        return FALSE;
    }
    if (indexType == COLORRGB || indexType >= NO_INDEX || indexType < MONONDVI) return FALSE;
    if (plane1 == nullptr || plane2 == nullptr || dest == nullptr) return FALSE;
    const SaviParams p = GetSaviParams(QVTCamGetSettings()->m_saviLValue);
    const size_t n = (size_t)width * height;
    switch (indexType) {
    case MONONDVI:
    case COLORNDVI:
        IndexPlane8Checked(
            plane1, plane2, dest, n,
            [](float ir, float vr) {
                return ((double)(ir - vr) / ((double)(ir + vr) + 0.0000001) + 1.0) * 32767.5;
            },
            [](float ir, float vr, float sum) { return ((ir - vr) / sum + 1.0f) * 32767.5f; });
        break;
    case MONOIPVI:
    case COLORIPVI:
        IndexPlane8Checked(
            plane1, plane2, dest, n,
            [](float ir, float vr) {
                return (double)(ir * 65535.5f) / ((double)(ir + vr) + 0.000001);
            },
            [](float ir, float, float sum) { return (ir * 65535.5f) / sum; });
        break;
    default:
        IndexPlane8(plane1, plane2, dest, n, [p](float ir, float vr) {
            const float q = (ir - vr) / (ir + vr + p.saviLValue) * p.saviMult;
            return ((double)q + 1.0) * 32767.5;
        });
        break;
    }
    setPalette(indexType, myPalette);
    return TRUE;
}

ZEL_WIDE_LOOP BOOL genRGB(S16* plane1, S16* plane2, S16* plane3, U8* dest, U16 width, U16 height) {
    if (plane1 == nullptr || plane2 == nullptr || plane3 == nullptr || dest == nullptr)
        return FALSE;
    const size_t n = (size_t)width * height;
    for (size_t i = 0; i < n; ++i) {
        dest[3 * i] = (U8)((U16)plane1[i] >> 8);
        dest[3 * i + 1] = (U8)((U16)plane2[i] >> 8);
        dest[3 * i + 2] = (U8)((U16)plane3[i] >> 8);
    }
    return TRUE;
}

void setPalette(IXT index, ChrPal* myPalette) {
    const ChrPal* pal = myPalette ? myPalette : &DefaultPalette;
    U16* red = GetIndexTiffHeader()->paletteData;
    U16* green = red + 256;
    U16* blue = red + 512;
    if (!IsColourKind(index)) {
        for (int i = 0; i < 256; ++i)
            red[i] = green[i] = blue[i] = (U16)(i * 257);
        return;
    }
    U16 ulimit, llimit;
    if (pal->intPalette[17] < 0) {
        const QVTSettings* s = QVTCamGetSettings();
        ulimit = (U16)s->m_PaletteUpperLimit;
        llimit = (U16)s->m_PaletteLowerLimit;
    } else {
        ulimit = (U16)pal->intPalette[17];
        llimit = (U16)pal->intPalette[18];
    }
    // The difference of the two unsigned limits is taken as a signed int.
    if ((int)ulimit - (int)llimit < MINSPAN) llimit = (U16)(ulimit - MINSPAN);
    if (ulimit < llimit || ulimit > 255) {
        llimit = 0;
        ulimit = 255;
    }
    const float divisor = (float)(ulimit - llimit) / 16.0f;
    DebugMsg(4, "\rPalette Divisor: %f\n", divisor);
    for (int i = 0; i < 256; ++i) {
        if (i < llimit || i > ulimit) {
            red[i] = green[i] = blue[i] = (U16)(i * 257);
            continue;
        }
        int bin = (int)((float)(i - llimit) / divisor);
        if (bin > 15) bin = 15;
        const int palIndex = 15 - bin + (i > 128 ? 1 : 0);
        U16 r, g, b;
        EntryColour(pal, palIndex, &r, &g, &b);
        red[i] = (U16)(r * 256);
        green[i] = (U16)(g * 256);
        blue[i] = (U16)(b * 256);
        DebugMsg(4, "\rNext Index: %d for pix %d %d\n", palIndex, i, i - llimit);
    }
}

void CopyRecipes(RecipeCopy out[MAX_INDEX_PROCS]) {
    std::lock_guard<std::mutex> g(PaletteLock);
    for (int i = 0; i < MAX_INDEX_PROCS; ++i) {
        memcpy(out[i].indexID, IndexArray[i].indexID, MAX_IDX_ID);
        out[i].indexID[MAX_IDX_ID - 1] = '\0';
        out[i].hasPalette = IndexArray[i].palData ? TRUE : FALSE;
        out[i].palette = IndexArray[i].palData ? *IndexArray[i].palData : DefaultPalette;
    }
}

U16 ThereAreIndexRecipes() {
    RecipeCopy recipes[MAX_INDEX_PROCS];
    CopyRecipes(recipes);
    U16 n = 0;
    for (const RecipeCopy& r : recipes)
        if (strncmp(r.indexID, "OFF", MAX_IDX_ID) != 0) ++n;
    return n;
}
