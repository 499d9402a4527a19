// Colour processing: demosaic of the flattened mosaic, colour matrix, gamma-corrected luminance
// with chroma, chroma low-pass, and three 16-bit planes with highlight rules and reflectance.
#include "imager.h"
#include "qvtdebug.h"
#include "qvtprocs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::atomic<bool> yieldsOn{true};

U16 gammaTable[GAMMA_ENTRIES];
std::once_flag gammaOnce;

// One conversion at a time: the size, the planes, the matrix and the Bayer order.
U16 clrWidth = 0, clrHeight = 0;
U16* redArray = nullptr;
U16* greenArray = nullptr;
U16* blueArray = nullptr;
float k0, k1, k2, k3, k4, k5, k6, k7, k8;
U16 columnOrder = 0, rowOrder = 0;
float ilsRedScale = 1.0f, ilsGreenScale = 1.0f, ilsBlueScale = 1.0f;

void buildGammaTable() {
    const double exponent = 1.0 / static_cast<double>(FINALGAMMA);
    for (int i = 0; i < GAMMA_ENTRIES; ++i) {
        if (i > 16383) {
            gammaTable[i] = 16383;
            continue;
        }
        const double v = std::floor(16383.0 * std::pow(i / 16383.0, exponent) + 0.5);
        gammaTable[i] = static_cast<U16>(v > 16383.0 ? 16383.0 : v);
    }
}

// Slot s of pixel p in a working block.
inline S16& slot(S16* block, size_t p, int s) {
    return block[3 * p + static_cast<size_t>(s)];
}

