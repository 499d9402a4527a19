// The multi-band TIFF blocks: their initial contents, byte images and capture-time preparation.
#include "tiff.h"

#include "imager.h"
#include "lebytes.h"
#include "zelglobals.h"
#include "zelsettings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A block image: little-endian fields and TIFF entries; the block functions check the final size.
class TiffWriter : public LeWriter {
  public:
    using LeWriter::LeWriter;
    // An entry takes 2 + 2 + 4 + 4 = 12 bytes in the file. The offsets written as numbers in this
    // file count on that size.
    void tag(const tifftag& t) {
        u16(t.tag);
        u16(t.vartype);
        u32(t.entries);
        // The cast keeps the bit pattern, so a negative value goes out in two's complement.
        u32((U32)t.value);
    }
    void rational(const tiffRational& r) {
        u32(r.num);
        u32(r.den);
    }
};

tifftag Tag(U16 tag, U16 type, U32 count, S32 value) {
    return tifftag{tag, type, count, value};
}
// The value lands in the low half of the 4-byte field. Written little-endian, those are the
// field's first two bytes, where TIFF expects a SHORT.
tifftag Short(U16 tag, U16 value) {
    return Tag(tag, TIFFSHORT, 1, value);
}
tifftag Long(U16 tag, S32 value) {
    return Tag(tag, TIFFLONG, 1, value);
}
// The count includes the closing NUL. The last argument is a position in the block, not the text;
// text of up to four bytes has to sit in the entry itself, as InlineAscii does it.
tifftag Ascii(U16 tag, U32 count, S32 offset) {
    return Tag(tag, TIFFASCII, count, offset);
}
tifftag Rational(U16 tag, U32 count, S32 offset) {
    return Tag(tag, TIFFRATIONAL, count, offset);
}
// The count is fixed at 2, so the text must be one character: "N" becomes the bytes 4E 00 00 00.
tifftag InlineAscii(U16 tag, const char* text) {
    return Tag(tag, TIFFASCII, 2, TiffInline(text, strlen(text) + 1));
}

// The band IFD with the given data offsets; other values are filled per capture.
qvtBandTags BandTags(U32 dataStart, const char* portrait, S32 relativeExp, S32 bands, S32 serial) {
    qvtBandTags b;
    b.alignX = Long(ALIGNXOFFSET, 0);
    b.alignY = Long(ALIGNYOFFSET, 0);
    // The values too big for an entry lie behind the directory in a fixed order: rotation at +0,
    // scale at +8, 20 bytes of band text at +16, vignette at +36 and its exponent at +44. The
    // serializers must write them in just this order.
    b.alignRotation = Rational(ALIGNROTATION, 1, (S32)dataStart);
    b.alignScale = Rational(ALIGNSCALE, 1, (S32)(dataStart + 8));
    b.bandId = Ascii(BANDID, 20, (S32)(dataStart + 16));
    b.ilsCalExposure = Long(ILSCALEXPOSURE, 0);
    b.ilsCurrent = Long(ILSCURRENT, 0);
    b.ilsCal = Long(ILSCALVALUE, 0);
    b.bandExposure = Long(BANDEXPOSURE, 0);
    b.alignVig = Rational(ALIGNVIGNETTE, 1, (S32)(dataStart + 36));
    b.alignVigExp = Rational(ALIGNVIGEXP, 1, (S32)(dataStart + 44));
    b.vigCenterX = Long(ALIGNVIGX, 0);
    b.vigCenterY = Long(ALIGNVIGY, 0);
    b.relativeExp = Long(RELATIVEEXP, relativeExp);
    b.bandsInSystem = Long(BANDSINSYSTEM, bands);
    b.qvtTicks = Long(TICKTIME, 0);
    b.qvtRoll = Long(QVTROLL, 0);
    b.qvtPitch = Long(QVTPITCH, 0);
    b.qvtYaw = Long(QVTYAW, 0);
    b.qvtPortrait = InlineAscii(QVTPORTRAIT, portrait);
    b.qvtSerialNo = Long(QVTSERIALNO, serial);
    return b;
}

