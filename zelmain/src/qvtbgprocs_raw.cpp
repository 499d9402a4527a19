// Raw loading of a capture file: size classes, metadata copy, RAW10 unpacking, lens flattening,
// row compaction at load time and the in-place collapse of the Bayer mosaic.
#include "imager.h"
#include "qvtdebug.h"
#include "qvtprocs.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"
#include "zelwide.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

rgbGeometry theGeometry = {1, 0, 0, FALSE};
BOOL doDelete = FALSE;

namespace {

// ---- work area: one full row of slack before the mosaic ----
U16* workArea = nullptr;
U16* workBuff = nullptr;
size_t workCapacity = 0; // words from workBuff to the end of the area

// ---- vignetting table; its replacement and its use are mutually exclusive ----
std::mutex flattenLock;
float* theVig = nullptr;
U16 oldCols = 0;
U16 oldRows = 0;

constexpr size_t kRowBufSize = 8256;

// Where the raw rows of one size class lie.
struct RawLayout {
    U16 cols;
    U16 rows;
    long rowSize;
    long offset; // from the end of the file
};

const RawLayout kLayouts[2] = {
    {NUMCOLS_8M, NUMROWS_8M, ROWSIZE_8M, FILEOFFSET_8M},
    {NUMCOLS_8M / 2, NUMROWS_8M / 2, HALFROWSIZE_8M, HALFOFFSET_8M},
};

// Builds the table for cols x rows unless it exists already; flattenLock is held.
void buildTableLocked(U16 cols, U16 rows, BOOL forced) {
    if (!forced && theVig && cols == oldCols && rows == oldRows) return;
    free(theVig);
    theVig = nullptr;
    oldCols = oldRows = 0;
    if (cols == 0 || rows == 0) return;
    theVig = static_cast<float*>(malloc(sizeof(float) * cols * rows));
    if (!theVig) {
        DebugMsg(2, "\rInitFlatten: no memory for a %u x %u table\n", cols, rows);
        return;
    }
    const QVTBandData band = CameraBandData[0];
    const double v = band.rotateBy / 100;
    const double e = band.scaleBy;
    const int halfCols = cols / 2;
    const int halfRows = rows / 2;
    const double diag = std::sqrt(static_cast<double>(halfCols) * halfCols +
                                  static_cast<double>(halfRows) * halfRows);
    const long long centX = (cols >> 1) + static_cast<long long>(band.xOffset);
    const long long centY = (rows >> 1) + static_cast<long long>(band.yOffset);
    // The gain depends on the distances |centX - j| and |centY - i| only: each distinct row is
    // computed once, through a profile over the column distances, and its mirror is copied.
    const long long lastCol = cols - 1;
    const long long minDx = centX < 0 ? -centX : centX > lastCol ? centX - lastCol : 0;
    const long long maxDx = std::max(std::llabs(centX), std::llabs(centX - lastCol));
    std::vector<float> profile(static_cast<size_t>(maxDx - minDx + 1));
    for (U16 i = 0; i < rows; ++i) {
        float* row = theVig + static_cast<size_t>(i) * cols;
        const long long mirror = 2 * centY - i;
        if (mirror >= 0 && mirror < i) {
            std::memcpy(row, theVig + static_cast<size_t>(mirror) * cols, sizeof(float) * cols);
        } else {
            const double dy = static_cast<double>(std::llabs(centY - i));
            for (long long dx = minDx; dx <= maxDx; ++dx) {
                const double x = static_cast<double>(dx);
                const double d = std::sqrt(x * x + dy * dy);
                const float vl = static_cast<float>(d / diag);
                profile[static_cast<size_t>(dx - minDx)] =
                    static_cast<float>(std::pow(static_cast<double>(vl), e) * v + 1.0);
            }
            for (U16 j = 0; j < cols; ++j)
                row[j] = profile[static_cast<size_t>(std::llabs(centX - j) - minDx)];
        }
        ProcYield(100);
    }
    oldCols = cols;
    oldRows = rows;
}

// Corrects one row with its table row: black level off, gain on, 0..VIGRANGE. Written without
// branches so that the compiler can work on several samples at once.
ZEL_WIDE_LOOP void flattenRow(U16* __restrict px, U16 cols, const float* __restrict gains) {
    for (U16 c = 0; c < cols; ++c) {
        float res = (static_cast<float>(px[c]) - static_cast<float>(BLACKOFFSET)) * gains[c];
        res = res > 0.0f ? res : 0.0f; // NaN (a gain from a broken band file) gives 0 too
        res = res < static_cast<float>(VIGRANGE) ? res : static_cast<float>(VIGRANGE);
        px[c] = static_cast<U16>(static_cast<int>(res));
    }
}

BOOL ramCopyWritten = FALSE;

// Copies the JPEG part (the P bytes before the raw rows) and the metadata block to the data disk,
// into the part file beside the capture's name there; the processing gives it its name once the
// capture is done. A copy that fails leaves no file behind.
void copyToDataDisk(FILE* fdin, long p, const char* filename) {
    ramCopyWritten = FALSE;
    // The name comes from the image list; it must stay inside the image folder.
    const bool nameOk = filename && *filename && !std::strchr(filename, '/') &&
                        std::strcmp(filename, ".") != 0 && std::strcmp(filename, "..") != 0;
    const std::string path = ZelPath(RAWFILES) + "/" + (filename ? filename : "");
    const std::string part = ZelPartPath(path);
    FILE* out = nameOk ? ZelOpenFile(part, "wb") : nullptr;
    if (!out) {
        DebugMsg(2, "\rdodelete: could not open jpeg file %s\n", path.c_str());
        return;
    }
    bool ok = fseek(fdin, 0, SEEK_SET) == 0;
    char buf[65536];
    for (long left = p; ok && left > 0;) {
        const size_t want =
            left < static_cast<long>(sizeof buf) ? static_cast<size_t>(left) : sizeof buf;
        ok = fread(buf, 1, want, fdin) == want && fwrite(buf, 1, want, out) == want;
        left -= static_cast<long>(want);
    }
    ok = ok && fwrite(jmData, 1, METADATASIZE, out) == METADATASIZE;
    ok = ZelCloseDurably(out, part) && ok;
    if (ok) {
        DebugMsg(4, "\rdodelete: writing jpg and mdata %.1024s\n", jmData);
        ramCopyWritten = TRUE;
    } else {
        DebugMsg(2, "\rdodelete: could not write jpeg file %s\n", path.c_str());
        unlink(part.c_str());
    }
    fseek(fdin, p, SEEK_SET);
}

// Reads one raw row; FALSE (with a message) when the file ends or fails.
BOOL readRow(FILE* fdin, U8* rowBuf, long rowSize, int rowNum) {
    if (fread(rowBuf, 1, static_cast<size_t>(rowSize), fdin) == static_cast<size_t>(rowSize))
        return TRUE;
    DebugMsg(2, "\rloadPiRawData: cannot read raw row %d\n", rowNum);
    return FALSE;
}

// The size one halving leaves: leftover columns (W mod 4) and rows (H mod 4) are dropped.
rgbGeometry halvedGeometry(rgbGeometry g) {
    g.width = static_cast<U16>(2 * (g.width / 4));
    g.height = static_cast<U16>(2 * (g.height / 4));
    return g;
}

// One 2 x 2 halving of a W x H mosaic in place; see collapseRawData.
void halveMosaic(U16* buf, rgbGeometry* g) {
    const size_t W = g->width;
    const size_t blocksX = W / 4, blocksY = g->height / 4;
    const size_t outW = 2 * blocksX;
    for (size_t by = 0; by < blocksY; ++by) {
        const U16* in = buf + 4 * by * W;
        U16* out0 = buf + 2 * by * outW;
        // In the first block row output row 1 would overwrite unread input row 0: park it.
        U16* out1 = by == 0 ? buf + W : buf + (2 * by + 1) * outW;
        for (size_t bx = 0; bx < blocksX; ++bx) {
            const U16* p = in + 4 * bx;
            const U16 a = static_cast<U16>((p[0] + p[2] + p[2 * W] + p[2 * W + 2]) >> 2);
            const U16 b = static_cast<U16>((p[1] + p[3] + p[2 * W + 1] + p[2 * W + 3]) >> 2);
            const U16 c = static_cast<U16>((p[W] + p[W + 2] + p[3 * W] + p[3 * W + 2]) >> 2);
            const U16 d =
                static_cast<U16>((p[W + 1] + p[W + 3] + p[3 * W + 1] + p[3 * W + 3]) >> 2);
            out0[2 * bx] = a;
            out0[2 * bx + 1] = b;
            out1[2 * bx] = c;
            out1[2 * bx + 1] = d;
        }
        if (by == 0 && blocksY > 0) memmove(buf + outW, buf + W, outW * sizeof(U16));
    }
    DebugMsg(3, "\rShrank %u cells into %u\n", static_cast<unsigned>(4 * blocksY * 4 * blocksX / 4),
             static_cast<unsigned>(blocksY * blocksX));
    const rgbGeometry halved = halvedGeometry(*g);
    g->width = halved.width;
    g->height = halved.height;
    DebugMsg(3, "\rNew array %d X %d pixels\n", g->width, g->height);
    DebugMsg(3, "\rLast Row %d, Last Col %d\n", static_cast<int>(4 * blocksY) - 1,
             static_cast<int>(4 * blocksX) - 1);
}

// A halving keeps at least one 2 x 2 cell only when 4 or more rows and columns are there.
bool canHalve(U16 width, U16 height) {
    return width >= 4 && height >= 4;
}

// Rows and columns skipped at load time, and the reduction that gives: m_alignPlanes 2 keeps
// one row pair in two, 3 and up one in four.
struct LoadReduction {
    U16 rowsToSkip;
    U16 scaleFactor;
};

LoadReduction loadReductionFor(S16 alignPlanes) {
    if (alignPlanes <= 1) return {0, 1};
    return alignPlanes == 2 ? LoadReduction{2, 2} : LoadReduction{6, 4};
}

} // namespace

