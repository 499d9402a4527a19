// Colour processing: demosaic of the flattened mosaic, colour matrix, gamma-corrected luminance
// with chroma, chroma low-pass, and three 16-bit planes with highlight rules and reflectance.
#include "imager.h"
#include "qvtdebug.h"
#include "qvtprocs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"
#include "zelwide.h"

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

// One conversion at a time: the size, the planes and the Bayer order.
U16 clrWidth = 0, clrHeight = 0;
U16* redArray = nullptr;
U16* greenArray = nullptr;
U16* blueArray = nullptr;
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

// A plane value times its reflectance factor, truncated and limited to 65535.
inline U16 scaled(int v, float f) {
    const float p = static_cast<float>(v) * f; // v and f are not negative
    return static_cast<U16>(static_cast<int>(std::min(p, 65535.0f)));
}

bool isFirstKind(size_t r, U16 colOrder, U16 rOrder) {
    return ((r ^ rOrder) & 1u) == colOrder;
}

// The colour difference signal of one pixel: (trunc(s + 8192.0) >> 8) + 8192, as a word.
inline S16 chromaOf(float s) {
    return toWord((truncToInt(static_cast<double>(s) + 8192.0) >> 8) + HALFRANGE);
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
    if (yieldsOn) ZelPauseUs(us);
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

// The working rows hold each slot as a plane of its own (s0, s1, s2, each W words a row, rows
// one after the other), so that every step runs along contiguous words and the compiler can work
// on several pixels at once. Pixel p of a slot plane sits where pixel p of the picture's memory
// order would: a step that reads past a row's end reads the adjacent row, as it always did.
struct Row {
    S16* s[3];
};

Row rowIn(S16* const planes[3], size_t offset) {
    return Row{{planes[0] + offset, planes[1] + offset, planes[2] + offset}};
}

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

inline S16 ownSample(int sample) {
    return static_cast<S16>(sample << SAMPLESHIFTA);
}
inline S16 pairSample(int left, int right) {
    return static_cast<S16>((left + right) << SAMPLESHIFTB);
}

ZEL_WIDE_LOOP void loadSampleRow(const Row& dst, const U16* __restrict in, size_t W, RowSlots s) {
    S16* __restrict ev = dst.s[s.even];
    S16* __restrict od = dst.s[s.odd];
    // Pairs of an odd and an even column, both with two neighbours.
    size_t c = 1;
    for (; c + 2 < W; c += 2) {
        od[c] = ownSample(in[c]);
        ev[c] = pairSample(in[c - 1], in[c + 1]);
        ev[c + 1] = ownSample(in[c + 1]);
        od[c + 1] = pairSample(in[c], in[c + 2]);
    }
    for (; c + 1 < W; ++c) {
        ((c & 1) ? od : ev)[c] = ownSample(in[c]);
        ((c & 1) ? ev : od)[c] = pairSample(in[c - 1], in[c + 1]);
    }
    // An edge pixel lacks a neighbour: it is taken equal to the one present. (Stitching replaces
    // the edge pixels; only a picture two pixels wide keeps such a value.)
    ev[0] = ownSample(in[0]);
    od[0] = pairSample(in[1], in[1]);
    const size_t l = W - 1;
    ((l & 1) ? od : ev)[l] = ownSample(in[l]);
    ((l & 1) ? ev : od)[l] = pairSample(in[l - 1], in[l - 1]);
}

// A row from the rows above and below, which still hold their loaded samples.
ZEL_WIDE_LOOP void completeRow(const Row& row, const Row& up, const Row& dn, size_t W, int missing,
                               size_t refineFrom) {
    S16* __restrict x = row.s[missing];
    const S16* __restrict xu = up.s[missing];
    const S16* __restrict xd = dn.s[missing];
    for (size_t c = 0; c < W; ++c)
        x[c] = static_cast<S16>((xu[c] + xd[c] + 1) >> 1);
    // Green interpolated across the row takes the vertical average where the row varies more.
    // At the ends the neighbours are those of the adjacent rows in memory (edge pixels only).
    // (The sites written and the sites read alternate, so the pixels are independent.)
    S16* g = row.s[1];
    const S16* gu = up.s[1];
    const S16* gd = dn.s[1];
    for (size_t c = refineFrom; c < W; c += 2) {
        const int gt = gu[c], gb = gd[c];
        const bool vertical = std::abs(g[c - 1] - g[c + 1]) > std::abs(gt - gb);
        g[c] = vertical ? static_cast<S16>((gt + gb + 1) >> 1) : g[c];
    }
}

// A picture of two rows: the second row's lacking colour from the first (the only neighbour,
// taken for both); the first row is replaced by the second when stitching.
void completeSecondOfTwo(const Row& row0, const Row& row1, size_t W, int missing) {
    std::memcpy(row1.s[missing], row0.s[missing], W * sizeof(S16));
}

void copyRow(const Row& to, const Row& from, size_t W) {
    for (int k = 0; k < 3; ++k)
        std::memcpy(to.s[k], from.s[k], W * sizeof(S16));
}

void stitchRowEnds(const Row& row, size_t W) {
    for (int k = 0; k < 3; ++k) {
        row.s[k][0] = row.s[k][1];
        row.s[k][W - 1] = row.s[k][W - 2];
    }
}

// The colour matrix: s0 blue, s1 green, s2 red in; Y (gamma-corrected green), U, V out.
struct Matrix {
    float k[9];
    // TRUE when no colour difference signal of any pixel can reach 2^30 in magnitude: then the
    // truncation of s + 8192.0 has a form in single precision, the same for every value.
    bool bounded;
};

Matrix matrixOf(const float k[9]) {
    Matrix m;
    std::memcpy(m.k, k, sizeof m.k);
    // |R'|, |G'|, |B'| are at most the row sums of |k| times the largest slot value; the
    // rounding of a few single-precision steps is covered by the margin of 2^30 below 2^31.
    double rows[3];
    for (int i = 0; i < 3; ++i)
        rows[i] =
            (std::fabs(k[3 * i]) + std::fabs(k[3 * i + 1]) + std::fabs(k[3 * i + 2])) * 32768.0;
    const double su = 38 * rows[0] + 74 * rows[1] + 112 * rows[2];
    const double sv = 112 * rows[0] + 94 * rows[1] + 18 * rows[2];
    m.bounded = std::isfinite(su) && std::isfinite(sv) && su < 1073741824.0 && sv < 1073741824.0;
    return m;
}

// (trunc(s + 8192.0) >> 8) + 8192 for |s| below 2^30, in single precision: s + 8192 truncates to
// floor(s) + 8192 from -8192 up and to trunc(s) + 8192 below it, and floor(s) is trunc(s) less
// one for a negative s that is not whole.
// (Written without branches, so that the compiler can run it on several pixels at once.)
inline int chromaBounded(float s) {
    const int t = static_cast<int>(s);
    const int down = (s < 0.0f) & (s >= -8192.0f) & (static_cast<float>(t) != s);
    const int v = ((t + 8192 - down) >> 8) + HALFRANGE;
    return std::min(std::max(v, SHRT_MIN), SHRT_MAX);
}

// The gamma-corrected value of a green word: every entry from 16383 on holds 16383, so the
// lookup needs only the table's first 16384 entries and one for the rest (the part the cache holds
// close).
inline S16 gammaOf(S16 green) {
    const U16 i = static_cast<U16>(green);
    return static_cast<S16>(gammaTable[i < 16383 ? i : 16383]);
}

ZEL_WIDE_LOOP void xformRow(const Row& row, size_t W, const Matrix& m) {
    S16* __restrict b = row.s[0];
    S16* __restrict g = row.s[1];
    S16* __restrict r = row.s[2];
    const float k0 = m.k[0], k1 = m.k[1], k2 = m.k[2], k3 = m.k[3], k4 = m.k[4], k5 = m.k[5],
                k6 = m.k[6], k7 = m.k[7], k8 = m.k[8];
    if (m.bounded) {
        for (size_t c = 0; c < W; ++c) {
            const float B = b[c], G = g[c], R = r[c];
            const float Rp = k0 * R + k1 * G + k2 * B;
            const float Gp = k3 * R + k4 * G + k5 * B;
            const float Bp = k6 * R + k7 * G + k8 * B;
            // The green moves to the Y slot (the blue is read above) for its gamma correction.
            b[c] = g[c];
            g[c] = static_cast<S16>(chromaBounded(-38.0f * Rp - 74.0f * Gp + 112.0f * Bp));
            r[c] = static_cast<S16>(chromaBounded(112.0f * Rp - 94.0f * Gp - 18.0f * Bp));
        }
    } else {
        for (size_t c = 0; c < W; ++c) {
            const float B = b[c], G = g[c], R = r[c];
            const float Rp = k0 * R + k1 * G + k2 * B;
            const float Gp = k3 * R + k4 * G + k5 * B;
            const float Bp = k6 * R + k7 * G + k8 * B;
            b[c] = g[c];
            g[c] = chromaOf(-38.0f * Rp - 74.0f * Gp + 112.0f * Bp);
            r[c] = chromaOf(112.0f * Rp - 94.0f * Gp - 18.0f * Bp);
        }
    }
    // The table lookup stays one pixel at a time: only this loop, in place.
    for (size_t c = 0; c < W; ++c)
        b[c] = gammaOf(b[c]);
}

// U and V of a row from the eleven neighbours: five along the row and three in each of the rows
// above and below, by pixel index, so the neighbours run on into the adjacent rows at the ends.
// The row above already holds its filtered values; the results go through `buf` so that the row
// itself is read unfiltered. The three words of each column are summed once (`cols`, from the
// column before the row to the one after it) and serve three pixels. The sum of eleven words over
// 11 truncates toward zero (the integer division gives what the earlier single-precision quotient
// gave for every sum up to 2^20 in magnitude; the sums stay below 2^19).
ZEL_WIDE_LOOP void chromaPlane(S16* __restrict x, size_t W, S16* __restrict buf,
                               int* __restrict cols) {
    const ptrdiff_t w = static_cast<ptrdiff_t>(W);
    const S16* a = x - w; // the row above, by index
    const S16* d = x + w; // the row below
    for (ptrdiff_t c = -1; c <= w; ++c)
        cols[c + 1] = a[c] + x[c] + d[c];
    for (ptrdiff_t c = 0; c < w; ++c) {
        const int sum = cols[c] + cols[c + 1] + cols[c + 2] + x[c - 2] + x[c + 2] - 11 * HALFRANGE;
        buf[c] = static_cast<S16>(sum / 11 + HALFRANGE);
    }
    std::memcpy(x, buf, W * sizeof(S16));
}

// Scratch of the chroma filter: a row of results and the column sums.
struct ChromaScratch {
    std::vector<S16> buf;
    std::vector<int> cols;
    explicit ChromaScratch(size_t W) : buf(W), cols(W + 2) {}
};

void chromaRow(const Row& row, size_t W, ChromaScratch& t) {
    chromaPlane(row.s[1], W, t.buf.data(), t.cols.data());
    chromaPlane(row.s[2], W, t.buf.data(), t.cols.data());
}

// The planes of a row before the reflectance factors; without branches (see chromaBounded).
inline void planePixel(int y, int u, int v, int* red, int* green, int* blue) {
    const int C = y - 1024;
    const int D = u - HALFRANGE;
    const int E = v - HALFRANGE;
    const int r = std::min(std::max((298 * C + 409 * E + 128) >> 5, 0), 65535);
    const int b = std::min(std::max((298 * C + 516 * D + 128) >> 5, 0), 65535); // below 0: 0
    const int g0 = std::min(std::max((298 * C - 100 * D - 208 * E + 128) >> 5, 0), 65535);
    const int g1 = ((b > 53760) & (r > 65280)) ? b : g0;
    *green = ((b > 32768) & (r > 65280) & (g1 < 25600)) ? 65280 : g1;
    *red = r;
    *blue = b;
}

ZEL_WIDE_LOOP void convertRow(const Row& row, size_t n, U16* __restrict red, U16* __restrict green,
                              U16* __restrict blue, BOOL scale, const float scales[3]) {
    const S16* __restrict Y = row.s[0];
    const S16* __restrict U = row.s[1];
    const S16* __restrict V = row.s[2];
    if (!scale) {
        for (size_t j = 0; j < n; ++j) {
            int r, g, b;
            planePixel(Y[j], U[j], V[j], &r, &g, &b);
            red[j] = static_cast<U16>(r);
            green[j] = static_cast<U16>(g);
            blue[j] = static_cast<U16>(b);
        }
        return;
    }
    const float fr = scales[0], fg = scales[1], fb = scales[2];
    for (size_t j = 0; j < n; ++j) {
        int r, g, b;
        planePixel(Y[j], U[j], V[j], &r, &g, &b);
        red[j] = scaled(r, fr);
        green[j] = scaled(g, fg);
        blue[j] = scaled(b, fb);
    }
}

// A block of pixels of three slots as three slot planes, and back.
struct SlotPlanes {
    std::vector<S16> s[3];
    S16* planes[3];
    SlotPlanes(const S16* block, size_t n) {
        for (int k = 0; k < 3; ++k) {
            s[k].resize(n);
            for (size_t i = 0; i < n; ++i)
                s[k][i] = block[3 * i + k];
            planes[k] = s[k].data();
        }
    }
    Row row(size_t r, size_t W) const { return rowIn(planes, r * W); }
    void storeTo(S16* block) const {
        for (int k = 0; k < 3; ++k)
            for (size_t i = 0; i < s[k].size(); ++i)
                block[3 * i + k] = s[k][i];
    }
};

} // namespace