void WriteBandTags(TiffWriter& w, const qvtBandTags& b) {
    // The order here is the order in the file. Both blocks with a band directory use this list, so
    // a new entry changes the size of both, moves the data behind it and needs a higher
    // TOTAL_QVTBAND_TAGS.
    for (const tifftag* t :
         {&b.alignX,         &b.alignY,     &b.alignRotation, &b.alignScale,   &b.bandId,
          &b.ilsCalExposure, &b.ilsCurrent, &b.ilsCal,        &b.bandExposure, &b.alignVig,
          &b.alignVigExp,    &b.vigCenterX, &b.vigCenterY,    &b.relativeExp,  &b.bandsInSystem,
          &b.qvtTicks,       &b.qvtRoll,    &b.qvtPitch,      &b.qvtYaw,       &b.qvtPortrait,
          &b.qvtSerialNo})
        w.tag(*t);
}

// The image entries every block starts with (values for an 8-bit, one-sample image).
template <class Block> void ImageTags(Block& t, U16 photometric, U16 samples, U32 commentCount) {
    // Sizes, strip position and strip length start at 0 and must be filled before the block
    // describes a real image. Callers may override single values afterwards, as InitialBayer does
    // with the bit depth.
    t.subFile = Long(SUBFILE1, 2);
    t.imgWidth = Short(IMAGEWIDTH, 0);
    t.imgLength = Short(IMAGELENGTH, 0);
    t.bitsDeep = Short(BITSPERSAMPLE, 8);
    t.compression = Short(COMPRESSION, NOCOMPRESSION);
    t.photoMets = Short(PHOTOMETRICV, photometric);
    t.metaData = Ascii(IMAGECOMMENT, commentCount, 0);
    t.stripOffsets = Long(STRIPOFFSETS, 0);
    t.samplesPerPix = Short(SAMPLESPERPIX, samples);
    t.rowsPerStrip = Long(ROWSPERSTRIP, 0);
    t.stripBytes = Long(STRIPBYTECOUNTS, 0);
    t.planeconfig = Short(PLANARCONFIG, 1);
}

} // namespace

// Switches the GPS directory between a full set of entries and the version alone. Only entries and
// their count change; the coordinate data elsewhere in the block stays. A call with TRUE also puts
// the references back to "N" and "W", so the real hemisphere has to be set after it.
void SetMasterGpsTags(KEX2MTIFF* t, BOOL position) {
    KEX2MTIFF& m = *t;
    const U8 version[4] = {2, 2, 0, 0};
    m.gpsVersionID = Tag(GPSVersionID, TIFFBYTE, 4, TiffInline(version, 4));
    if (!position) {
        // The version alone; the zeros after its entry are the directory's end.
        m.numGPS = 1;
        // The entries are cleared, not left out: SerializeMasterTiff writes all fourteen slots
        // whatever numGPS says, so the block keeps its size and the offsets behind the directory
        // stay right.
        for (tifftag* e : {&m.gpsLatitudeRef, &m.gpsLatitude, &m.gpsLongitudeRef, &m.gpsLongitude,
                           &m.gpsAltitudeRef, &m.gpsAltitude, &m.gpsTimeStamp, &m.gpsSpeedRef,
                           &m.gpsSpeed, &m.gpsTrackRef, &m.gpsTrack, &m.gpsImgDirectionRef,
                           &m.gpsImgDirection})
            *e = tifftag{0, 0, 0, 0};
        return;
    }
    // This count must match the entries SerializeMasterTiff writes. CheckSize compares bytes only
    // and would not notice a wrong count.
    m.numGPS = TOTAL_GPS_TAGS;
    m.gpsLatitudeRef = InlineAscii(GPSLatitudeRef, "N");
    // Three rationals of 8 bytes take 24, so latitude at 812 is followed by longitude at 836 and
    // altitude at 860. These numbers repeat the order in which SerializeMasterTiff writes the
    // data.
    m.gpsLatitude = Rational(GPSLatitude, 3, 812);
    m.gpsLongitudeRef = InlineAscii(GPSLongitudeRef, "W");
    m.gpsLongitude = Rational(GPSLongitude, 3, 836);
    m.gpsAltitudeRef = Tag(GPSAltitudeRef, TIFFBYTE, 1, 0);
    m.gpsAltitude = Rational(GPSAltitude, 1, 860);
    m.gpsTimeStamp = Rational(GPSTimeStamp, 3, 868);
    m.gpsSpeedRef = InlineAscii(GPSSpeedRef, "N"); // knots, as the receiver gives them
    m.gpsSpeed = Rational(GPSSpeed, 1, 892);
    m.gpsTrackRef = InlineAscii(GPSTrackRef, "M");
    m.gpsTrack = Rational(GPSTrack, 1, 900);
    m.gpsImgDirectionRef = InlineAscii(GPSImgDirectionRef, "M");
    m.gpsImgDirection = Rational(GPSImgDirection, 1, 908);
}