// ---------------------------------------------------------------- work area

U16* AllocWorkBuffer() {
    if (workArea) return workBuff;
    const ImagerInfo* info = QVTImagerGetInfo();
    const size_t w = info->fullWidth, h = info->fullHeight;
    const size_t words = w * (h + 2) + 1024;
    workArea = static_cast<U16*>(calloc(words, sizeof(U16)));
    if (!workArea) return nullptr;
    workBuff = workArea + w;
    workCapacity = words - w;
    return workBuff;
}

U16* GetWorkBuffer() {
    return workBuff;
}

BOOL RamDiskCopyWritten() { return ramCopyWritten; }

// ---------------------------------------------------------------- vignetting table

void InitFlatten(U16 cols, U16 rows, BOOL forced) {
    std::lock_guard<std::mutex> lock(flattenLock);
    buildTableLocked(cols, rows, forced);
}

BOOL FlattenTableReady() {
    std::lock_guard<std::mutex> lock(flattenLock);
    return theVig ? TRUE : FALSE;
}

void flattenLens(U16* pixRow, U16 cols, U16 rowNum) {
    std::lock_guard<std::mutex> lock(flattenLock);
    if (theVig && cols == oldCols && rowNum < oldRows) {
        flattenRow(pixRow, cols, theVig + static_cast<size_t>(rowNum) * cols);
        return;
    }
    // No table of this size: black level only, as with a strength of 0.
    for (U16 c = 0; c < cols; ++c)
        pixRow[c] = pixRow[c] > BLACKOFFSET ? static_cast<U16>(pixRow[c] - BLACKOFFSET) : 0;
}