// ---------------------------------------------------------------- the steps, whole picture

void loadSamples(S16* block, const U16* in, U16 W, U16 H, U16 colOrder, U16 rOrder) {
    SlotPlanes p(block, static_cast<size_t>(W) * H);
    for (size_t r = 0; r < H; ++r) {
        loadSampleRow(p.row(r, W), in + r * W, W, rowSlots(r, colOrder, rOrder));
        ProcYield(50);
    }
    p.storeTo(block);
}

void vertFilterInterpolate(S16* block, U16 W, U16 H, U16 colOrder, U16 rOrder) {
    SlotPlanes p(block, static_cast<size_t>(W) * H);
    if (H == 2) completeSecondOfTwo(p.row(0, W), p.row(1, W), W, missingSlot(1, colOrder, rOrder));
    for (size_t m = 1; m + 1 < H; ++m)
        completeRow(p.row(m, W), p.row(m - 1, W), p.row(m + 1, W), W,
                    missingSlot(m, colOrder, rOrder), isFirstKind(m, colOrder, rOrder) ? 0 : 1);
    p.storeTo(block);
}

void stitchEdges(S16* block, U16 W, U16 H) {
    SlotPlanes p(block, static_cast<size_t>(W) * H);
    copyRow(p.row(0, W), p.row(1, W), W);
    copyRow(p.row(H - 1, W), p.row(H - 2, W), W);
    for (size_t r = 0; r < H; ++r)
        stitchRowEnds(p.row(r, W), W);
    p.storeTo(block);
}