// C's truncating conversion, kept defined for sums beyond the int range.
inline int truncToInt(double x) {
    if (!(x > static_cast<double>(INT_MIN))) return x == x ? INT_MIN : 0;
    if (x >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(x);
}

// A working word: values beyond 16 bits saturate instead of wrapping.
inline S16 toWord(int v) {
    return static_cast<S16>(v > SHRT_MAX ? SHRT_MAX : v < SHRT_MIN ? SHRT_MIN : v);
}

inline U16 limit16(int v) {
    return static_cast<U16>(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

// A plane value times its reflectance factor, truncated and limited to 65535.
inline U16 scaled(int v, float f) {
    const float p = static_cast<float>(v) * f;
    return p >= 65535.0f ? 65535 : static_cast<U16>(p);
}

bool isFirstKind(size_t r, U16 colOrder, U16 rOrder) {
    return ((r ^ rOrder) & 1u) == colOrder;
}

// Colour matrix, then the colour difference signals and the gamma-corrected green.
inline void xformPix(S16* px) {
    const float B = px[0], G = px[1], R = px[2];
    const float Rp = k0 * R + k1 * G + k2 * B;
    const float Gp = k3 * R + k4 * G + k5 * B;
    const float Bp = k6 * R + k7 * G + k8 * B;
    const float su = -38.0f * Rp - 74.0f * Gp + 112.0f * Bp;
    const float sv = 112.0f * Rp - 94.0f * Gp - 18.0f * Bp;
    const int U = (truncToInt(static_cast<double>(su) + 8192.0) >> 8) + HALFRANGE;
    const int V = (truncToInt(static_cast<double>(sv) + 8192.0) >> 8) + HALFRANGE;
    px[0] = static_cast<S16>(gammaTable[static_cast<U16>(px[1])]);
    px[1] = toWord(U);
    px[2] = toWord(V);
}

// Reads a decimal field; FALSE when it is missing or outside lo..hi.
bool readNumber(const char*& p, long long lo, long long hi, long long* v) {
    char* end = nullptr;
    errno = 0;
    const long long x = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE || x < lo || x > hi) return false;
    *v = x;
    p = end;
    return true;
}

bool readLiteral(const char*& p, const char* lit) {
    const size_t n = std::strlen(lit);
    if (std::strncmp(p, lit, n) != 0) return false;
    p += n;
    return true;
}

// (calExp / exposure) x (calValue / reading), or 1 when that is undefined, infinite or not above 0.
float exposureFactor(const char* band, int calExp, U32 exposure, int calValue, int reading) {
    if (exposure == 0 || reading == 0) {
        DebugMsg(2, "\rReflectance: %s reading %d, exposure %u: %s factor 1\n", band, reading,
                 exposure, band);
        return 1.0f;
    }
    const float f = (static_cast<float>(calExp) / static_cast<float>(exposure)) *
                    (static_cast<float>(calValue) / static_cast<float>(reading));
    return std::isfinite(f) && f > 0.0f ? f : 1.0f;
}

// (a / b) / (c / d) of mode 2, or 1 when a term is 0 or the result is not above 0.
float ratioFactor(const char* band, float live, float cal, bool anyZero) {
    if (anyZero) {
        DebugMsg(2, "\rReflectance: a %s reading or calibration value is 0: factor 1\n", band);
        return 1.0f;
    }
    const float f = live / cal;
    return std::isfinite(f) && f > 0.0f ? f : 1.0f;
}

} // namespace

// ---------------------------------------------------------------- yields

void SetProcYields(BOOL on) {
    yieldsOn = on != FALSE;
}

BOOL ProcYieldsOn() {
    return yieldsOn ? TRUE : FALSE;
}

void ProcYield(U32 us) {
    if (yieldsOn) ZelSleepUs(us);
}

// ---------------------------------------------------------------- tables and metadata

const U16* GetGammaTable() {
    std::call_once(gammaOnce, buildGammaTable);
    return gammaTable;
}

BOOL getIlsValues(const char* mdata, IlsReadings* out) {
    if (!mdata || !out) return FALSE;
    const char* gt = static_cast<const char*>(std::memchr(mdata, '>', METADATASIZE));
    if (!gt) return FALSE;
    // The block need not end with a NUL: parse a terminated copy.
    char rec[METADATASIZE + 1];
    const size_t n = METADATASIZE - static_cast<size_t>(gt - mdata);
    std::memcpy(rec, gt, n);
    rec[n] = '\0';
    const char* p = rec;
    long long t, ils[4], temp, exposure;
    const bool ok =
        readLiteral(p, ">TIME:") && readNumber(p, 0, UINT_MAX, &t) && readLiteral(p, ".ILS:") &&
        readNumber(p, INT_MIN, INT_MAX, &ils[0]) && readNumber(p, INT_MIN, INT_MAX, &ils[1]) &&
        readNumber(p, INT_MIN, INT_MAX, &ils[2]) && readNumber(p, INT_MIN, INT_MAX, &ils[3]) &&
        readLiteral(p, ".TEMP:") && readNumber(p, INT_MIN, INT_MAX, &temp) &&
        readLiteral(p, ".EXPOSURE:") && readNumber(p, 0, UINT_MAX, &exposure);
    if (!ok) return FALSE;
    out->time = static_cast<U32>(t);
    out->nir = static_cast<int>(ils[0]);
    out->red = static_cast<int>(ils[1]);
    out->green = static_cast<int>(ils[2]);
    out->blue = static_cast<int>(ils[3]);
    out->temp = static_cast<int>(temp);
    out->exposure = static_cast<U32>(exposure);
    return TRUE;
}

void computeIlsScales(int mode, const char* mdata, const int* cpf, float scales[3]) {
    scales[0] = scales[1] = scales[2] = 1.0f;
    if (mode != 1 && mode != 2) return;
    IlsReadings r;
    if (!getIlsValues(mdata, &r)) {
        DebugMsg(2, "\rReflectance: no complete light readings in the metadata: factors 1\n");
        return;
    }
    if (mode == 1) {
        DebugMsg(2, "\rexp:%u NIR:%d RED:%d GREEN:%d\n", r.exposure, r.nir, r.red, r.green);
        scales[0] = exposureFactor("NIR", cpf[20], r.exposure, cpf[17], r.nir);
        scales[1] = exposureFactor("RED", cpf[21], r.exposure, cpf[18], r.red);
        scales[2] = exposureFactor("GREEN", cpf[22], r.exposure, cpf[19], r.green);
        return;
    }
    DebugMsg(2, "\rNIR:%d RED:%d GREEN:%d\n", r.nir, r.red, r.green);
    const float cpfNir = static_cast<float>(cpf[18]) / static_cast<float>(cpf[17]);
    const float cpfGreen = static_cast<float>(cpf[18]) / static_cast<float>(cpf[19]);
    const float liveNir = static_cast<float>(r.red) / static_cast<float>(r.nir);
    const float liveGreen = static_cast<float>(r.red) / static_cast<float>(r.green);
    DebugMsg(2, "\rCPF ILS Ratio:NIR:%f  Green:%f\n", cpfNir, cpfGreen);
    DebugMsg(2, "\rLive ILS Ratio:NIR:%f  Green:%f\n", liveNir, liveGreen);
    scales[0] = ratioFactor("NIR", liveNir, cpfNir,
                            cpf[17] == 0 || cpf[18] == 0 || r.nir == 0 || r.red == 0);
    scales[2] = ratioFactor("GREEN", liveGreen, cpfGreen,
                            cpf[19] == 0 || cpf[18] == 0 || r.green == 0 || r.red == 0);
    DebugMsg(2, "\rColor Correction: NIR %f RED %f GREEN %f\n", scales[0], 1.0, scales[2]);
}

// ---------------------------------------------------------------- the steps

void loadSamples(S16* block, const U16* in, U16 W, U16 H, U16 colOrder, U16 rOrder) {
    const int A = colOrder == 0 ? 0 : 2;
    const int B = colOrder == 0 ? 2 : 0;
    for (size_t r = 0; r < H; ++r) {
        const U16* row = in + r * W;
        const size_t base = r * W;
        const bool first = isFirstKind(r, colOrder, rOrder);
        for (size_t k = 0; k < W; k += 2) {
            const bool hasNext = k + 1 < W;
            const int cur = row[k];
            const int next = hasNext ? row[k + 1] : cur;
            // Edge neighbours do not exist; the edge columns are replaced by stitchEdges.
            const int left = k > 0 ? row[k - 1] : next;
            const int after = k + 2 < W ? row[k + 2] : cur;
            if (first) {
                slot(block, base + k, A) = static_cast<S16>(cur << SAMPLESHIFTA);
                slot(block, base + k, 1) = static_cast<S16>((left + next) << SAMPLESHIFTB);
                if (hasNext) {
                    slot(block, base + k + 1, 1) = static_cast<S16>(next << SAMPLESHIFTA);
                    slot(block, base + k + 1, A) = static_cast<S16>((cur + after) << SAMPLESHIFTB);
                }
            } else {
                slot(block, base + k, 1) = static_cast<S16>(cur << SAMPLESHIFTA);
                slot(block, base + k, B) = static_cast<S16>((left + next) << SAMPLESHIFTB);
                if (hasNext) {
                    slot(block, base + k + 1, B) = static_cast<S16>(next << SAMPLESHIFTA);
                    slot(block, base + k + 1, 1) = static_cast<S16>((cur + after) << SAMPLESHIFTB);
                }
            }
        }
        ProcYield(50);
    }
}

void vertFilterInterpolate(S16* block, U16 W, U16 H, U16 colOrder, U16 rOrder) {
    const int A = colOrder == 0 ? 0 : 2;
    const int B = colOrder == 0 ? 2 : 0;
    for (size_t m = 1; m + 1 < H; ++m) {
        const bool first = isFirstKind(m, colOrder, rOrder);
        const int missing = first ? B : A;
        const size_t row = m * W, above = row - W, below = row + W;
        for (size_t c = 0; c < W; ++c)
            slot(block, row + c, missing) = static_cast<S16>(
                (slot(block, above + c, missing) + slot(block, below + c, missing) + 1) >> 1);
        // Green was interpolated across the row at even columns of first-kind rows and at odd
        // columns of second-kind rows; take the vertical average where the row varies more.
        for (size_t c = first ? 0 : 1; c < W; c += 2) {
            const int gl = slot(block, row + c - 1, 1);
            const int gr = slot(block, row + c + 1, 1);
            const int gt = slot(block, above + c, 1);
            const int gb = slot(block, below + c, 1);
            if (std::abs(gl - gr) > std::abs(gt - gb))
                slot(block, row + c, 1) = static_cast<S16>((gt + gb + 1) >> 1);
        }
    }
}

void stitchEdges(S16* block, U16 W, U16 H) {
    const size_t rowWords = 3 * static_cast<size_t>(W);
    std::memcpy(block, block + rowWords, rowWords * sizeof(S16));
    std::memcpy(block + (H - 1) * rowWords, block + (H - 2) * rowWords, rowWords * sizeof(S16));
    for (size_t r = 0; r < H; ++r) {
        S16* row = block + r * rowWords;
        std::memcpy(row, row + 3, 3 * sizeof(S16));
        std::memcpy(row + 3 * (W - 1), row + 3 * (W - 2), 3 * sizeof(S16));
    }
}

void colorXForm(S16* block, U16 W, U16 H, const float k[9]) {
    k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], k5 = k[5], k6 = k[6], k7 = k[7],
    k8 = k[8];
    GetGammaTable();
    const size_t n = static_cast<size_t>(W) * H;
    for (size_t p = 0; p < n; ++p)
        xformPix(block + 3 * p);
}

