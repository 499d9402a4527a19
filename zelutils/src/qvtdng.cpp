// Reads the raw frame of the libcamera stack's DNG and turns it into the capture's raw block.
#include "dng.h"

#include "rawblock.h"
#include "zelplatform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Limits that keep a broken file from making the walk long or the frame huge.
const U32 kMaxEntries = 512;
const U32 kMaxSubIfds = 16;
// With both sides held to this, the strip sums in describeFrame stay far inside 32 bits.
const U32 kMaxSide = 16384;

enum : U16 {
    kTagNewSubFileType = 0x00FE,
    kTagWidth = 0x0100,
    kTagHeight = 0x0101,
    kTagBits = 0x0102,
    kTagCompression = 0x0103,
    kTagPhotometric = 0x0106,
    kTagStripOffsets = 0x0111,
    kTagSamplesPerPixel = 0x0115,
    kTagRowsPerStrip = 0x0116,
    kTagStripByteCounts = 0x0117,
    kTagPlanar = 0x011C,
    kTagSubIfds = 0x014A,
    kTagTileOffsets = 0x0144,
    kTagCfaRepeat = 0x828D,
    kTagCfaPattern = 0x828E,
    kTagBlackLevel = 0xC61A,
    kTagWhiteLevel = 0xC61D,
};
const U16 kPhotometricCfa = 32803;

// The file's bytes with its byte order; every read is checked against the size.
struct Tiff {
    const U8* data;
    size_t size;
    bool big;

    // Comparing `n` with the bytes left avoids the sum at + n, which could wrap. With size 100, at
    // 98 and n 4, only 2 bytes are left and the answer is false.
    bool has(size_t at, size_t n) const { return at <= size && n <= size - at; }
    // The readers do no check of their own: has() or an equal size test must have covered the
    // bytes first.
    U16 u16(size_t at) const {
        return big ? (U16)(data[at] << 8 | data[at + 1]) : (U16)(data[at] | data[at + 1] << 8);
    }
    U32 u32(size_t at) const {
        return big ? (U32)data[at] << 24 | (U32)data[at + 1] << 16 | (U32)data[at + 2] << 8 | data[at + 3]
                   : (U32)data[at + 3] << 24 | (U32)data[at + 2] << 16 | (U32)data[at + 1] << 8 | data[at];
    }
};

// One directory entry: where its values lie once checked.
struct Entry {
    U16 type = 0;
    U32 count = 0;
    size_t at = 0; // first value
};

size_t typeSize(U16 type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1; // BYTE ASCII SBYTE UNDEFINED
    case 3: case 8: return 2;                 // SHORT SSHORT
    case 4: case 9: case 13: return 4;        // LONG SLONG IFD
    case 5: case 10: return 8;                // RATIONAL SRATIONAL
    default: return 0;
    }
}

// The directory at `ifd`: FALSE when it or a value it points to lies outside the file.
struct Ifd {
    U16 tags[kMaxEntries];
    Entry entries[kMaxEntries];
    // Slots filled in both arrays. It can be lower than the directory's own count, because entries
    // of unknown type are left out and then look absent to find().
    U32 n = 0;

    // Returns the first match, so of a repeated tag only the earliest entry counts.
    const Entry* find(U16 tag) const {
        for (U32 i = 0; i < n; ++i)
            if (tags[i] == tag) return &entries[i];
        return nullptr;
    }
};

bool readIfd(const Tiff& t, size_t ifd, Ifd* out, std::string* why) {
    if (!t.has(ifd, 2)) return *why = "directory outside the file", false;
    U32 n = t.u16(ifd);
    if (n == 0 || n > kMaxEntries) return *why = "directory of " + std::to_string(n) + " entries", false;
    if (!t.has(ifd + 2, (size_t)n * 12)) return *why = "directory runs past the end", false;
    // The caller reuses one Ifd for several directories, so the old entries must go first.
    out->n = 0;
    for (U32 i = 0; i < n; ++i) {
        size_t e = ifd + 2 + (size_t)i * 12;
        Entry en;
        en.type = t.u16(e + 2);
        en.count = t.u32(e + 4);
        size_t unit = typeSize(en.type);
        if (unit == 0) continue; // a type we never read
        // Dividing here keeps the product below within the file's size, so a huge count cannot
        // overflow it.
        if (en.count > t.size / unit) return *why = "tag values larger than the file", false;
        size_t bytes = unit * en.count;
        // Values of up to 4 bytes sit in the entry itself, larger ones at the offset stored there.
        // Two SHORTs (4 bytes) are read at e + 8; three (6 bytes) are looked up through it.
        en.at = bytes <= 4 ? e + 8 : t.u32(e + 8);
        if (!t.has(en.at, bytes)) return *why = "tag values outside the file", false;
        out->tags[out->n] = t.u16(e);
        out->entries[out->n++] = en;
    }
    return true;
}