void colorXForm(S16* block, U16 W, U16 H, const float k[9]) {
    GetGammaTable();
    SlotPlanes p(block, static_cast<size_t>(W) * H);
    const Matrix m = matrixOf(k);
    for (size_t r = 0; r < H; ++r)
        xformRow(p.row(r, W), W, m);
    p.storeTo(block);
}

void chromaFilter(S16* block, U16 W, U16 H) {
    if (H <= 4) return;
    SlotPlanes p(block, static_cast<size_t>(W) * H);
    ChromaScratch scratch(W);
    for (size_t m = 2; m + 2 < H; ++m) {
        chromaRow(p.row(m, W), W, scratch);
        ProcYield(10);
    }
    p.storeTo(block);
}

void convertYUVDib(const S16* block, U16 W, U16 H, U16* red, U16* green, U16* blue, BOOL scale,
                   const float scales[3]) {
    const SlotPlanes p(block, static_cast<size_t>(W) * H);
    convertRow(p.row(0, W), static_cast<size_t>(W) * H, red, green, blue, scale, scales);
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
    const Matrix matrix = matrixOf(k);
    const size_t winRows = std::min<size_t>(H, kWindowRows);
    const size_t planeWords = winRows * W;
    // Three slot planes of the window.
    S16* win = static_cast<S16*>(malloc(3 * planeWords * sizeof(S16)));
    if (!win) return nullptr;
    S16* const planes[3] = {win, win + planeWords, win + 2 * planeWords};
    ChromaScratch scratch(W);

    const bool toPlanes = redArray && greenArray && blueArray;
    const BOOL mode = QVTCamGetSettings()->m_reflectanceCalc;
    float scales[3] = {1.0f, 1.0f, 1.0f};
    if (toPlanes) computeIlsScales(mode, jmData, cpf, scales);
    ilsRedScale = scales[0], ilsGreenScale = scales[1], ilsBlueScale = scales[2];

    size_t base = 0; // picture row held in the window's first row
    auto rowAt = [&](size_t r) { return rowIn(planes, (r - base) * W); };
    const bool filter = H > 4;
    size_t xformed = 0, filtered = 2, converted = 0;
    // Rows [0, ready) are complete and stitched and no longer read as colours.
    auto advance = [&](size_t ready) {
        for (; xformed < ready; ++xformed)
            xformRow(rowAt(xformed), W, matrix);
        // Filtering row m reads rows m - 2 (its last pixel) to m + 2 (its first pixel).
        for (; filter && filtered + 2 < H && filtered + 3 <= xformed; ++filtered) {
            chromaRow(rowAt(filtered), W, scratch);
            ProcYield(10);
        }
        for (; toPlanes && converted < xformed; ++converted) {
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
            if (toPlanes) keep = std::min(keep, converted);
            if (keep <= base) { // cannot happen: a step would read more rows than the window
                free(win);
                return nullptr;
            }
            for (S16* plane : planes)
                std::memmove(plane, plane + (keep - base) * W, (r - keep) * W * sizeof(S16));
            base = keep;
        }
        loadSampleRow(rowAt(r), rawData + r * W, W, rowSlots(r, columnOrder, rowOrder));
        ProcYield(50);
        if (r < 2) continue;
        const size_t m = r - 1; // its neighbours are loaded now
        completeRow(rowAt(m), rowAt(m - 1), rowAt(m + 1), W, missingSlot(m, columnOrder, rowOrder),
                    isFirstKind(m, columnOrder, rowOrder) ? 0 : 1);
        stitchRowEnds(rowAt(m), W);
        if (m == 1) copyRow(rowAt(0), rowAt(1), W);
        advance(m); // row m is read by the completion of row m + 1
    }
    if (H == 2) {
        completeSecondOfTwo(rowAt(0), rowAt(1), W, missingSlot(1, columnOrder, rowOrder));
        stitchRowEnds(rowAt(1), W);
        copyRow(rowAt(0), rowAt(1), W);
    } else {
        copyRow(rowAt(H - 1), rowAt(H - 2), W);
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