namespace {

// Builds the block that opens a file: the TIFF header, then the main, EXIF, GPS and band
// directories, then the data they point to. The offsets are fixed numbers, so adding or resizing a
// field means recomputing those of the fields behind it.
KEX2MTIFF InitialMaster() {
    KEX2MTIFF m;
    // The fields not set below, and the bytes behind the short strings, count on being zero.
    memset(&m, 0, sizeof m);
    m.littleEndian = TIFF_BYTEORDER;
    m.tiffVersion = TIFF_MAGIC;
    m.IFDOffset = FIRSTOFD;
    m.numTags = TOTAL_KEXM_TAGS;
    // Photometric 3 with one sample is a palette image: the pixels are indexes into a colour map.
    ImageTags(m, 3, 1, CAPCOMMENTLEN);
    // The image comment starts directly behind this block.
    m.metaData.value = KEX2MTIFF_SIZE;
    m.stripOffsets.value = MASTER_PALETTE_STRIP;
    m.make = Ascii(MAKE, 14, 1040);
    m.model = Ascii(MODEL, 26, 1054);
    // Three entries point to the same 20 bytes at 932: this one and the two EXIF dates. Changing
    // exfDate changes them all.
    m.kexwDateTime = Ascii(KEXWDATETIME, 20, 932);
    m.kexwSerialNum = Ascii(KEXWSERIALNUM, 14, 1080);
    m.kexwExposure = Ascii(KEXWEXPOSURETIME, 24, 1094);
    // The band directory's own text entry uses the same string, which SerializeMasterTiff places
    // at 1004.
    m.bandIdString = Ascii(KEXWBANDSTRING, 20, 1004);
    m.exifIfd = Long(EXIFIFD, EXIFTAGSTART);
    m.gpsIfd = Long(GPSIFD, GPSTAGSTART);
    m.qvtBandIfd = Long(QVT_KEX_BAND_IFD, QVTBANDSTART);
    m.terminator = 0;

    m.numExif = TOTAL_EXIF_TAGS;
    m.exifExposure = Rational(EXFEXPOSE, 1, 916);
    m.exifFNum = Rational(EXFFNUM, 1, 924);
    m.exifVersion = Tag(EXFVERSION, TIFFASCII, 4, TiffInline("022", 4));
    m.exifDate = Ascii(EXFDATETIM, 20, 932);
    m.exifDigDate = Ascii(EXFDIGDATE, 20, 932);
    m.exifAperture = Rational(EXFAPERT, 1, 952);
    m.exifLightSrc = Short(EXFLIGHT, 9);
    m.exifFocalLen = Rational(EXFFOCALL, 1, 960);
    m.exifMfgNote = Ascii(EXFMFGNOTE, 20, 968);
    // The next-directory field of the EXIF directory leads to the GPS directory, while the GPS and
    // band directories end with 0.
    m.endExif = GPSTAGSTART;

    SetMasterGpsTags(&m, TRUE);
    m.endGPS = 0;

    m.numBandTags = TOTAL_QVTBAND_TAGS;
    m.band = BandTags(QVTBANDDATASTART, "P", 0, 0, 0);
    m.endBandTags = 0;

    // A rational must not have a denominator of 0, so unset values read as 0/1 rather than the 0/0
    // left by the memset.
    for (tiffRational* r :
         {&m.lat[0], &m.lat[1], &m.lat[2], &m.longitude[0], &m.longitude[1], &m.longitude[2],
          &m.timeStamp[0], &m.timeStamp[1], &m.timeStamp[2], &m.alignVigData, &m.alignVigExpData})
        *r = {0, 1};
    // The second part of a position has four decimals: a numerator of 305000 means 30.5.
    m.lat[1].den = m.longitude[1].den = 10000;
    m.altitude = m.speed = m.track = m.imgTrack = {0, 1000};
    m.exfExposure = {0, 1000000};
    m.exfFNum = m.exfAperture = {200, 100};
    m.exfFocalLen = {304, 100};
    m.alignRotationData = m.alignScaleData = {0, 10000};
    // The text is 19 characters, so with its NUL it fills the 20 bytes exactly.
    TiffFixedString(m.exfDate, sizeof m.exfDate, "0000:00:00 00:00:00");
    strcpy(m.exfMfgNote, "MIROVANE INC."); // NULs behind it
    TiffFixedString(m.bandIdData, sizeof m.bandIdData, "");
    strcpy(m.makeString, "MIROVANE INC.");
    TiffFixedString(m.modelString, sizeof m.modelString, "MIROVANE ZEL");
    TiffFixedString(m.kexwSNum, sizeof m.kexwSNum, "");
    TiffFixedString(m.kexwExp, sizeof m.kexwExp, "");
    m.headerEndMarker = 0;
    return m;
}

// This block has no byte-order header and begins with its entry count. Its offsets count from its
// own first byte: 2 + 15 * 12 + 4 = 186 bytes of main directory and 258 of band directory put the
// data at 444, the band text at 460 and the exposure text at 496.
KEX2TIFF InitialBayer() {
    KEX2TIFF b;
    memset(&b, 0, sizeof b);
    b.numTags = TOTAL_KEXSLAVE_TAGS;
    ImageTags(b, 1, 1, CAPCOMMENTLEN);
    // Replaces the depth of 8 that ImageTags has just set, so it must come after that call.
    b.bitsDeep.value = 16;
    b.kexwExposure = Ascii(KEXWEXPOSURETIME, 24, 496);
    b.bandIdString = Ascii(KEXWBANDSTRING, 20, 460);
    b.qvtBandIfd = Long(QVT_KEX_BAND_IFD, QVTSLAVEBANDSTART);
    b.terminator = 0;
    b.numBandTags = TOTAL_QVTBAND_TAGS;
    b.band = BandTags(QVTSLAVEDATASTART, "L", 100, 6, 200000);
    b.endBandTags = 0;
    b.alignRotationData = b.alignScaleData = b.alignVigData = b.alignVigExpData = {0, 1};
    strcpy(b.bandIdData, "BAYER DATA PLANE\n");
    strcpy(b.kexwExp, "ZEL LINUX\n");
    b.headerEndMarker = 0;
    return b;
}

IXSTIFF InitialIndex() {
    IXSTIFF t;
    memset(&t, 0, sizeof t);
    t.numTags = TOTAL_INDEX_TAGS;
    ImageTags(t, 3, 1, INDEXCOMMENTLEN);
    // The colour map is too big for the entry, which therefore holds its position;
    // SerializeIndexTiff writes the map directly behind the directory.
    t.palette = Tag(COLORMAP, TIFFSHORT, COLORMAP_ENTRIES, QVTINDEXBANDSTART);
    t.terminator = 0;
    return t;
}

IXRGBTIFF InitialRGB() {
    IXRGBTIFF t;
    memset(&t, 0, sizeof t);
    t.numTags = TOTAL_RGBX_TAGS;
    // Photometric 2 with three samples is RGB; with the planar configuration of 1 the samples of a
    // pixel lie side by side.
    ImageTags(t, 2, 3, INDEXCOMMENTLEN);
    t.terminator = 0;
    return t;
}

// One instance of each block serves the whole program and is edited in place. A value set for one
// capture stays until it is overwritten or the blocks are reset, and nothing here locks them
// against use by two threads.
KEX2MTIFF masterTiffHeader = InitialMaster();
KEX2TIFF bayerTiffHeader = InitialBayer();
IXSTIFF indexTiff = InitialIndex();
IXRGBTIFF rgbTiff = InitialRGB();

template <class Block> void WriteImageTags(TiffWriter& w, const Block& t) {
    for (const tifftag* e : {&t.subFile, &t.imgWidth, &t.imgLength, &t.bitsDeep, &t.compression,
                             &t.photoMets, &t.metaData, &t.stripOffsets, &t.samplesPerPix,
                             &t.rowsPerStrip, &t.stripBytes, &t.planeconfig})
        w.tag(*e);
}

// Catches a field added to a block without its size constant, or the reverse. Stopping is
// preferred to writing a file whose offsets point to the wrong bytes.
void CheckSize(const TiffWriter& w, size_t want) {
    if (w.size() != want) {
        fprintf(stderr, "\rTIFF block of %zu bytes instead of %zu\n", w.size(), want);
        abort();
    }
}

} // namespace