// Value `i` of an integer entry (BYTE, SHORT or LONG).
U32 valueAt(const Tiff& t, const Entry& e, U32 i) {
    // The caller keeps `i` below the entry's count and passes only types that integerEntry
    // accepts; the default branch would read 4 bytes for anything else.
    switch (e.type) {
    case 1: case 7: return t.data[e.at + i];
    case 3: return t.u16(e.at + 2 * (size_t)i);
    default: return t.u32(e.at + 4 * (size_t)i);
    }
}

// Accepts null, so the result of find() can be passed straight in. Signed and rational types are
// refused.
bool integerEntry(const Entry* e) { return e && (e->type == 1 || e->type == 3 || e->type == 4 || e->type == 7); }

// On failure `*v` keeps its old value, which lets callers set a default first and ignore the
// result. Of several values the first is taken.
bool one(const Tiff& t, const Ifd& d, U16 tag, U32* v) {
    const Entry* e = d.find(tag);
    if (!integerEntry(e) || e->count < 1) return false;
    *v = valueAt(t, *e, 0);
    return true;
}

bool isCfaFrame(const Tiff& t, const Ifd& d) {
    U32 photometric = 0, subType = 0;
    // A missing tag leaves 0, which marks a full-resolution image; previews carry a nonzero value
    // and are passed over.
    one(t, d, kTagNewSubFileType, &subType);
    return one(t, d, kTagPhotometric, &photometric) && photometric == kPhotometricCfa && subType == 0;
}

// Takes the frame's description from its directory, checking every strip against the file.
bool describeFrame(const Tiff& t, const Ifd& d, DngRaw* raw, std::string* why) {
    U32 v = 0;
    if (!one(t, d, kTagWidth, &raw->width) || !one(t, d, kTagHeight, &raw->height) ||
        raw->width == 0 || raw->height == 0 || raw->width > kMaxSide || raw->height > kMaxSide)
        return *why = "no usable frame size", false;
    if (!one(t, d, kTagBits, &v) || v != 16) return *why = "samples are not 16 bits", false;
    if (!one(t, d, kTagCompression, &v) || v != 1) return *why = "frame is compressed", false;
    // This tag and the planar one may be missing, since TIFF gives both the default 1. Width,
    // height, bits and compression must be present.
    if (one(t, d, kTagSamplesPerPixel, &v) && v != 1) return *why = "more than one sample per pixel", false;
    if (one(t, d, kTagPlanar, &v) && v != 1) return *why = "planar configuration", false;
    if (d.find(kTagTileOffsets)) return *why = "tiled frame", false;

    const Entry* rep = d.find(kTagCfaRepeat);
    const Entry* pat = d.find(kTagCfaPattern);
    if (!integerEntry(rep) || rep->count != 2 || valueAt(t, *rep, 0) != 2 || valueAt(t, *rep, 1) != 2)
        return *why = "CFA pattern is not 2x2", false;
    if (!integerEntry(pat) || pat->count != 4) return *why = "no CFA pattern", false;
    for (U32 i = 0; i < 4; ++i) {
        U32 c = valueAt(t, *pat, i);
        if (c > 2) return *why = "CFA pattern has colours other than red, green and blue", false;
        raw->cfa[i] = (U8)c;
    }
    // Stands when the tag is missing: the full range of a 16-bit sample.
    raw->whiteLevel = 65535;
    one(t, d, kTagWhiteLevel, &raw->whiteLevel);
    if (raw->whiteLevel == 0) return *why = "white level 0", false;
    const Entry* black = d.find(kTagBlackLevel);
    raw->blackLevel = integerEntry(black) && black->count > 0 ? valueAt(t, *black, 0) : 0;

    if (!one(t, d, kTagRowsPerStrip, &raw->rowsPerStrip) || raw->rowsPerStrip == 0)
        raw->rowsPerStrip = raw->height;
    // Files may give a huge value to mean one single strip. Cutting it to the height also keeps
    // the rounding sum below from overflowing.
    if (raw->rowsPerStrip > raw->height) raw->rowsPerStrip = raw->height;
    // Rounds up so that a shorter last strip counts: 2464 rows at 1000 per strip give 3463 / 1000
    // = 3 strips.
    const U32 strips = (raw->height + raw->rowsPerStrip - 1) / raw->rowsPerStrip;
    const Entry* offsets = d.find(kTagStripOffsets);
    const Entry* counts = d.find(kTagStripByteCounts);
    if (!integerEntry(offsets) || !integerEntry(counts) || offsets->count != strips || counts->count != strips)
        return *why = "strips do not cover the frame", false;
    const size_t rowBytes = (size_t)raw->width * 2;
    raw->strips.clear();
    for (U32 s = 0; s < strips; ++s) {
        // The last strip holds what remains: 2464 - 2 * 1000 = 464 rows in the same example.
        const U32 rows = s + 1 < strips ? raw->rowsPerStrip : raw->height - s * raw->rowsPerStrip;
        const size_t at = valueAt(t, *offsets, s), need = rows * rowBytes;
        // A strip may be longer than needed, but not shorter. DngReadRow relies on this test and
        // checks nothing itself.
        if (valueAt(t, *counts, s) < need || !t.has(at, need))
            return *why = "strip " + std::to_string(s) + " lies outside the file", false;
        raw->strips.push_back(at);
    }
    return true;
}