float GetFlattenGain(U16 col, U16 row) {
    std::lock_guard<std::mutex> lock(flattenLock);
    if (!theVig || col >= oldCols || row >= oldRows) return 0.0f;
    return theVig[static_cast<size_t>(row) * oldCols + col];
}

// ---------------------------------------------------------------- unpacking

int classifyRawSize(long fileSize) {
    if (fileSize >= V2FULLSIZE) return 0;
    if (fileSize >= V2HALFSIZE) return 1;
    return -1;
}

ZEL_WIDE_LOOP void unpackRaw10Row(const U8* in, U16* out, U16 cols) {
    const U16 whole = cols / 4;
    for (U16 g = 0; g < whole; ++g) {
        const U8* b = in + 5 * g;
        const unsigned lo = b[4];
        U16* o = out + 4 * g;
        o[0] = static_cast<U16>(b[0] << 2 | (lo & 3u));
        o[1] = static_cast<U16>(b[1] << 2 | ((lo >> 2) & 3u));
        o[2] = static_cast<U16>(b[2] << 2 | ((lo >> 4) & 3u));
        o[3] = static_cast<U16>(b[3] << 2 | (lo >> 6));
    }
    for (U16 c = static_cast<U16>(4 * whole); c < cols; ++c) {
        const U8* b = in + 5 * whole;
        out[c] = static_cast<U16>(b[c % 4] << 2 | ((b[4] >> (2 * (c % 4))) & 3u));
    }
}

void decimateRow(U16** pixRow, U16 colsToSkip, U16 numCols, U16 scaleFactor) {
    U16* row = *pixRow;
    if (scaleFactor == 0) return;
    const size_t outCount = numCols / scaleFactor;
    const size_t step = static_cast<size_t>(colsToSkip) + 2;
    for (size_t o = 2; o < outCount; ++o)
        row[o] = row[(o / 2) * step + (o & 1)];
    *pixRow = row + outCount;
}