void chromaFilter(S16* block, U16 W, U16 H) {
    if (H <= 4) return;
    const ptrdiff_t w = W;
    const ptrdiff_t offsets[11] = {-2, -1, 0, 1, 2, -w - 1, -w, -w + 1, w - 1, w, w + 1};
    std::vector<S16> rowBuf(2 * static_cast<size_t>(W));
    for (ptrdiff_t m = 2; m + 2 < H; ++m) {
        for (ptrdiff_t c = 0; c < w; ++c) {
            const ptrdiff_t p = m * w + c;
            int su = 0, sv = 0;
            for (ptrdiff_t o : offsets) {
                su += block[3 * (p + o) + 1] - HALFRANGE;
                sv += block[3 * (p + o) + 2] - HALFRANGE;
            }
            rowBuf[2 * c] = static_cast<S16>(su / 11 + HALFRANGE);
            rowBuf[2 * c + 1] = static_cast<S16>(sv / 11 + HALFRANGE);
        }
        for (ptrdiff_t c = 0; c < w; ++c) {
            block[3 * (m * w + c) + 1] = rowBuf[2 * c];
            block[3 * (m * w + c) + 2] = rowBuf[2 * c + 1];
        }
        ProcYield(10);
    }
}

void convertYUVDib(const S16* block, U16 W, U16 H, U16* red, U16* green, U16* blue, BOOL scale,
                   const float scales[3]) {
    const size_t n = static_cast<size_t>(W) * H;
    for (size_t j = 0; j < n; ++j) {
        const int C = block[3 * j] - 1024;
        const int D = block[3 * j + 1] - HALFRANGE;
        const int E = block[3 * j + 2] - HALFRANGE;
        const int r = limit16((298 * C + 409 * E + 128) >> 5);
        int b = (298 * C + 516 * D + 128) >> 5;
        b = b < 0 ? 0 : b > 65535 ? 65535 : b;
        int g;
        if (b > 53760 && r > 65280)
            g = b;
        else
            g = limit16((298 * C - 100 * D - 208 * E + 128) >> 5);
        if (b > 32768 && r > 65280 && g < 25600) g = 65280;
        if (scale) {
            red[j] = scaled(r, scales[0]);
            green[j] = scaled(g, scales[1]);
            blue[j] = scaled(b, scales[2]);
        } else {
            red[j] = static_cast<U16>(r);
            green[j] = static_cast<U16>(g);
            blue[j] = static_cast<U16>(b);
        }
    }
}

