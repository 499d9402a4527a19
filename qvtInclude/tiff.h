// The four block layouts of the multi-band TIFF extraction files: tags, in-memory records and
// their little-endian byte images (always written field by field, never as a compiler struct).
#ifndef TIFF_H
#define TIFF_H

#include "qvtprocs.h"
#include "qvttypes.h"

#include <cstddef>

// ---- file header ----
#define TIFF_BYTEORDER 0x4949
#define TIFF_MAGIC 42
#define FIRSTOFD 8

// ---- entry types ----
#define TIFFBYTE 1
#define TIFFASCII 2
#define TIFFSHORT 3
#define TIFFLONG 4
#define TIFFRATIONAL 5

// ---- main and image tags ----
#define SUBFILE1 254
#define IMAGEWIDTH 256
#define IMAGELENGTH 257
#define BITSPERSAMPLE 258
#define COMPRESSION 259
#define PHOTOMETRICV 262
#define IMAGECOMMENT 270
#define MAKE 271
#define MODEL 272
#define STRIPOFFSETS 273
#define SAMPLESPERPIX 277
#define ROWSPERSTRIP 278
#define STRIPBYTECOUNTS 279
#define PLANARCONFIG 284
#define KEXWDATETIME 306
#define KEXWSERIALNUM 315
#define KEXWEXPOSURETIME 316
#define COLORMAP 320
#define KEXWBANDSTRING 800
#define EXIFIFD 34665
#define GPSIFD 34853
#define QVT_KEX_BAND_IFD 51173
#define NOCOMPRESSION 1

// ---- EXIF tags ----
#define EXFEXPOSE 33434
#define EXFFNUM 33437
#define EXFVERSION 36864
#define EXFDATETIM 36867
#define EXFDIGDATE 36868
#define EXFAPERT 37378
#define EXFLIGHT 37384
#define EXFFOCALL 37386
#define EXFMFGNOTE 37500

// ---- GPS tags ----
enum {
    GPSVersionID = 0,
    GPSLatitudeRef = 1,
    GPSLatitude = 2,
    GPSLongitudeRef = 3,
    GPSLongitude = 4,
    GPSAltitudeRef = 5,
    GPSAltitude = 6,
    GPSTimeStamp = 7,
    GPSSpeedRef = 12,
    GPSSpeed = 13,
    GPSTrackRef = 14,
    GPSTrack = 15,
    GPSImgDirectionRef = 16,
    GPSImgDirection = 17
};

// ---- private band tags ----
#define ALIGNXOFFSET 0x41
#define ALIGNYOFFSET 0x42
#define ALIGNROTATION 0x43
#define ALIGNSCALE 0x44
#define BANDID 0x45
#define ALIGNVIGNETTE 0x46
#define ALIGNVIGEXP 0x47
#define ILSCALVALUE 0x48
#define BANDEXPOSURE 0x49
#define ALIGNVIGX 0x50
#define ALIGNVIGY 0x51
#define RELATIVEEXP 0x52
#define BANDSINSYSTEM 0x53
#define TICKTIME 0x54
#define QVTROLL 0x55
#define QVTPITCH 0x56
#define QVTYAW 0x57
#define QVTPORTRAIT 0x61
#define QVTSERIALNO 0x62
#define ILSCALEXPOSURE 0x63
#define ILSCURRENT 0x64

// ---- tag counts ----
#define TOTAL_KEXM_TAGS 21
#define TOTAL_EXIF_TAGS 9
#define TOTAL_GPS_TAGS 14
#define TOTAL_QVTBAND_TAGS 21
#define TOTAL_KEXSLAVE_TAGS 15
#define TOTAL_INDEX_TAGS 13
#define TOTAL_RGBX_TAGS 12

// ---- byte counts and positions inside the master block ----
#define MAIN_IFD_SIZE 266
#define EXIF_IFD_SIZE 114
#define GPS_IFD_SIZE 174
#define QVTBAND_IFD_SIZE 258
#define GPS_OFFSET_DATA_SIZE 104
#define EXIF_OFFSET_DATA_SIZE 72
#define EXIFTAGSTART 266
#define GPSTAGSTART 380
#define QVTBANDSTART 554
#define GPSDATASTART 812
#define EXIFDATASTART 916
#define QVTBANDDATASTART 988

// ---- positions inside the other blocks (relative to the block) ----
#define QVTSLAVEBANDSTART 186
#define QVTSLAVEDATASTART 444
#define QVTINDEXBANDSTART 162

// ---- whole blocks and what follows them ----
#define KEX2MTIFF_SIZE 1122
#define KEX2TIFF_SIZE 524
#define IXSTIFF_SIZE 1698
#define IXRGBTIFF_SIZE 150
#define CAPCOMMENTLEN 1024
#define INDEXCOMMENTLEN 256
#define COLORMAP_ENTRIES 768
#define COLORMAP_BYTES (COLORMAP_ENTRIES * 2)
#define MASTER_COLORMAP_POS (KEX2MTIFF_SIZE + CAPCOMMENTLEN)          // 2146
#define MASTER_PALETTE_STRIP (MASTER_COLORMAP_POS + COLORMAP_BYTES)   // 3682
#define MASTER_RGB_STRIP MASTER_COLORMAP_POS                          // 2146

// One IFD entry (12 bytes): a SHORT sits in the low half of `value`, an inline ASCII or BYTE
// value fills `value` from its first byte (see TiffInline), anything else is a file offset.
struct tifftag {
    U16 tag;
    U16 vartype;
    U32 entries;
    S32 value;
};

// A RATIONAL: numerator then denominator.
struct tiffRational {
    U32 num;
    U32 den;
};

