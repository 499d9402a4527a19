// Colour processing: demosaic of the flattened mosaic, colour matrix, gamma-corrected luminance
// with chroma, chroma low-pass, and three 16-bit planes with highlight rules and reflectance.
#include "imager.h"
#include "qvtdebug.h"
#include "qvtprocs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <algorithm>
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

// Rows of the conversion's working window (a picture of this height or less fits whole).
constexpr size_t kWindowRows = 64;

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

// The record from the block's first '>' on, as a terminated copy (the block need not end with a
// NUL); false when the block has no record.
bool recordCopy(const char* mdata, char rec[METADATASIZE + 1]) {
    if (!mdata) return false;
    const char* gt = static_cast<const char*>(std::memchr(mdata, '>', METADATASIZE));
    if (!gt) return false;
    const size_t n = METADATASIZE - static_cast<size_t>(gt - mdata);
    std::memcpy(rec, gt, n);
    rec[n] = '\0';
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

BOOL getCaptureTime(const char* mdata, U32* seconds) {
    char rec[METADATASIZE + 1];
    if (!seconds || !recordCopy(mdata, rec)) return FALSE;
    const char* p = rec;
    long long t;
    if (!readLiteral(p, ">TIME:") || !readNumber(p, 0, UINT_MAX, &t) || *p != '.') return FALSE;
    *seconds = static_cast<U32>(t);
    return TRUE;
}

BOOL getIlsValues(const char* mdata, IlsReadings* out) {
    char rec[METADATASIZE + 1];
    if (!out || !recordCopy(mdata, rec)) return FALSE;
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

// ---------------------------------------------------------------- rows of the steps

namespace {

// Slots of a row: the samples at even columns sit in slot `even`, those at odd columns in `odd`;
// each pixel's other slot of the two gets the average of its left and right neighbours.
struct RowSlots {
    int even, odd;
};

RowSlots rowSlots(size_t r, U16 colOrder, U16 rOrder) {
    const int A = colOrder == 0 ? 0 : 2;
    const int B = colOrder == 0 ? 2 : 0;
    return isFirstKind(r, colOrder, rOrder) ? RowSlots{A, 1} : RowSlots{1, B};
}

// The colour a row lacks: the one of the rows above and below.
int missingSlot(size_t r, U16 colOrder, U16 rOrder) {
    const RowSlots s = rowSlots(r, colOrder, rOrder);
    return 3 - s.even - s.odd;
}

inline void samplePixel(S16* px, int own, int other, int sample, int left, int right) {
    px[own] = static_cast<S16>(sample << SAMPLESHIFTA);
    px[other] = static_cast<S16>((left + right) << SAMPLESHIFTB);
}

void loadSampleRow(S16* __restrict dst, const U16* __restrict in, size_t W, RowSlots s) {
    size_t c = 1;
    for (; c + 2 < W; c += 2) { // c odd, c + 1 even, both with two neighbours
        samplePixel(dst + 3 * c, s.odd, s.even, in[c], in[c - 1], in[c + 1]);
        samplePixel(dst + 3 * c + 3, s.even, s.odd, in[c + 1], in[c], in[c + 2]);
    }
    for (; c + 1 < W; ++c)
        samplePixel(dst + 3 * c, (c & 1) ? s.odd : s.even, (c & 1) ? s.even : s.odd, in[c],
                    in[c - 1], in[c + 1]);
    // An edge pixel lacks a neighbour: it is taken equal to the one present. (Stitching replaces
    // the edge pixels; only a picture two pixels wide keeps such a value.)
    samplePixel(dst, s.even, s.odd, in[0], in[1], in[1]);
    const size_t l = W - 1;
    samplePixel(dst + 3 * l, (l & 1) ? s.odd : s.even, (l & 1) ? s.even : s.odd, in[l], in[l - 1],
                in[l - 1]);
}

// A row from the rows above and below, which still hold their loaded samples.
void completeRow(S16* row, size_t W, int missing, size_t refineFrom) {
    const S16* up = row - 3 * W;
    const S16* dn = row + 3 * W;
    for (size_t c = 0; c < W; ++c)
        row[3 * c + missing] =
            static_cast<S16>((up[3 * c + missing] + dn[3 * c + missing] + 1) >> 1);
    // Green interpolated across the row takes the vertical average where the row varies more.
    // At the ends the neighbours are those of the adjacent rows in memory (edge pixels only).
    for (size_t c = refineFrom; c < W; c += 2) {
        const S16* g = row + 3 * c + 1;
        const int gt = up[3 * c + 1], gb = dn[3 * c + 1];
        if (std::abs(g[-3] - g[3]) > std::abs(gt - gb))
            row[3 * c + 1] = static_cast<S16>((gt + gb + 1) >> 1);
    }
}

// A picture of two rows: the second row's lacking colour from the first (the only neighbour,
// taken for both); the first row is replaced by the second when stitching.
void completeSecondOfTwo(S16* row0, size_t W, int missing) {
    S16* row1 = row0 + 3 * W;
    for (size_t c = 0; c < W; ++c)
        row1[3 * c + missing] = row0[3 * c + missing];
}

void stitchRowEnds(S16* row, size_t W) {
    std::memcpy(row, row + 3, 3 * sizeof(S16));
    std::memcpy(row + 3 * (W - 1), row + 3 * (W - 2), 3 * sizeof(S16));
}

void xformRow(S16* row, size_t W) {
    for (size_t p = 0; p < W; ++p)
        xformPix(row + 3 * p);
}

// U and V of a row from the eleven neighbours, summed in sliding windows: five along the row and
// three in each of the rows above and below, by pixel index, so the windows run on into the
// adjacent rows at the ends. The row above already holds its filtered values.
void chromaRow(S16* row, size_t W, S16* rowBuf) {
    const ptrdiff_t w = static_cast<ptrdiff_t>(W);
    const S16* u = row + 1; // pixel p of the window: u[3 * p], p relative to the row's start
    const S16* v = row + 2;
    auto sum = [](const S16* s, ptrdiff_t from, ptrdiff_t to) {
        int t = 0;
        for (ptrdiff_t i = from; i <= to; ++i)
            t += s[3 * i] - HALFRANGE;
        return t;
    };
    int su = sum(u, -w - 1, -w + 1) + sum(u, -2, 2) + sum(u, w - 1, w + 1);
    int sv = sum(v, -w - 1, -w + 1) + sum(v, -2, 2) + sum(v, w - 1, w + 1);
    for (ptrdiff_t p = 0;; ++p) {
        rowBuf[2 * p] = static_cast<S16>(su / 11 + HALFRANGE);
        rowBuf[2 * p + 1] = static_cast<S16>(sv / 11 + HALFRANGE);
        if (p + 1 == w) break;
        // Slide the three windows one pixel on (the offsets of 8192 cancel).
        su += u[3 * (p + 3)] - u[3 * (p - 2)] + u[3 * (p - w + 2)] - u[3 * (p - w - 1)] +
              u[3 * (p + w + 2)] - u[3 * (p + w - 1)];
        sv += v[3 * (p + 3)] - v[3 * (p - 2)] + v[3 * (p - w + 2)] - v[3 * (p - w - 1)] +
              v[3 * (p + w + 2)] - v[3 * (p + w - 1)];
    }
    for (size_t c = 0; c < W; ++c) {
        row[3 * c + 1] = rowBuf[2 * c];
        row[3 * c + 2] = rowBuf[2 * c + 1];
    }
}

void convertRow(const S16* __restrict row, size_t n, U16* __restrict red, U16* __restrict green,
                U16* __restrict blue, BOOL scale, const float scales[3]) {
    for (size_t j = 0; j < n; ++j) {
        const int C = row[3 * j] - 1024;
        const int D = row[3 * j + 1] - HALFRANGE;
        const int E = row[3 * j + 2] - HALFRANGE;
        const int r = limit16((298 * C + 409 * E + 128) >> 5);
        const int b = limit16((298 * C + 516 * D + 128) >> 5); // below 0: 0, and the normal green
        int g = (b > 53760 && r > 65280) ? b : limit16((298 * C - 100 * D - 208 * E + 128) >> 5);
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

void setMatrix(const float k[9]) {
    k0 = k[0], k1 = k[1], k2 = k[2], k3 = k[3], k4 = k[4], k5 = k[5], k6 = k[6], k7 = k[7],
    k8 = k[8];
}

} // namespace

// ---------------------------------------------------------------- the steps, whole picture

void loadSamples(S16* block, const U16* in, U16 W, U16 H, U16 colOrder, U16 rOrder) {
    for (size_t r = 0; r < H; ++r) {
        loadSampleRow(block + 3 * r * W, in + r * W, W, rowSlots(r, colOrder, rOrder));
        ProcYield(50);
    }
}

void vertFilterInterpolate(S16* block, U16 W, U16 H, U16 colOrder, U16 rOrder) {
    if (H == 2) completeSecondOfTwo(block, W, missingSlot(1, colOrder, rOrder));
    for (size_t m = 1; m + 1 < H; ++m)
        completeRow(block + 3 * m * W, W, missingSlot(m, colOrder, rOrder),
                    isFirstKind(m, colOrder, rOrder) ? 0 : 1);
}

void stitchEdges(S16* block, U16 W, U16 H) {
    const size_t rowWords = 3 * static_cast<size_t>(W);
    std::memcpy(block, block + rowWords, rowWords * sizeof(S16));
    std::memcpy(block + (H - 1) * rowWords, block + (H - 2) * rowWords, rowWords * sizeof(S16));
    for (size_t r = 0; r < H; ++r)
        stitchRowEnds(block + r * rowWords, W);
}

void colorXForm(S16* block, U16 W, U16 H, const float k[9]) {
    setMatrix(k);
    GetGammaTable();
    for (size_t r = 0; r < H; ++r)
        xformRow(block + 3 * r * W, W);
}

void chromaFilter(S16* block, U16 W, U16 H) {
    if (H <= 4) return;
    std::vector<S16> rowBuf(2 * static_cast<size_t>(W));
    for (size_t m = 2; m + 2 < H; ++m) {
        chromaRow(block + 3 * m * W, W, rowBuf.data());
        ProcYield(10);
    }
}

void convertYUVDib(const S16* block, U16 W, U16 H, U16* red, U16* green, U16* blue, BOOL scale,
                   const float scales[3]) {
    convertRow(block, static_cast<size_t>(W) * H, red, green, blue, scale, scales);
}

// ---------------------------------------------------------------- the conversion

void setColorTarget(void* redPlane, void* greenPlane, void* bluePlane, U16 width, U16 height) {
    redArray = static_cast<U16*>(redPlane);
    greenArray = static_cast<U16*>(greenPlane);
    blueArray = static_cast<U16*>(bluePlane);
    clrWidth = width;
    clrHeight = height;
}

// The steps run row by row, each row as soon as the rows it reads are ready, in a window of
// rows that slides down the picture: the rows stay in the cache and only a few hundred
// kilobytes are needed. The results are those of the steps run one after the other over the
// whole picture.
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
    const size_t W = clrWidth, H = clrHeight;
    // The edge stitching needs two rows and two columns.
    if (W < 2 || H < 2) {
        DebugMsg(2, "\rColorMagic: no picture in a %u x %u mosaic\n", clrWidth, clrHeight);
        return nullptr;
    }
    GetGammaTable();
    float k[9];
    for (int i = 0; i < 9; ++i)
        k[i] = static_cast<float>(cpf[i]) * static_cast<float>(cpf[10 + i / 3]) / 10000.0f;
    setMatrix(k);
    const size_t rowWords = 3 * W;
    const size_t winRows = std::min<size_t>(H, kWindowRows);
    S16* win = static_cast<S16*>(malloc(winRows * rowWords * sizeof(S16)));
    if (!win) return nullptr;

    const bool planes = redArray && greenArray && blueArray;
    const BOOL mode = QVTCamGetSettings()->m_reflectanceCalc;
    float scales[3] = {1.0f, 1.0f, 1.0f};
    if (planes) computeIlsScales(mode, jmData, cpf, scales);
    ilsRedScale = scales[0], ilsGreenScale = scales[1], ilsBlueScale = scales[2];

    size_t base = 0; // picture row held in the window's first row
    auto rowAt = [&](size_t r) { return win + (r - base) * rowWords; };
    const bool filter = H > 4;
    std::vector<S16> rowBuf(2 * W);
    size_t xformed = 0, filtered = 2, converted = 0;
    // Rows [0, ready) are complete and stitched and no longer read as colours.
    auto advance = [&](size_t ready) {
        for (; xformed < ready; ++xformed)
            xformRow(rowAt(xformed), W);
        // Filtering row m reads rows m - 2 (its last pixel) to m + 2 (its first pixel).
        for (; filter && filtered + 2 < H && filtered + 3 <= xformed; ++filtered) {
            chromaRow(rowAt(filtered), W, rowBuf.data());
            ProcYield(10);
        }
        for (; planes && converted < xformed; ++converted) {
            const bool final =
                !filter || converted < 2 || converted + 2 >= H || converted < filtered;
            if (!final) break;
            const size_t at = converted * W;
            convertRow(rowAt(converted), W, redArray + at, greenArray + at, blueArray + at,
                       mode != 0, scales);
        }
    };
    for (size_t r = 0; r < H; ++r) {
        if (r - base == winRows) {
            // Window full: keep from the oldest row a step still reads.
            size_t keep = std::min(r - 2, xformed); // the next completion reads row r - 2
            if (filter && filtered + 2 < H) keep = std::min(keep, filtered - 2);
            if (planes) keep = std::min(keep, converted);
            if (keep <= base) { // cannot happen: a step would read more rows than the window
                free(win);
                return nullptr;
            }
            std::memmove(win, rowAt(keep), (r - keep) * rowWords * sizeof(S16));
            base = keep;
        }
        loadSampleRow(rowAt(r), rawData + r * W, W, rowSlots(r, columnOrder, rowOrder));
        ProcYield(50);
        if (r < 2) continue;
        const size_t m = r - 1; // its neighbours are loaded now
        completeRow(rowAt(m), W, missingSlot(m, columnOrder, rowOrder),
                    isFirstKind(m, columnOrder, rowOrder) ? 0 : 1);
        stitchRowEnds(rowAt(m), W);
        if (m == 1) std::memcpy(rowAt(0), rowAt(1), rowWords * sizeof(S16));
        advance(m); // row m is read by the completion of row m + 1
    }
    if (H == 2) {
        completeSecondOfTwo(rowAt(0), W, missingSlot(1, columnOrder, rowOrder));
        stitchRowEnds(rowAt(1), W);
        std::memcpy(rowAt(0), rowAt(1), rowWords * sizeof(S16));
    } else {
        std::memcpy(rowAt(H - 1), rowAt(H - 2), rowWords * sizeof(S16));
    }
    advance(H);
    return win;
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
