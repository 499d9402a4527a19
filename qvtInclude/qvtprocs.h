// The image pipeline's first stages: raw loading and lens flattening (qvtbgprocs), colour
// processing (qvtcolormagic), the geometry record they share and the yields of their loops.
#ifndef QVTPROCS_H
#define QVTPROCS_H

#include "qvttypes.h"

#include <cstdio>

// ---- capture file layout (8-megapixel sensor), counted from the end of the file ----
#ifndef METADATASIZE
#define METADATASIZE 1024
#endif
#define ROWSIZE_8M 4128
#define HALFROWSIZE_8M 2080
#define FILEOFFSET_8M (-(10237440 + METADATASIZE))
#define HALFOFFSET_8M (-(2595840 + METADATASIZE))
#define V2FULLSIZE (ROWSIZE_8M * 2464)
#define V2HALFSIZE (V2FULLSIZE / 4)

// ---- flattening ----
#define BLACKOFFSET 80 // black level subtracted from every 10-bit sample
#define VIGRANGE 2047  // ceiling of a corrected sample

// ---- colour processing ----
#define PIXBITS 14
#define SAMPLESHIFTA (PIXBITS - 11)
#define SAMPLESHIFTB (PIXBITS - 12)
#define HALFRANGE (1 << (PIXBITS - 1))
#define FINALGAMMA 1.13f
#define GAMMA_ENTRIES 65536

// The mosaic now in the work buffer.
struct rgbGeometry {
    U16 scaleFactor; // collapse factor applied after loading (1, 2, 4, ...)
    U16 width;       // samples per mosaic row
    U16 height;      // mosaic rows
    BOOL isEightBit; // always FALSE
};

extern rgbGeometry theGeometry;
// TRUE when the capture being loaded was opened from the RAM disk (set before the load).
extern BOOL doDelete;

// ---- yields of the long loops ----
// On the camera every long loop sleeps briefly after each row so that capture and the links
// stay responsive; an offline tool or a benchmark turns the sleeps off (process-wide).
void SetProcYields(BOOL on);
BOOL ProcYieldsOn();
// Pauses `us` when yields are on (ZelPauseUs: a run of pauses lasts what it asks for in all). A
// stop request does not end the work: a capture in progress is always finished.
void ProcYield(U32 us);

// ---- raw loading and lens flattening (qvtbgprocs) ----
// Size class of a capture file: 0 full size, 1 half size, -1 not a capture.
int classifyRawSize(long fileSize);
// One packed RAW10 row (MIPI CSI-2 order) into `cols` 10-bit samples.
void unpackRaw10Row(const U8* in, U16* out, U16 cols);
// Loads the capture open on fdin into the work buffer: 0 full size, 1 half size, -1 failure.
// With doDelete the JPEG part and the metadata block go to the part file of `filename` in the
// image folder (ZelPartPath), flushed to the card; when that copy fails nothing more is loaded
// and the result is LOAD_COPY_FAILED.
#define LOAD_COPY_FAILED (-2)
S16 loadPiRawData(FILE* fdin, char* filename);
// TRUE when the last load with doDelete wrote its copy completely.
BOOL RamDiskCopyWritten();
void flattenLens(U16* pixRow, U16 cols, U16 rowNum);
void decimateRow(U16** pixRow, U16 colsToSkip, U16 numCols, U16 scaleFactor);
void collapseRawData(U16 shrinkFactor, rgbGeometry* geometry);
// The collapse factor for m_alignPlanes, limited so that at least one 2 x 2 cell of the
// mosaic described by `geometry` is left.
U16 CollapseFactorFor(S16 alignPlanes, const rgbGeometry* geometry);
// The mosaic the processing makes of a cols x rows capture for m_alignPlanes: the reduction at
// load time and then the collapse. The space estimate uses it too, so both always agree.
rgbGeometry ProcessedGeometry(S16 alignPlanes, U16 cols, U16 rows);
// Allocates the work area once (sizes from the imager description); NULL when that fails.
U16* AllocWorkBuffer();
U16* GetWorkBuffer();
// Value of the vignetting table at (col, row), 0 when there is no such entry (for tests).
float GetFlattenGain(U16 col, U16 row);

// ---- colour processing (qvtcolormagic) ----
// Incident-light readings and exposure of a capture's metadata record.
struct IlsReadings {
    U32 time;
    int nir, red, green, blue;
    int temp;
    U32 exposure;
};
// Parses the record starting at the first '>' of the 1024-byte block; TRUE when complete.
BOOL getIlsValues(const char* mdata, IlsReadings* out);
// The capture's time (seconds since 1970) from the record's TIME field; FALSE when it has none.
BOOL getCaptureTime(const char* mdata, U32* seconds);
// The three reflectance factors (red, green, blue planes) for the settings' mode.
void computeIlsScales(int mode, const char* mdata, const int* cpf, float scales[3]);

const U16* GetGammaTable();
// Sets the planes and the size for ColorMagic (NULL planes: no planes are written).
void setColorTarget(void* redPlane, void* greenPlane, void* bluePlane, U16 width, U16 height);
// Converts the mosaic into the planes set by setColorTarget. Returns the working rows (free()
// them): a window of rows of three signed 16-bit slots that slides down the picture; NULL on
// failure.
S16* ColorMagic(U16* rawData, int* cpf);
BOOL GetRGBPlanes(void** redPlane, void** greenPlane, void** bluePlane, U16* dataIn, int* cpf,
                  rgbGeometry* G);

// The steps of ColorMagic over a whole picture: a block of W x H pixels of three slots (blue
// site, green, red site; after colorXForm Y, U, V). ColorMagic runs the same steps row by row.
void loadSamples(S16* block, const U16* in, U16 W, U16 H, U16 columnOrder, U16 rowOrder);
void vertFilterInterpolate(S16* block, U16 W, U16 H, U16 columnOrder, U16 rowOrder);
void stitchEdges(S16* block, U16 W, U16 H);
void colorXForm(S16* block, U16 W, U16 H, const float k[9]);
void chromaFilter(S16* block, U16 W, U16 H);
void convertYUVDib(const S16* block, U16 W, U16 H, U16* red, U16* green, U16* blue, BOOL scale,
                   const float scales[3]);

#endif