// Packs up to four bytes into an entry's value field, the first byte lowest, so that little-endian
// output restores their order. Bytes 2, 2, 0, 0 give 0x0202. Missing bytes stay 0, and those past
// the fourth are dropped.
S32 TiffInline(const void* bytes, size_t n) {
    const U8* b = static_cast<const U8*>(bytes);
    U32 v = 0;
    for (size_t i = 0; i < n && i < 4; ++i)
        v |= (U32)b[i] << (8 * i);
    return (S32)v;
}

// Converts toward zero and holds at the ends of the range: 1.9 gives 1, -1.9 gives -1 and 3e9
// gives 2147483647. The tests come first because casting a double that is out of range or not a
// number is undefined.
S32 TiffTrunc(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return (-2147483647 - 1);
    return (S32)v;
}

// Fills a field with the text, then blanks, then one NUL in the last byte. Text longer than n - 1
// is cut. n must be at least 1, since n - 1 would wrap around for 0.
void TiffFixedString(char* field, size_t n, const char* text) {
    memset(field, ' ', n);
    const size_t len = strnlen(text, n - 1);
    memcpy(field, text, len);
    field[n - 1] = '\0';
}

// Writes field by field instead of copying the structure, so the compiler's padding and the host's
// byte order don't matter. The order of the calls is the file layout: header at 0, main directory
// at 8, EXIF at 266, GPS at 380, band at 554 and data from 812.
void SerializeMasterTiff(const KEX2MTIFF* t, U8 out[KEX2MTIFF_SIZE]) {
    TiffWriter w(out);
    w.u16(t->littleEndian);
    w.u16(t->tiffVersion);
    w.u32(t->IFDOffset);
    w.u16(t->numTags);
    // TIFF wants a directory sorted by tag number. Make and model belong between the comment and
    // the strip offsets, which is why the master has its own list instead of using WriteImageTags.
    for (const tifftag* e :
         {&t->subFile,       &t->imgWidth,     &t->imgLength,    &t->bitsDeep,    &t->compression,
          &t->photoMets,     &t->metaData,     &t->make,         &t->model,       &t->stripOffsets,
          &t->samplesPerPix, &t->rowsPerStrip, &t->stripBytes,   &t->planeconfig, &t->kexwDateTime,
          &t->kexwSerialNum, &t->kexwExposure, &t->bandIdString, &t->exifIfd,     &t->gpsIfd,
          &t->qvtBandIfd})
        w.tag(*e);
    w.u32(t->terminator);
    w.u16(t->numExif);
    for (const tifftag* e :
         {&t->exifExposure, &t->exifFNum, &t->exifVersion, &t->exifDate, &t->exifDigDate,
          &t->exifAperture, &t->exifLightSrc, &t->exifFocalLen, &t->exifMfgNote})
        w.tag(*e);
    w.u32(t->endExif);
    w.u16(t->numGPS);
    for (const tifftag* e :
         {&t->gpsVersionID, &t->gpsLatitudeRef, &t->gpsLatitude, &t->gpsLongitudeRef,
          &t->gpsLongitude, &t->gpsAltitudeRef, &t->gpsAltitude, &t->gpsTimeStamp, &t->gpsSpeedRef,
          &t->gpsSpeed, &t->gpsTrackRef, &t->gpsTrack, &t->gpsImgDirectionRef, &t->gpsImgDirection})
        w.tag(*e);
    w.u32(t->endGPS);
    w.u16(t->numBandTags);
    WriteBandTags(w, t->band);
    w.u32(t->endBandTags);
    // From here on the data must follow in the order assumed by the offsets in InitialMaster and
    // SetMasterGpsTags.
    for (const tiffRational& r : t->lat)
        w.rational(r);
    for (const tiffRational& r : t->longitude)
        w.rational(r);
    w.rational(t->altitude);
    for (const tiffRational& r : t->timeStamp)
        w.rational(r);
    w.rational(t->speed);
    w.rational(t->track);
    w.rational(t->imgTrack);
    w.rational(t->exfExposure);
    w.rational(t->exfFNum);
    w.bytes(t->exfDate, sizeof t->exfDate);
    w.rational(t->exfAperture);
    w.rational(t->exfFocalLen);
    w.bytes(t->exfMfgNote, sizeof t->exfMfgNote);
    w.rational(t->alignRotationData);
    w.rational(t->alignScaleData);
    w.bytes(t->bandIdData, sizeof t->bandIdData);
    w.rational(t->alignVigData);
    w.rational(t->alignVigExpData);
    w.bytes(t->makeString, sizeof t->makeString);
    w.bytes(t->modelString, sizeof t->modelString);
    w.bytes(t->kexwSNum, sizeof t->kexwSNum);
    w.bytes(t->kexwExp, sizeof t->kexwExp);
    w.u32(t->headerEndMarker);
    CheckSize(w, KEX2MTIFF_SIZE);
}

