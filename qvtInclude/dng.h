// The libcamera stack's DNG: a bounded reader of its raw frame and its conversion into the raw
// block the pipeline loads (the layout raspistill appends to its JPEG).
#ifndef DNG_H
#define DNG_H

#include "qvttypes.h"

#include <cstddef>
#include <string>
#include <vector>

// The raw frame of a DNG as found by DngFindRaw: where its rows lie in the file's bytes.
struct DngRaw {
    U32 width = 0;
    U32 height = 0;
    U32 rowsPerStrip = 0;
    U32 whiteLevel = 0;
    U32 blackLevel = 0; // the first of the repeat pattern's values
    U8 cfa[4] = {};     // 2x2 pattern, 0 red, 1 green, 2 blue
    bool bigEndian = false;
    std::vector<size_t> strips; // file offset of each strip, every one checked to hold its rows
};

// Walks the TIFF directories of `data` to the raw frame (the CFA image of the first directory or
// of one of its SubIFDs): uncompressed, one 16-bit sample per pixel in strips, a 2x2 CFA
// pattern. FALSE with the reason in `why` for anything else or anything out of bounds.
BOOL DngFindRaw(const U8* data, size_t size, DngRaw* raw, std::string* why);

// Row `y` of the frame as `raw.width` samples (byte order of the file undone).
void DngReadRow(const U8* data, const DngRaw& raw, U32 y, U16* out);

// The raw block for the frame: the BRCM header and the 10-bit rows packed and padded as the
// loader reads them. Only this camera's sensor frames are taken (3280 x 2464 or 1640 x 1232,
// BGGR); samples of a wider white level are scaled to 10 bits. FALSE with the reason otherwise.
BOOL DngToRawBlock(const U8* data, size_t size, std::vector<U8>* block, std::string* why);

// Appends the raw block made from the DNG at `dngPath` to the JPEG at `jpegPath` (paths as
// opened). Short of DNG_APPENDED the reason is in `why` and the JPEG is left as it was: the DNG
// cannot be read or taken (not yet whole, say), or the JPEG cannot take the block (the card).
enum DngAppend { DNG_APPENDED, DNG_UNREADABLE, DNG_WRITE_FAILED };
DngAppend AppendDngRawBlock(const std::string& dngPath, const std::string& jpegPath, std::string* why);

#endif