// The 10-bit value of a sample whose white level is `white`.
U16 tenBits(U16 v, unsigned shift) { return (U16)(v >> shift); }

} // namespace

// Tries the first directory, then its SubIFDs in order. The first CFA frame decides: if its
// description is refused, the search ends there. After FALSE `raw` may be partly filled and must
// not be used.
BOOL DngFindRaw(const U8* data, size_t size, DngRaw* raw, std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    // The 8 bytes cover the TIFF header, so the reads at offsets 2 and 4 below need no further
    // check.
    if (!data || size < 8) return *why = "too short for a TIFF file", FALSE;
    Tiff t{data, size, false};
    if (memcmp(data, "MM", 2) == 0) t.big = true;
    else if (memcmp(data, "II", 2) != 0) return *why = "not a TIFF file", FALSE;
    if (t.u16(2) != 42) return *why = "not a TIFF file", FALSE;
    raw->bigEndian = t.big;

    Ifd first, sub; // about 10 KB each
    if (!readIfd(t, t.u32(4), &first, why)) return FALSE;
    if (isCfaFrame(t, first)) return describeFrame(t, first, raw, why) ? TRUE : FALSE;
    const Entry* subs = first.find(kTagSubIfds);
    // Both accepted types are 4 bytes wide, which the step of 4 in the loop depends on.
    if (!subs || (subs->type != 4 && subs->type != 13)) return *why = "no raw frame (no SubIFD)", FALSE;
    for (U32 i = 0; i < subs->count && i < kMaxSubIfds; ++i) {
        // An unreadable SubIFD ends the search with its own reason instead of being skipped.
        if (!readIfd(t, t.u32(subs->at + 4 * (size_t)i), &sub, why)) return FALSE;
        if (isCfaFrame(t, sub)) return describeFrame(t, sub, raw, why) ? TRUE : FALSE;
    }
    *why = "no raw frame among the SubIFDs";
    return FALSE;
}

// Needs the same bytes that DngFindRaw accepted, `y` below the height and room for `width` samples
// in `out`. With 1000 rows per strip, row 2100 is row 100 of strip 2.
void DngReadRow(const U8* data, const DngRaw& raw, U32 y, U16* out) {
    const U8* p = data + raw.strips[y / raw.rowsPerStrip] + (size_t)(y % raw.rowsPerStrip) * raw.width * 2;
    for (U32 x = 0; x < raw.width; ++x, p += 2)
        out[x] = raw.bigEndian ? (U16)(p[0] << 8 | p[1]) : (U16)(p[0] | p[1] << 8);
}