void SerializeBayerTiff(const KEX2TIFF* t, U8 out[KEX2TIFF_SIZE]) {
    TiffWriter w(out);
    w.u16(t->numTags);
    WriteImageTags(w, *t);
    w.tag(t->kexwExposure);
    w.tag(t->bandIdString);
    w.tag(t->qvtBandIfd);
    w.u32(t->terminator);
    w.u16(t->numBandTags);
    WriteBandTags(w, t->band);
    w.u32(t->endBandTags);
    w.rational(t->alignRotationData);
    w.rational(t->alignScaleData);
    w.bytes(t->bandIdData, sizeof t->bandIdData);
    w.rational(t->alignVigData);
    w.rational(t->alignVigExpData);
    w.bytes(t->kexwExp, sizeof t->kexwExp);
    w.u32(t->headerEndMarker);
    CheckSize(w, KEX2TIFF_SIZE);
}

void SerializeColorMap(const IXSTIFF* t, U8 out[COLORMAP_BYTES]) {
    TiffWriter w(out);
    for (U16 v : t->paletteData)
        w.u16(v);
    CheckSize(w, COLORMAP_BYTES);
}

void SerializeIndexTiff(const IXSTIFF* t, U8 out[IXSTIFF_SIZE]) {
    TiffWriter w(out);
    w.u16(t->numTags);
    WriteImageTags(w, *t);
    w.tag(t->palette);
    w.u32(t->terminator);
    // The map goes through a writer of its own, so w stays at 2 + 13 * 12 + 4 = 162 bytes. The
    // check below therefore leaves the map out, and SerializeColorMap checks that part itself.
    SerializeColorMap(t, out + w.size());
    CheckSize(w, IXSTIFF_SIZE - COLORMAP_BYTES);
}