// ---------------------------------------------------------------- the conversion

void setColorTarget(void* redPlane, void* greenPlane, void* bluePlane, U16 width, U16 height) {
    redArray = static_cast<U16*>(redPlane);
    greenArray = static_cast<U16*>(greenPlane);
    blueArray = static_cast<U16*>(bluePlane);
    clrWidth = width;
    clrHeight = height;
}

S16* ColorMagic(U16* rawData, int* cpf) {
    if (!rawData || !cpf) return nullptr;
    switch (QVTImagerGetInfo()->colorPattern) {
    case RG_BAYER:
        columnOrder = 1, rowOrder = 1;
        break;
    case GB_BAYER:
        columnOrder = 1, rowOrder = 0;
        break;
    case GR_BAYER:
        columnOrder = 0, rowOrder = 1;
        break;
    case BG_BAYER:
        columnOrder = 0, rowOrder = 0;
        break;
    default:
        return nullptr;
    }
    const U16 W = clrWidth, H = clrHeight;
    // The edge stitching needs two rows and two columns.
    if (W < 2 || H < 2) {
        DebugMsg(2, "\rColorMagic: no picture in a %u x %u mosaic\n", W, H);
        return nullptr;
    }
    GetGammaTable();
    float k[9];
    for (int i = 0; i < 9; ++i)
        k[i] = static_cast<float>(cpf[i]) * static_cast<float>(cpf[10 + i / 3]) / 10000.0f;
    const size_t words = (static_cast<size_t>(W) + 8) * (static_cast<size_t>(H) + 8) * 3;
    S16* block = static_cast<S16*>(malloc(words * sizeof(S16)));
    if (!block) return nullptr;

    loadSamples(block, rawData, W, H, columnOrder, rowOrder);
    vertFilterInterpolate(block, W, H, columnOrder, rowOrder);
    stitchEdges(block, W, H);
    colorXForm(block, W, H, k);
    chromaFilter(block, W, H);
    if (redArray && greenArray && blueArray) {
        const BOOL mode = QVTCamGetSettings()->m_reflectanceCalc;
        float scales[3];
        computeIlsScales(mode, jmData, cpf, scales);
        ilsRedScale = scales[0], ilsGreenScale = scales[1], ilsBlueScale = scales[2];
        convertYUVDib(block, W, H, redArray, greenArray, blueArray, mode != 0, scales);
    }
    return block;
}

BOOL GetRGBPlanes(void** redPlane, void** greenPlane, void** bluePlane, U16* dataIn, int* cpf,
                  rgbGeometry* G) {
    if (!redPlane || !greenPlane || !bluePlane || !G) return FALSE;
    setColorTarget(*redPlane, *greenPlane, *bluePlane, G->width, G->height);
    S16* block = ColorMagic(dataIn, cpf);
    // The planes belong to the caller; forget them so no later call writes there by mistake.
    setColorTarget(nullptr, nullptr, nullptr, G->width, G->height);
    if (!block) return FALSE;
    free(block);
    return TRUE;
}