S16 loadPiRawData(FILE* fdin, char* filename) {
    if (!fdin || !workBuff) {
        DebugMsg(2, "\rloadPiRawData: err %d, buff = %x\n", errno,
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(workBuff)));
        return -1;
    }
    const long size = fseek(fdin, 0, SEEK_END) == 0 ? ftell(fdin) : -1;
    const int kind = classifyRawSize(size);
    // A file that passes the size test but cannot hold the raw rows and the metadata is no capture.
    if (kind < 0 || size < -kLayouts[kind].offset) {
        DebugMsg(2, "\rUnrecognized JPEG File Size\n");
        return -1;
    }
    const RawLayout& L = kLayouts[kind];
    if (static_cast<size_t>(L.cols) * L.rows > workCapacity) {
        DebugMsg(2, "\rloadPiRawData: work buffer too small\n");
        return -1;
    }

    if (fseek(fdin, -METADATASIZE, SEEK_END) != 0 ||
        fread(jmData, 1, METADATASIZE, fdin) != METADATASIZE) {
        DebugMsg(2, "\rloadPiRawData: cannot read the metadata block\n");
        return -1;
    }
    const long rawPos = size + L.offset;
    if (fseek(fdin, rawPos, SEEK_SET) != 0) return -1;
    if (doDelete) {
        copyToDataDisk(fdin, rawPos, filename);
        // Nothing is gained by loading a capture the card cannot take yet.
        if (!ramCopyWritten) return LOAD_COPY_FAILED;
    }

    const S16 alignPlanes = QVTCamGetSettings()->m_alignPlanes;
    U8 rowBuf[kRowBufSize];
    std::lock_guard<std::mutex> lock(flattenLock);
    // The table follows the size of the file being loaded.
    buildTableLocked(L.cols, L.rows, FALSE);
    if (!theVig) return -1;

    size_t samples;
    if (alignPlanes <= 1) {
        for (U16 r = 0; r < L.rows; ++r) {
            if (!readRow(fdin, rowBuf, L.rowSize, r)) return -1;
            U16* out = workBuff + static_cast<size_t>(r) * L.cols;
            unpackRaw10Row(rowBuf, out, L.cols);
            flattenRow(out, L.cols, theVig + static_cast<size_t>(r) * L.cols);
            ProcYield(50);
        }
        samples = static_cast<size_t>(L.cols) * L.rows;
        theGeometry.width = L.cols;
        theGeometry.height = L.rows;
        DebugMsg(3, "\rProcessed %d pixels, %d rows, %d cols\n", static_cast<int>(samples),
                 static_cast<int>(samples / L.cols), static_cast<int>(samples / L.rows));
    } else {
        // Row pairs of adjacent raw rows keep the 2 x 2 Bayer cells whole.
        const LoadReduction reduction = loadReductionFor(alignPlanes);
        const U16 rowsToSkip = reduction.rowsToSkip;
        const U16 scaleFactor = reduction.scaleFactor;
        const U16 outRows = L.rows / scaleFactor;
        U16* out = workBuff;
        for (U16 r = 0; r < outRows; ++r) {
            if (!readRow(fdin, rowBuf, L.rowSize, r)) return -1;
            unpackRaw10Row(rowBuf, out, L.cols);
            const U16 tableRow = static_cast<U16>(r * scaleFactor);
            flattenRow(out, L.cols, theVig + static_cast<size_t>(tableRow) * L.cols);
            decimateRow(&out, rowsToSkip, L.cols, scaleFactor);
            if (r & 1) fseek(fdin, rowsToSkip * L.rowSize, SEEK_CUR);
            ProcYield(50);
        }
        samples = static_cast<size_t>(out - workBuff);
        theGeometry.width = static_cast<U16>(L.cols / scaleFactor);
        theGeometry.height = outRows;
        DebugMsg(3, "\rProcessed %d pixels, %d rows, %d cols\n", static_cast<int>(samples),
                 static_cast<int>(outRows), static_cast<int>(samples / outRows));
    }
    return static_cast<S16>(kind);
}

// ---------------------------------------------------------------- collapse

void collapseRawData(U16 shrinkFactor, rgbGeometry* geometry) {
    if (!geometry || !workBuff) return;
    // Factor 0 (an m_alignPlanes beyond the 16-bit factor) collapses as far as a cell allows.
    for (U32 f = shrinkFactor;
         (shrinkFactor == 0 || f >= 2) && canHalve(geometry->width, geometry->height); f /= 2)
        halveMosaic(workBuff, geometry);
}

U16 CollapseFactorFor(S16 alignPlanes, const rgbGeometry* geometry) {
    if (alignPlanes < 4) return 1;
    rgbGeometry g = *geometry;
    U16 factor = 1;
    for (int n = alignPlanes - 3; n > 0 && canHalve(g.width, g.height); --n) {
        g = halvedGeometry(g);
        factor = static_cast<U16>(factor * 2);
    }
    return factor;
}

rgbGeometry ProcessedGeometry(S16 alignPlanes, U16 cols, U16 rows) {
    const LoadReduction reduction = loadReductionFor(alignPlanes);
    rgbGeometry g = {1, static_cast<U16>(cols / reduction.scaleFactor),
                     static_cast<U16>(rows / reduction.scaleFactor), FALSE};
    g.scaleFactor = CollapseFactorFor(alignPlanes, &g);
    for (U32 f = g.scaleFactor; f >= 2 && canHalve(g.width, g.height); f /= 2) g = halvedGeometry(g);
    return g;
}