void SerializeRGBTiff(const IXRGBTIFF* t, U8 out[IXRGBTIFF_SIZE]) {
    TiffWriter w(out);
    w.u16(t->numTags);
    WriteImageTags(w, *t);
    w.u32(t->terminator);
    CheckSize(w, IXRGBTIFF_SIZE);
}

// Fills the shared master block for one capture and returns that same block, not a copy. Strip
// length, dates, GPS and EXIF values are not touched here and keep what they held.
KEX2MTIFF* MakeMasterTiffHeader(char* theMetaData, rgbGeometry* G) {
    const QVTSettings* s = QVTCamGetSettings();
    const ImagerInfo* info = QVTImagerGetInfo();
    const QVTBandData& band0 = CameraBandData[0];
    KEX2MTIFF& m = masterTiffHeader;

    m.imgWidth.value = G->width;
    m.imgLength.value = G->height;
    // As many rows per strip as the image has lines: the whole image is a single strip.
    m.rowsPerStrip.value = G->height;

    m.band.alignX.value = band0.xOffset;
    m.band.alignY.value = band0.yOffset;
    // Stored with four decimals: 1.25 becomes 12500 / 10000. A negative turn keeps its
    // two's-complement bits in the unsigned numerator.
    m.alignRotationData = {(U32)TiffTrunc(band0.rotateBy * 10000.0f), 10000};
    m.alignScaleData = {(U32)TiffTrunc(band0.scaleBy * 10000.0f), 10000};
    m.band.bandExposure.value = (S32)info->actualExposure[0];
    // The capture's own light reading (entry 0, the blue one), however late it is processed;
    // the sensors' present one when its block has none.
    IlsReadings taken;
    m.band.ilsCurrent.value =
        getIlsValues(theMetaData, &taken) ? (S32)taken.blue : (S32)info->ILSValue[0];
    m.band.ilsCalExposure.value = band0.ILSCalExp;
    m.band.ilsCal.value = band0.ILSCalValue;
    m.band.relativeExp.value = band0.expPercent;

    char text[64];
    // The precision bounds the read to the array, so bandInfo need not end in a NUL.
    // TiffFixedString then cuts the text to what bandIdData holds.
    snprintf(text, sizeof text, "%.*s", (int)sizeof band0.bandInfo, band0.bandInfo);
    TiffFixedString(m.bandIdData, sizeof m.bandIdData, text);
    TiffFixedString(m.modelString, sizeof m.modelString, "MIROVANE ZEL");
    // Seven letters and signs, six digits and the NUL make 14 bytes, the count given for this
    // entry in InitialMaster. A longer number loses its last digits.
    snprintf(text, sizeof text, "SERIAL:%06d", (int)s->m_serialNumber);
    TiffFixedString(m.kexwSNum, sizeof m.kexwSNum, text);
    // With six digits the text has 21 characters; two blanks and the NUL fill up the 24 bytes.
    snprintf(text, sizeof text, "Exposure: %06d usec", (int)info->actualExposure[0]);
    TiffFixedString(m.kexwExp, sizeof m.kexwExp, text);
    return &m;
}

// This getter and the three below hand out the shared blocks themselves, so what a caller changes
// shows up in the next serialization.
KEX2MTIFF* GetMasterTiffHeader() {
    return &masterTiffHeader;
}
IXSTIFF* GetIndexTiffHeader() {
    return &indexTiff;
}
IXRGBTIFF* GetRGBTiffHeader() {
    return &rgbTiff;
}
KEX2TIFF* GetBayerTiffHeader() {
    return &bayerTiffHeader;
}

// Assigns into the existing blocks, so pointers handed out by the getters stay valid and see the
// initial values again.
void ResetTiffBlocksForTest() {
    masterTiffHeader = InitialMaster();
    bayerTiffHeader = InitialBayer();
    indexTiff = InitialIndex();
    rgbTiff = InitialRGB();
}