// `block` is left untouched until the frame has passed every check, so a refused file does not
// change it.
BOOL DngToRawBlock(const U8* data, size_t size, std::vector<U8>* block, std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    DngRaw raw;
    if (!DngFindRaw(data, size, &raw, why)) return FALSE;
    const bool half = raw.width == 1640 && raw.height == 1232;
    if (!half && !(raw.width == 3280 && raw.height == 2464))
        return *why = "frame of " + std::to_string(raw.width) + " x " + std::to_string(raw.height) +
                      " is not this camera's sensor", FALSE;
    // Colour codes row by row: 2 is blue, 1 green, 0 red.
    static const U8 kBggr[4] = {2, 1, 1, 0};
    if (memcmp(raw.cfa, kBggr, 4) != 0) return *why = "CFA pattern is not BGGR", FALSE;
    // The sensor's bits lie in the low bits; a wider white level (a 12-bit mode) is scaled down.
    unsigned bits = 0;
    while (bits < 16 && (raw.whiteLevel >> bits) != 0) ++bits;
    // A white level of 1023 has 10 bits and is not shifted; 4095 has 12, so the shift is 2 and
    // 4095 becomes 1023. Without a white level tag 65535 gives a shift of 6.
    const unsigned shift = bits > 10 ? bits - 10 : 0;

    const BrcmLayout L = BrcmLayoutFor(half);
    // Filled with zeros first, so bytes that neither the header nor a row writes have a fixed
    // value.
    block->assign(BrcmBlockSize(L), 0);
    WriteBrcmHeader(block->data(), L);
    std::vector<U16> row(raw.width);
    for (U32 y = 0; y < raw.height; ++y) {
        DngReadRow(data, raw, y, row.data());
        for (U16& v : row) v = tenBits(v, shift);
        PackRaw10Row(row.data(), row.size(), block->data() + kBrcmHeaderSize + (size_t)y * (size_t)L.stride);
    }
    return TRUE;
}

// The DNG is read and converted in full before the JPEG is opened, so an unusable DNG leaves the
// JPEG alone. DNG_UNREADABLE therefore also covers a file that was read but whose frame was
// refused.
DngAppend AppendDngRawBlock(const std::string& dngPath, const std::string& jpegPath, std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    std::vector<U8> dng;
    {
        FILE* f = fopen(dngPath.c_str(), "rb");
        struct stat st;
        if (!f || fstat(fileno(f), &st) != 0 || st.st_size <= 0) {
            if (f) fclose(f);
            return *why = "cannot read " + dngPath, DNG_UNREADABLE;
        }
        dng.resize((size_t)st.st_size);
        const bool read = fread(dng.data(), 1, dng.size(), f) == dng.size();
        fclose(f);
        if (!read) return *why = "cannot read " + dngPath, DNG_UNREADABLE;
    }
    std::vector<U8> block;
    if (!DngToRawBlock(dng.data(), dng.size(), &block, why)) return DNG_UNREADABLE;
    // Assigning a fresh vector gives the memory back, where clear() would keep it allocated.
    dng = std::vector<U8>(); // the frame's bytes are not needed any more

    // This mode keeps the existing bytes; the block goes behind them.
    FILE* out = ZelOpenFile(jpegPath, "r+b");
    if (!out) return *why = "cannot open " + jpegPath + ": " + strerror(errno), DNG_WRITE_FAILED;
    // The old length is kept as the point to cut back to. A failed seek gives -1, and an empty
    // JPEG is refused like a failure.
    off_t jpegSize = fseeko(out, 0, SEEK_END) == 0 ? ftello(out) : -1;
    // The flush belongs to the test because fwrite may only fill the buffer; a full disk can show
    // up here, while the old length can still be restored.
    bool ok = jpegSize > 0 && fwrite(block.data(), 1, block.size(), out) == block.size() && fflush(out) == 0;
    if (!ok) {
        *why = "cannot write the raw block to " + jpegPath + ": " + strerror(errno);
        // A part of a block would be taken for a capture: the JPEG stays as it came.
        if (jpegSize > 0 && ftruncate(fileno(out), jpegSize) != 0) *why += " (and it cannot be cut back)";
    }
    fclose(out);
    return ok ? DNG_APPENDED : DNG_WRITE_FAILED;
}