// The 21 entries of the private band IFD, in file order (master and raw plane block).
struct qvtBandTags {
    tifftag alignX, alignY, alignRotation, alignScale, bandId, ilsCalExposure, ilsCurrent, ilsCal,
        bandExposure, alignVig, alignVigExp, vigCenterX, vigCenterY, relativeExp, bandsInSystem,
        qvtTicks, qvtRoll, qvtPitch, qvtYaw, qvtPortrait, qvtSerialNo;
};

// Master block: file header, main IFD with the first image, EXIF, GPS and band IFDs, their data.
struct KEX2MTIFF {
    U16 littleEndian;
    U16 tiffVersion;
    U32 IFDOffset;
    U16 numTags;
    tifftag subFile, imgWidth, imgLength, bitsDeep, compression, photoMets, metaData, make, model,
        stripOffsets, samplesPerPix, rowsPerStrip, stripBytes, planeconfig, kexwDateTime,
        kexwSerialNum, kexwExposure, bandIdString, exifIfd, gpsIfd, qvtBandIfd;
    U32 terminator;
    U16 numExif;
    tifftag exifExposure, exifFNum, exifVersion, exifDate, exifDigDate, exifAperture, exifLightSrc,
        exifFocalLen, exifMfgNote;
    U32 endExif;
    U16 numGPS;
    tifftag gpsVersionID, gpsLatitudeRef, gpsLatitude, gpsLongitudeRef, gpsLongitude,
        gpsAltitudeRef, gpsAltitude, gpsTimeStamp, gpsSpeedRef, gpsSpeed, gpsTrackRef, gpsTrack,
        gpsImgDirectionRef, gpsImgDirection;
    U32 endGPS;
    U16 numBandTags;
    qvtBandTags band;
    U32 endBandTags;
    tiffRational lat[3];
    tiffRational longitude[3];
    tiffRational altitude;
    tiffRational timeStamp[3];
    tiffRational speed, track, imgTrack, exfExposure, exfFNum;
    char exfDate[20];
    tiffRational exfAperture, exfFocalLen;
    char exfMfgNote[20];
    tiffRational alignRotationData, alignScaleData;
    char bandIdData[20];
    tiffRational alignVigData, alignVigExpData;
    char makeString[14];
    char modelString[26];
    char kexwSNum[14];
    char kexwExp[24];
    U32 headerEndMarker;
};

// Raw plane block: the last IFD, 16-bit flattened mosaic, with its own band IFD.
struct KEX2TIFF {
    U16 numTags;
    tifftag subFile, imgWidth, imgLength, bitsDeep, compression, photoMets, metaData, stripOffsets,
        samplesPerPix, rowsPerStrip, stripBytes, planeconfig, kexwExposure, bandIdString,
        qvtBandIfd;
    U32 terminator;
    U16 numBandTags;
    qvtBandTags band;
    U32 endBandTags;
    tiffRational alignRotationData, alignScaleData;
    char bandIdData[20];
    tiffRational alignVigData, alignVigExpData;
    char kexwExp[24];
    U32 headerEndMarker;
};

// Palette index block: an 8-bit image with its colour map (red[256], green[256], blue[256]).
struct IXSTIFF {
    U16 numTags;
    tifftag subFile, imgWidth, imgLength, bitsDeep, compression, photoMets, metaData, stripOffsets,
        samplesPerPix, rowsPerStrip, stripBytes, planeconfig, palette;
    U32 terminator;
    U16 paletteData[COLORMAP_ENTRIES];
};

// RGB block: an interleaved 8-bit R, G, B image.
struct IXRGBTIFF {
    U16 numTags;
    tifftag subFile, imgWidth, imgLength, bitsDeep, compression, photoMets, metaData, stripOffsets,
        samplesPerPix, rowsPerStrip, stripBytes, planeconfig;
    U32 terminator;
};

// The value of an inline ASCII or BYTE entry holding these (at most 4) bytes, first byte first.
S32 TiffInline(const void* bytes, size_t n);

// The byte images of the blocks; each writes exactly its block size into `out`.
void SerializeMasterTiff(const KEX2MTIFF* t, U8 out[KEX2MTIFF_SIZE]);
void SerializeBayerTiff(const KEX2TIFF* t, U8 out[KEX2TIFF_SIZE]);
void SerializeIndexTiff(const IXSTIFF* t, U8 out[IXSTIFF_SIZE]);
void SerializeRGBTiff(const IXRGBTIFF* t, U8 out[IXRGBTIFF_SIZE]);
// The colour map alone, as it follows a palette master (1536 bytes).
void SerializeColorMap(const IXSTIFF* t, U8 out[COLORMAP_BYTES]);

// Prepares the master block for the capture just loaded (band, exposure, serial, geometry).
KEX2MTIFF* MakeMasterTiffHeader(char* theMetaData, rgbGeometry* G);
// The static blocks, reused for every capture; a field no IFD sets keeps its last value.
KEX2MTIFF* GetMasterTiffHeader();
// The master block's GPS directory: every entry for a capture with a position; without one the
// version alone, so that no reader takes 0 N 0 W for the place it was taken.
void SetMasterGpsTags(KEX2MTIFF* t, BOOL position);
IXSTIFF* GetIndexTiffHeader();
IXRGBTIFF* GetRGBTiffHeader();
KEX2TIFF* GetBayerTiffHeader();
// Puts every block back to its initial contents (tests start from program start again).
void ResetTiffBlocksForTest();

// A float truncated toward zero into 32 bits, saturating (NaN gives 0).
S32 TiffTrunc(double v);
// Copies `text` into a fixed field: at most n - 1 characters, space-padded, NUL last.
void TiffFixedString(char* field, size_t n, const char* text);

#endif
