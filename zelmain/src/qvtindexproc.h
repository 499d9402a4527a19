// Vegetation indices, their colour maps and the index extraction files of each capture.
#ifndef QVTINDEXPROC_H
#define QVTINDEXPROC_H

#include "nmeaparser.h"
#include "qvtimagelist.h"
#include "qvttypes.h"
#include "tiff.h"

#include <cstdio>
#include <ctime>
#include <string>

// Index kinds, in the order of their recipe names.
typedef enum _ix {
    MONONDVI = 0,
    MONOIPVI = 1,
    MONOSAVI = 2,
    COLORRGB = 3,
    COLORNDVI = 4,
    COLORIPVI = 5,
    COLORSAVI = 6,
    ZIZA_SAVI = 7,
    NO_INDEX = 8
} IXT;

extern const char* const indexStrings[NO_INDEX + 1];

#define MINCOUNT 64        // least near-infrared value of a valid pixel
#define MINRED 16          // least red value of a valid pixel
#define MINSPAN 20         // least width of a palette range
#define INVALID_INDEX8 128 // 8-bit value of an invalid pixel
#define INVALID_INDEX16 0x7FFF
#define PIXBLOCK 0x4000 // bytes per write of image data
#define WAITDLYMS 1000  // longest wait for the web front end to take the last index message

// ---- indices and palettes ----
// The kind whose recipe name equals `indexID` exactly, NO_INDEX when none of the eight does.
IXT IndexKindOf(const char* indexID);

// SAVI parameters from the settings' soil factor (tenths).
struct SaviParams {
    float L;
    float saviMult;
    float saviLValue; // soil term in the 16-bit data range
};
SaviParams GetSaviParams(S16 saviLValue);
// One valid pixel's index on the 16-bit scale, truncated toward zero (not yet limited).
double IndexValue(IXT kind, float IRPix, float VRPix, const SaviParams& p);
BOOL IndexPixelValid(float IRPix, float VRPix);
U8 IndexTo8(double v);
U16 IndexTo16(double v);

BOOL genIndex(IXT indexType, U16* plane1, U16* plane2, U16* plane3, U16* plane4, U8* dest,
              U16 width, U16 height, U16 bytesPerRow, ChrPal* myPalette);
BOOL genRGB(S16* plane1, S16* plane2, S16* plane3, U8* dest, U16 width, U16 height);
void setPalette(IXT index, ChrPal* myPalette);
U16 ThereAreIndexRecipes();
// A copy of one recipe taken under the palette lock, so a reload never changes it mid-use.
struct RecipeCopy {
    char indexID[MAX_IDX_ID];
    ChrPal palette;
    BOOL hasPalette; // FALSE: the built-in palette
};
void CopyRecipes(RecipeCopy out[MAX_INDEX_PROCS]);
// ZIZA-SAVI into an index message and announced to its reader; FALSE when nothing was sent
// (no message, or the image does not fit the segment).
BOOL sendZizaSavi(IndexMessage* msg, U16* plane1, U16* plane2, U16 width, U16 height);

// ---- extraction files ----
// Writes the extraction file of `node`, flushed to the card. It is written as its part file
// (ZelPartPath) and, with `publish`, then given its name; without, PublishExtraction does that.
// FALSE when the file could not be written whole (nothing is left behind then).
BOOL ExtractIndexImages(QVTImageNode* node, rgbGeometry* G, BOOL publish = TRUE);
// The same from given colour planes (entries 1..3 used) and mosaic.
BOOL ExtractIndexImagesFrom(QVTImageNode* node, rgbGeometry* G, U16* const planes[5],
                            U16* mosaic, BOOL publish = TRUE);
// The same written to the part file `part` (its folder made when missing): TRUE when it was
// written whole or the recipes make no image (then there is no file); FALSE, and nothing left
// behind, when it could not be written.
BOOL WriteExtractionFile(const std::string& part, rgbGeometry* G, U16* const planes[5],
                         U16* mosaic);
// Makes the page buffers the current recipes need at the current size, mapped.
void PreparePageBuffers();
// The extraction file's path of a capture (QVR00012.JPG or QVA00012.JPG: QVX00012.TIF).
std::string ExtractionPath(const char* captureName);
// Gives the finished part file of the capture's extraction its name. An existing file of that
// name is never replaced: the new one is then kept beside it as QVXnnnnn_n.TIF, with a message.
// TRUE when there was no part file or it got a name.
BOOL PublishExtraction(const char* captureName);
void populateMasterIndexTiff(KEX2MTIFF* mTiff, U16 width, U16 height, U16 indexType,
                             U32 filePos, U16 nextIFD);
void populateIndexTiff(IXSTIFF* iTiff, U16 width, U16 height, U16 indexType, U32 filePos,
                       U16 nextIFD);
void populateRGBTiff(IXRGBTIFF* iTiff, U16 width, U16 height, U16 indexType, U32 filePos,
                     U16 nextIFD);
void populateBayerTiff(KEX2TIFF* iTiff, U16* buf, U16 width, U16 height, U32 filePos);
void writeIndexTiffMaster(FILE* fdOut, KEX2MTIFF* theTiff, U8* indexOut);
void writeIndexTiffPlane(FILE* fdOut, IXSTIFF* theTiff, U8* indexOut);
void writeRGBTiffPlane(FILE* fdOut, IXRGBTIFF* theTiff, U8* indexOut);
void writeBayerTiffPlane(FILE* fdOut, U16* buf, KEX2TIFF* theTiff);
void writeIndexBuffer(void* indexOut, int pixelsToWrite, FILE* fdOut);
void setComment(IXT indexType, const char* palname);
void setCapComment(IXT indexType, const char* palname);
const char* GetCapComment();   // 1024 bytes
const char* GetImageComment(); // 256 bytes
// An index message's header: waits (at most a second) until the reader has taken the previous
// result, then fills position, attitude, soil factor, kind and size.
void populateIndexMsg(IndexMessage* geoMess, U16 w, U16 h);
void waitForIndexReader(const IndexMessage* geoMess);
void fillIndexMsg(IndexMessage* geoMess, U16 w, U16 h);
// The filled fields into a shared segment as little-endian bytes 12 to 45; the counters at 0 and 4
// and captureTicks at 8 are left alone.
void StoreIndexMsgHeader(U8* segment, const IndexMessage& m);
// The receiver's record of the capture being processed (jmData): as its block's own sentences
// make it, so the files say where the capture was taken however late it is processed; the live
// record when the block has none (an autopilot line carries no time of day or speed; the
// attitude line comes with the receiver's sentences, except in blocks of older cameras).
GPSValues CaptureGps();
// TRUE when the capture being processed has a position: a fix among its block's sentences, a
// position in its autopilot or attitude line, or, for a block with neither, the live record's.
BOOL CaptureHasPosition();
// "YYYY:MM:DD hh:mm:ss" of `when` in local time: the form of the EXIF dates.
std::string ExifDate(time_t when);
// The values of an autopilot or attitude line ("$MAV ...") in a metadata block: position in
// signed degrees (older cameras' attitude lines have no sign: read as north and east), heights
// in metres, heading in degrees, roll and pitch as the line has them. Double precision: a
// position in 1e-7 degrees needs it.
struct MavLine {
    double latitude, longitude, altitude, relativeAltitude, heading;
    float roll, pitch;
};
// FALSE when the block (its text up to the first NUL) has no such line.
BOOL ReadMavLine(const char* mdata, MavLine* out);

#endif
