// Index extraction files: one multi-IFD TIFF per capture, its comments, the index message header.
#include "qvtindexproc.h"

#include "imager.h"
#include "lebytes.h"
#include "nmeaparser.h"
#include "qvtdebug.h"
#include "qvtprocs.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char capComment[CAPCOMMENTLEN];
char imageComment[INDEXCOMMENTLEN];
// Set by any short write of the extraction being written.
BOOL writeFailed = FALSE;

// Blocks of image data handed to the kernel in one write (1 MB).
const size_t blocksPerWrite = 64;

void PutBytes(FILE* fd, const void* data, size_t n) {
    if (n != 0 && fwrite(data, 1, n, fd) != n) writeFailed = TRUE;
}

// Length of a text kept in a fixed field that may have no terminator.
int FieldLen(const char* field, size_t size) {
    return (int)strnlen(field, size);
}

// The number after "EXPOSURE:" in the capture's metadata block (looked for from the fixed part
// on), else the imager's exposure. The other fields of the record play no part.
U32 CaptureExposure() {
    const size_t len = strnlen(jmData, sizeof jmData);
    const char* gt = static_cast<const char*>(memchr(jmData, '>', len));
    const char* from = gt ? gt : jmData;
    static const char key[] = "EXPOSURE:";
    const char* at = static_cast<const char*>(
        memmem(from, len - (size_t)(from - jmData), key, sizeof key - 1));
    if (at) {
        const char* end = jmData + len;
        const char* p = at + sizeof key - 1;
        uint64_t v = 0;
        bool digits = false;
        for (; p < end && *p >= '0' && *p <= '9'; ++p, digits = true)
            v = std::min<uint64_t>(v * 10 + (uint64_t)(*p - '0'), 0xFFFFFFFFull);
        if (digits) return (U32)v;
    }
    return QVTImagerGetInfo()->actualExposure[0];
}

// Degrees as a RATIONAL triple of whole degrees, minutes to 1/10000 and zero seconds.
void DegreesRational(float degrees, tiffRational out[3]) {
    const float N = DegreesToNmea(std::fabs(degrees)); // the reference letter holds the sign
    const S32 whole = TiffTrunc(N) / 100;
    out[0] = {(U32)whole, 1};
    out[1] = {(U32)TiffTrunc(((double)N - whole * 100.0) * 10000.0), 10000};
    out[2] = {0, 1};
}

void SetImageGeometry(tifftag* w, tifftag* h, tifftag* rows, U16 width, U16 height) {
    w->value = width;
    h->value = height;
    rows->value = height;
}

const char* PaletteName(U16 kind) {
    return kind < 4 ? "Grayscale Palette" : "Color Palette Applied";
}

// Fills a comment buffer: spaces, the text cut to n - 1 characters, NUL last.
void FinishComment(char* buf, size_t n, int written) {
    if (written < 0) written = 0;
    if ((size_t)written > n - 1) written = (int)(n - 1);
    buf[written] = ' ';
    buf[n - 1] = '\0';
}

} // namespace

GPSValues CaptureGps() {
    GPSValues fromBlock;
    return ParseBlockSentences(jmData, sizeof jmData, &fromBlock) ? fromBlock : *GetGPS();
}

BOOL CaptureHasPosition() {
    MavLine mav;
    if (ReadMavLine(jmData, &mav)) return mav.latitude != 0 || mav.longitude != 0;
    NmeaFix fixes[8];
    const size_t n = BlockFixes(jmData, sizeof jmData, fixes, 8);
    for (size_t i = 0; i < n; ++i)
        if (fixes[i].valid) return TRUE;
    if (n > 0) return FALSE; // the receiver's sentences, none of them a fix
    const GPSValues gps = CaptureGps();
    return gps.gps_latitude != 0 || gps.gps_longitude != 0;
}

const char* GetCapComment() {
    return capComment;
}
const char* GetImageComment() {
    return imageComment;
}

void setCapComment(IXT indexType, const char* palname) {
    const QVTBandData& band0 = CameraBandData[0];
    memset(capComment, ' ', sizeof capComment);
    const int metaLen = FieldLen(jmData, sizeof jmData);
    const int bandLen = FieldLen(band0.bandInfo, sizeof band0.bandInfo);
    int n;
    if (indexType == COLORRGB)
        n = snprintf(capComment, sizeof capComment, "%.*s (%s GENERATION, %.*s)", metaLen, jmData,
                     indexStrings[indexType], bandLen, band0.bandInfo);
    else
        n = snprintf(capComment, sizeof capComment, "%.*s (%s Index Extraction, %.*s, PALETTE=%s)",
                     metaLen, jmData, indexStrings[indexType], bandLen, band0.bandInfo, palname);
    FinishComment(capComment, sizeof capComment, n);
}

void setComment(IXT indexType, const char* palname) {
    const QVTBandData& band0 = CameraBandData[0];
    const GPSValues capture = CaptureGps();
    const GPSValues* gps = &capture;
    memset(imageComment, ' ', sizeof imageComment);
    const int bandLen = FieldLen(band0.bandInfo, sizeof band0.bandInfo);
    int n;
    if (indexType == COLORRGB)
        n = snprintf(imageComment, sizeof imageComment, "%s GENERATION, %.*s, Lat:%f%c, Long:%f%c",
                     indexStrings[indexType], bandLen, band0.bandInfo, gps->gps_latitude,
                     gps->gps_lat_reference, gps->gps_longitude, gps->gps_long_reference);
    else
        n = snprintf(imageComment, sizeof imageComment,
                     "%s Index Extraction, %.*s, PALETTE=%s, Lat:%f%c, Long:%f%c",
                     indexStrings[indexType], bandLen, band0.bandInfo, palname, gps->gps_latitude,
                     gps->gps_lat_reference, gps->gps_longitude, gps->gps_long_reference);
    FinishComment(imageComment, sizeof imageComment, n);
}

BOOL ReadMavLine(const char* mdata, MavLine* out) {
    const size_t len = strnlen(mdata, METADATASIZE);
    const char* mav = static_cast<const char*>(memmem(mdata, len, "$MAV", 4));
    if (mav == nullptr) return FALSE;
    long long v[10] = {};
    float f[6] = {};
    sscanf(std::string(mav, len - (size_t)(mav - mdata)).c_str(),
           "$MAV %lld,%lld,%lld,%lld,%lld,%lld,%lld,%lld,%lld,%lld,%f,%f,%f,%f,%f,%f", &v[0], &v[1],
           &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &f[0], &f[1], &f[2], &f[3],
           &f[4], &f[5]);
    out->latitude = (double)v[1] / 1e7;
    out->longitude = (double)v[2] / 1e7;
    out->altitude = (double)v[3] / 1000.0;
    out->relativeAltitude = (double)v[4] / 1000.0;
    out->heading = (double)v[8] / 100.0;
    out->roll = f[0];
    out->pitch = f[1];
    return TRUE;
}

void waitForIndexReader(const IndexMessage* geoMess) {
    // Give the web front end up to a second to take the previous result.
    const uint64_t start = ZelMonotonicMs();
    while ((S32)(__atomic_load_n(&geoMess->msgInCount, __ATOMIC_ACQUIRE) -
                 __atomic_load_n(&geoMess->msgOutCount, __ATOMIC_ACQUIRE)) > 0 &&
           ZelMonotonicMs() - start < WAITDLYMS)
        ZelSleepUs(1000);
}

void populateIndexMsg(IndexMessage* geoMess, U16 w, U16 h) {
    waitForIndexReader(geoMess);
    fillIndexMsg(geoMess, w, h);
}

void StoreIndexMsgHeader(U8* segment, const IndexMessage& m) {
    LeWriter w(segment + 12); // the counters and captureTicks are not this writer's
    for (float f : {m.gpsLongitude, m.gpsLatitude, m.gpsAltitude, m.imuRoll, m.imuPitch,
                    m.imuHeading, m.indexVar})
        w.f32(f);
    w.u16(m.indexType);
    w.u16(m.width);
    w.u16(m.height);
}

void fillIndexMsg(IndexMessage* geoMess, U16 w, U16 h) {
    geoMess->gpsLongitude = geoMess->gpsLatitude = geoMess->gpsAltitude = 0;
    geoMess->imuRoll = geoMess->imuPitch = geoMess->imuHeading = 0;
    MavLine mav;
    if (ReadMavLine(jmData, &mav)) {
        geoMess->gpsLatitude = (float)mav.latitude;
        geoMess->gpsLongitude = (float)mav.longitude;
        geoMess->gpsAltitude = (float)mav.altitude;
        geoMess->imuHeading = (float)mav.heading;
        geoMess->imuRoll = mav.roll;
        geoMess->imuPitch = mav.pitch;
    } else {
        const IMUState* imu = GetIMU();
        if (imu != nullptr) {
            geoMess->imuRoll = imu->roll;
            geoMess->imuPitch = imu->pitch;
            geoMess->imuHeading = imu->heading;
        }
        const GPSValues gps = CaptureGps();
        geoMess->gpsLongitude = NmeaToDegrees(gps.gps_longitude);
        geoMess->gpsLatitude = NmeaToDegrees(gps.gps_latitude);
        geoMess->gpsAltitude = gps.gps_altitude;
    }
    geoMess->indexType = ZIZA_SAVI;
    geoMess->width = w;
    geoMess->height = h;
    geoMess->indexVar = (float)QVTCamGetSettings()->m_saviLValue;
}

void populateMasterIndexTiff(KEX2MTIFF* mTiff, U16 width, U16 height, U16 indexType, U32 filePos,
                             U16 nextIFD) {
    (void)filePos; // the master block is always at the start of the file
    IndexMessage masterMess;
    memset(&masterMess, 0, sizeof masterMess);
    populateIndexMsg(&masterMess, width, height);
    const GPSValues capture = CaptureGps();
    const GPSValues* gps = &capture;
    const U32 pixels = (U32)width * height;

    SetImageGeometry(&mTiff->imgWidth, &mTiff->imgLength, &mTiff->rowsPerStrip, width, height);
    mTiff->bitsDeep.value = 8;
    mTiff->metaData = tifftag{IMAGECOMMENT, TIFFASCII, CAPCOMMENTLEN, KEX2MTIFF_SIZE};
    mTiff->band.bandsInSystem.value = nextIFD + 1;
    mTiff->planeconfig.value = 1;
    if (indexType == COLORRGB) {
        mTiff->samplesPerPix.value = 3;
        mTiff->photoMets.value = 2;
        mTiff->stripBytes.value = (S32)(pixels * 3);
        mTiff->stripOffsets.value = MASTER_RGB_STRIP;
        mTiff->bandIdString = tifftag{KEXWBANDSTRING, TIFFASCII, 20, 1004};
        setCapComment(COLORRGB, "RGB Color Image");
    } else {
        mTiff->samplesPerPix.value = 1;
        mTiff->photoMets.value = 3;
        mTiff->stripBytes.value = (S32)pixels;
        mTiff->stripOffsets.value = MASTER_PALETTE_STRIP;
        mTiff->bandIdString = tifftag{COLORMAP, TIFFSHORT, COLORMAP_ENTRIES, MASTER_COLORMAP_POS};
        setCapComment((IXT)indexType, PaletteName(indexType));
    }
    mTiff->terminator = nextIFD ? (U32)(mTiff->stripOffsets.value + mTiff->stripBytes.value) : 0;

    // Position and attitude. A negative degree value (an autopilot's or attitude line's) names
    // its hemisphere; otherwise the letters of the capture's sentences, as before.
    const BOOL placed = CaptureHasPosition();
    SetMasterGpsTags(mTiff, placed);
    const char latRef[2] = {masterMess.gpsLatitude < 0 ? 'S' : gps->gps_lat_reference, 0};
    const char longRef[2] = {masterMess.gpsLongitude < 0 ? 'W' : gps->gps_long_reference, 0};
    if (placed) {
        mTiff->gpsLatitudeRef.value = TiffInline(latRef, 2);
        mTiff->gpsLongitudeRef.value = TiffInline(longRef, 2);
    }
    DegreesRational(masterMess.gpsLatitude, mTiff->lat);
    DegreesRational(masterMess.gpsLongitude, mTiff->longitude);
    mTiff->band.qvtPitch.value = TiffTrunc(masterMess.imuPitch * 1000.0f);
    mTiff->band.qvtRoll.value = TiffTrunc(masterMess.imuRoll * 1000.0f);
    mTiff->band.qvtYaw.value = TiffTrunc(masterMess.imuHeading * 10.0f);
    const S32 t = TiffTrunc(gps->gps_utc_time);
    mTiff->band.qvtTicks.value = t;
    const char portrait[2] = {'P', 0};
    mTiff->band.qvtPortrait.value = TiffInline(portrait, 2);
    mTiff->band.qvtSerialNo.value = QVTCamGetSettings()->m_serialNumber;
    mTiff->timeStamp[0] = {(U32)(t / 10000), 1};
    mTiff->timeStamp[1] = {(U32)((t / 100) % 100), 1};
    mTiff->timeStamp[2] = {(U32)(t % 100), 1};
    // A RATIONAL has no sign: a height below sea level is told by the reference byte.
    const S32 altitude = TiffTrunc(gps->gps_altitude * 1000.0f);
    if (placed) mTiff->gpsAltitudeRef.value = altitude < 0 ? 1 : 0;
    mTiff->altitude = {(U32)std::abs((long long)altitude), 1000};
    mTiff->speed = {(U32)TiffTrunc(gps->gps_sog * 1000.0f), 1000};
    mTiff->track = {(U32)TiffTrunc(gps->gps_track * 1000.0f), 1000};
    float heading = masterMess.imuHeading;
    if (heading < 0) heading += 360.0f; // directions are 0 to 360 degrees
    mTiff->imgTrack = {(U32)TiffTrunc(heading * 1000.0f), 1000};

    // Exposure and dates.
    const U32 exposure = CaptureExposure();
    mTiff->exfExposure = {exposure, 1000000};
    char text[80];
    const int len = snprintf(text, sizeof text, "Exposure:%06d", (int)exposure);
    memcpy(mTiff->kexwExp, text, (size_t)std::min(len + 1, (int)sizeof mTiff->kexwExp - 1));
    mTiff->kexwExp[sizeof mTiff->kexwExp - 1] = '\0';
    mTiff->exfFNum = mTiff->exfAperture = {200, 100};
    mTiff->exfFocalLen = {304, 100};
    // The capture's own time, so that the file says when the picture was taken however late it
    // is processed; a block without one gives the time of the extraction.
    U32 taken = 0;
    const time_t when = getCaptureTime(jmData, &taken) ? (time_t)taken : ZelTime();
    TiffFixedString(mTiff->exfDate, sizeof mTiff->exfDate, ExifDate(when).c_str());
}

std::string ExifDate(time_t when) {
    struct tm local;
    localtime_r(&when, &local);
    char text[64];
    snprintf(text, sizeof text, "%4d:%02d:%02d %02d:%02d:%02d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

void populateIndexTiff(IXSTIFF* iTiff, U16 width, U16 height, U16 indexType, U32 filePos,
                       U16 nextIFD) {
    const U32 pixels = (U32)width * height;
    SetImageGeometry(&iTiff->imgWidth, &iTiff->imgLength, &iTiff->rowsPerStrip, width, height);
    iTiff->bitsDeep.value = 8;
    iTiff->photoMets.value = 3;
    iTiff->samplesPerPix.value = 1;
    iTiff->stripBytes.value = (S32)pixels;
    iTiff->metaData =
        tifftag{IMAGECOMMENT, TIFFASCII, INDEXCOMMENTLEN, (S32)(filePos + IXSTIFF_SIZE)};
    iTiff->stripOffsets.value = (S32)(filePos + IXSTIFF_SIZE + INDEXCOMMENTLEN);
    iTiff->palette.value = (S32)(filePos + QVTINDEXBANDSTART);
    iTiff->terminator = nextIFD ? filePos + IXSTIFF_SIZE + INDEXCOMMENTLEN + pixels : 0;
    setComment((IXT)indexType, PaletteName(indexType));
}

void populateRGBTiff(IXRGBTIFF* iTiff, U16 width, U16 height, U16 indexType, U32 filePos,
                     U16 nextIFD) {
    const U32 bytes = (U32)width * height * 3;
    SetImageGeometry(&iTiff->imgWidth, &iTiff->imgLength, &iTiff->rowsPerStrip, width, height);
    iTiff->bitsDeep.value = 8;
    iTiff->photoMets.value = 2;
    iTiff->samplesPerPix.value = 3;
    iTiff->stripBytes.value = (S32)bytes;
    iTiff->metaData =
        tifftag{IMAGECOMMENT, TIFFASCII, INDEXCOMMENTLEN, (S32)(filePos + IXRGBTIFF_SIZE)};
    iTiff->stripOffsets.value = (S32)(filePos + IXRGBTIFF_SIZE + INDEXCOMMENTLEN);
    iTiff->terminator = nextIFD ? filePos + IXRGBTIFF_SIZE + INDEXCOMMENTLEN + bytes : 0;
    setComment((IXT)indexType, "No Palette");
}

void populateBayerTiff(KEX2TIFF* iTiff, U16* buf, U16 width, U16 height, U32 filePos) {
    (void)buf;
    const U32 P = filePos;
    DebugMsg(3, "\rBayer at %08x\n", P);
    SetImageGeometry(&iTiff->imgWidth, &iTiff->imgLength, &iTiff->rowsPerStrip, width, height);
    iTiff->bitsDeep.value = 16;
    iTiff->photoMets.value = 1;
    iTiff->samplesPerPix.value = 1;
    iTiff->stripBytes.value = (S32)((U32)width * height * 2);
    iTiff->kexwExposure.value = (S32)(P + 496);
    iTiff->bandIdString.value = (S32)(P + 460);
    iTiff->metaData = tifftag{IMAGECOMMENT, TIFFASCII, CAPCOMMENTLEN, (S32)(P + KEX2TIFF_SIZE)};
    iTiff->stripOffsets.value = (S32)(P + KEX2TIFF_SIZE + CAPCOMMENTLEN);
    iTiff->qvtBandIfd.value = (S32)(P + QVTSLAVEBANDSTART);
    iTiff->band.alignRotation.value = (S32)(P + QVTSLAVEDATASTART);
    iTiff->band.alignScale.value = (S32)(P + QVTSLAVEDATASTART + 8);
    iTiff->band.bandId.value = (S32)(P + QVTSLAVEDATASTART + 16);
    iTiff->band.alignVig.value = (S32)(P + QVTSLAVEDATASTART + 36);
    iTiff->band.alignVigExp.value = (S32)(P + QVTSLAVEDATASTART + 44);
    iTiff->terminator = 0;
    memset(capComment, 0, sizeof capComment);
    size_t at = 0;
    for (int v : TheCPF) {
        const int n = snprintf(capComment + at, sizeof capComment - at, "%d\n", v);
        if (n > 0) at += (size_t)n;
    }
}

void writeIndexBuffer(void* indexOut, int pixelsToWrite, FILE* fdOut) {
    DebugMsg(3, "\rwriteIndexBuffer: Writing %d bytes\n", pixelsToWrite);
    const U8* p = static_cast<const U8*>(indexOut);
    size_t left = pixelsToWrite > 0 ? (size_t)pixelsToWrite : 0;
    // Many blocks go to the kernel in one write, which costs far less per byte than block by
    // block, each block followed by its sleep as before: the same pauses, given after the write.
    while (left >= PIXBLOCK) {
        const size_t blocks = std::min<size_t>(left / PIXBLOCK, blocksPerWrite);
        PutBytes(fdOut, p, blocks * PIXBLOCK);
        p += blocks * PIXBLOCK;
        left -= blocks * PIXBLOCK;
        for (size_t b = 0; b < blocks; ++b)
            ProcYield(100);
    }
    PutBytes(fdOut, p, left);
}

void writeIndexTiffMaster(FILE* fdOut, KEX2MTIFF* theTiff, U8* indexOut) {
    if (ftell(fdOut) != 0) return;
    U8 block[KEX2MTIFF_SIZE];
    SerializeMasterTiff(theTiff, block);
    PutBytes(fdOut, block, sizeof block);
    PutBytes(fdOut, capComment, sizeof capComment);
    if (theTiff->photoMets.value == 3) {
        U8 map[COLORMAP_BYTES];
        SerializeColorMap(GetIndexTiffHeader(), map);
        PutBytes(fdOut, map, sizeof map);
    }
    const U32 bytes = (U32)theTiff->imgWidth.value * (U32)theTiff->imgLength.value *
                      (U32)theTiff->samplesPerPix.value * (((U32)theTiff->bitsDeep.value + 7) / 8);
    writeIndexBuffer(indexOut, (int)bytes, fdOut);
}

// A later page: its block, the image comment, then its pixels.
static void writeLaterPage(FILE* fdOut, const U8* block, size_t blockSize, S32 stripBytes,
                           U8* indexOut) {
    PutBytes(fdOut, block, blockSize);
    PutBytes(fdOut, imageComment, sizeof imageComment);
    writeIndexBuffer(indexOut, stripBytes, fdOut);
}

void writeIndexTiffPlane(FILE* fdOut, IXSTIFF* theTiff, U8* indexOut) {
    U8 block[IXSTIFF_SIZE];
    SerializeIndexTiff(theTiff, block);
    writeLaterPage(fdOut, block, sizeof block, theTiff->stripBytes.value, indexOut);
}

void writeRGBTiffPlane(FILE* fdOut, IXRGBTIFF* theTiff, U8* indexOut) {
    U8 block[IXRGBTIFF_SIZE];
    SerializeRGBTiff(theTiff, block);
    writeLaterPage(fdOut, block, sizeof block, theTiff->stripBytes.value, indexOut);
}

void writeBayerTiffPlane(FILE* fdOut, U16* buf, KEX2TIFF* theTiff) {
    // 11-bit flattened samples to 16 bits, saturating from 1024, stored little-endian in place.
    const size_t n = (size_t)(U32)theTiff->imgWidth.value * (U32)theTiff->imgLength.value;
    // Word by word rather than byte by byte, so that the compiler converts several at once.
    for (size_t i = 0; i < n; ++i) {
        const U16 v = buf[i];
        const U16 out = v < 1024 ? (U16)(v * 64) : (U16)65535;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        buf[i] = out;
#else
        buf[i] = (U16)(out << 8 | out >> 8);
#endif
    }
    U8 block[KEX2TIFF_SIZE];
    SerializeBayerTiff(theTiff, block);
    PutBytes(fdOut, block, sizeof block);
    PutBytes(fdOut, capComment, sizeof capComment);
    writeIndexBuffer(buf, (int)(n * 2), fdOut);
}

namespace {

// Recipes that put an image into the file: active, a known kind, and not ZIZA-SAVI.
int ImageRecipeCount(const RecipeCopy recipes[MAX_INDEX_PROCS]) {
    int n = 0;
    for (int i = 0; i < MAX_INDEX_PROCS; ++i) {
        const RecipeCopy& r = recipes[i];
        if (strncmp(r.indexID, "OFF", 3) == 0) continue;
        const IXT k = IndexKindOf(r.indexID);
        if (k != NO_INDEX && k != ZIZA_SAVI) ++n;
    }
    return n;
}

// The formula behind a kind: the grey and the colour kind of an index give the same values.
IXT FormulaOf(IXT kind) {
    return kind >= COLORNDVI && kind <= COLORSAVI ? (IXT)(kind - COLORNDVI + MONONDVI) : kind;
}

// The page images (0: index values, 1: the RGB composite), kept from one capture to the next:
// fresh memory of tens of megabytes for every capture costs as much as computing the pages.
U8* PageBuffer(int which, size_t bytes) {
    static U8* buf[2] = {nullptr, nullptr};
    static size_t capacity[2] = {0, 0};
    if (capacity[which] < bytes) {
        free(buf[which]);
        buf[which] = static_cast<U8*>(malloc(bytes));
        capacity[which] = buf[which] ? bytes : 0;
    }
    return buf[which];
}

// The size the processing makes of this camera's capture now (half size only with --mode 4).
rgbGeometry GeometryNow() {
    const QVTSettings* s = QVTCamGetSettings();
    const ImagerInfo* info = QVTImagerGetInfo();
    const bool half = s->m_resFactor == 1;
    return ProcessedGeometry(s->m_alignPlanes, (U16)(half ? info->fullWidth / 2 : info->fullWidth),
                             (U16)(half ? info->fullHeight / 2 : info->fullHeight));
}

} // namespace

void PreparePageBuffers() {
    if (QVTCamGetSettings()->m_alignPlanes <= 0) return;
    const rgbGeometry g = GeometryNow();
    const size_t pixels = (size_t)g.width * g.height;
    RecipeCopy recipes[MAX_INDEX_PROCS];
    CopyRecipes(recipes);
    for (const RecipeCopy& r : recipes) {
        if (strncmp(r.indexID, "OFF", 3) == 0) continue;
        const IXT k = IndexKindOf(r.indexID);
        if (k == NO_INDEX || k == ZIZA_SAVI) continue;
        const int which = k == COLORRGB ? 1 : 0;
        const size_t bytes = which ? pixels * 3 : pixels;
        ZelMapPages(PageBuffer(which, bytes), bytes);
    }
}

std::string ExtractionPath(const char* captureName) {
    return ZelPath(INDEX_FOLDER) + "/" +
           ExtractionFileName(std::string(captureName, strnlen(captureName, FILENAME_LENGTH)).c_str());
}

BOOL PublishExtraction(const char* captureName) {
    const std::string path = ExtractionPath(captureName), part = ZelPartPath(path);
    if (access(part.c_str(), F_OK) != 0) return TRUE;
    std::string named;
    const int rc = ZelPublishFile(part, path, &named);
    if (rc == -1) {
        DebugMsg(2, "\rerror %d naming %s\n", errno, path.c_str());
        return FALSE;
    }
    if (rc == -2) DebugMsg(2, "\rerror %d flushing the folder of %s\n", errno, named.c_str());
    if (named != path)
        DebugMsg(1, "\rExtraction file %s exists: the new one is kept as %s\n",
                 path.c_str() + ZelRoot().size(), named.c_str() + ZelRoot().size());
    return TRUE;
}

BOOL ExtractIndexImages(QVTImageNode* node, rgbGeometry* G, BOOL publish) {
    U16* const planes[5] = {nullptr, const_cast<U16*>(bufArray[1]), const_cast<U16*>(bufArray[2]),
                            const_cast<U16*>(bufArray[3]), const_cast<U16*>(bufArray[4])};
    return ExtractIndexImagesFrom(node, G, planes, GetWorkBuffer(), publish);
}

BOOL ExtractIndexImagesFrom(QVTImageNode* node, rgbGeometry* G, U16* const planes[5],
                            U16* mosaic, BOOL publish) {
    if (node->fileName[2] != 'R') {
        DebugMsg(2, "\rCorrupt Node filename\n");
        return TRUE;
    }
    // Written beside its name and named only when whole: a cut-off file is never taken for an
    // extraction, and an older file of that name is never replaced.
    if (!WriteExtractionFile(ZelPartPath(ExtractionPath(node->fileName)), G, planes, mosaic))
        return FALSE;
    return publish ? PublishExtraction(node->fileName) : TRUE;
}

BOOL WriteExtractionFile(const std::string& part, rgbGeometry* G, U16* const planes[5],
                         U16* mosaic) {
    const U16 W = G->width, H = G->height;
    if (mosaic == nullptr || W == 0 || H == 0) {
        DebugMsg(2, "\rIndex extraction: no mosaic to extract from\n");
        return TRUE;
    }
    DebugMsg(3, "\rIndex geometry: srcH: %d, dstH: %d, srcW: %d, srcSpan: %d bytes: %d\n", H, H, W,
             2 * W, 2 * W * H);
    // Blocks still to come after the current one; a recipe that adds no image is not counted,
    // so each block's count of IFDs from itself on is exact.
    RecipeCopy recipes[MAX_INDEX_PROCS];
    CopyRecipes(recipes);
    int ifdCount = ImageRecipeCount(recipes) + 1;
    const size_t pixels = (size_t)W * H;
    FILE* fd = nullptr;
    U8* indexOut = nullptr;
    U8* rgbOut = nullptr;
    // The index values now in indexOut: every later recipe of the same formula (the grey and the
    // colour kind of an index alike) only colours them with its own map.
    IXT heldFormula = NO_INDEX;
    BOOL wroteAny = FALSE;
    writeFailed = FALSE;

    for (RecipeCopy& recipe : recipes) {
        if (strncmp(recipe.indexID, "OFF", 3) == 0) continue;
        ProcYield(5000);
        const IXT kind = IndexKindOf(recipe.indexID);
        if (kind == NO_INDEX) continue;
        if (kind != ZIZA_SAVI) --ifdCount;
        if (kind != ZIZA_SAVI && !(kind == COLORRGB ? (rgbOut = PageBuffer(1, pixels * 3))
                                                    : (indexOut = PageBuffer(0, pixels)))) {
            DebugMsg(2, "\rIndex extraction: no memory for %zu pixels\n", pixels);
            writeFailed = TRUE;
            break;
        }
        ChrPal* palette = recipe.hasPalette ? &recipe.palette : nullptr;
        BOOL made;
        if (kind == COLORRGB) {
            made = genRGB((S16*)planes[1], (S16*)planes[2], (S16*)planes[3], rgbOut, W, H);
        } else if (kind != ZIZA_SAVI && FormulaOf(kind) == heldFormula) {
            setPalette(kind, palette);
            made = TRUE;
        } else {
            made = genIndex(kind, planes[1], planes[2], planes[3], planes[4], indexOut, W, H,
                            (U16)(2 * W), palette);
            if (made) heldFormula = FormulaOf(kind);
        }
        if (!made) continue;
        U8* const image = kind == COLORRGB ? rgbOut : indexOut;
        // A data disk whose extraction folder was removed over the share gets it back, rather
        // than losing every extraction from then on.
        if (fd == nullptr) mkdir(ZelFolderOf(part).c_str(), 0775);
        if (fd == nullptr && (fd = ZelOpenFile(part, "wb")) == nullptr) {
            DebugMsg(2, "\rerror %d opening Index Extraction Tiff\n", errno);
            return FALSE;
        }
        const U32 pos = (U32)ftell(fd);
        if (!wroteAny) {
            KEX2MTIFF* master = GetMasterTiffHeader();
            populateMasterIndexTiff(master, W, H, kind, 0, (U16)ifdCount);
            writeIndexTiffMaster(fd, master, image);
        } else if (kind == COLORRGB) {
            populateRGBTiff(GetRGBTiffHeader(), W, H, kind, pos, (U16)ifdCount);
            writeRGBTiffPlane(fd, GetRGBTiffHeader(), image);
        } else {
            populateIndexTiff(GetIndexTiffHeader(), W, H, kind, pos, (U16)ifdCount);
            writeIndexTiffPlane(fd, GetIndexTiffHeader(), image);
        }
        // The page goes to the card while the next one is computed.
        ZelStartWriteback(fd);
        wroteAny = TRUE;
    }
    if (wroteAny && !writeFailed) {
        KEX2TIFF* bayer = GetBayerTiffHeader();
        populateBayerTiff(bayer, mosaic, W, H, (U32)ftell(fd));
        writeBayerTiffPlane(fd, mosaic, bayer);
    }
    if (fd == nullptr) return writeFailed ? FALSE : TRUE;
    // The end of the file is on the card before the capture counts as processed.
    if (!ZelCloseDurably(fd, part)) writeFailed = TRUE;
    if (writeFailed) {
        // A cut-off file would point past its end; better none than a broken one.
        DebugMsg(2, "\rerror writing Index Extraction Tiff %s, removed\n", part.c_str());
        unlink(part.c_str());
        return FALSE;
    }
    return TRUE;
}

U32 GetIndexTiffSize() {
    if (QVTCamGetSettings()->m_alignPlanes <= 0) return 0;
    const rgbGeometry g = GeometryNow();
    const uint64_t w = g.width, h = g.height;
    RecipeCopy recipes[MAX_INDEX_PROCS];
    CopyRecipes(recipes);
    uint64_t sum = 0;
    for (const RecipeCopy& r : recipes) {
        if (strncmp(r.indexID, "OFF", 3) == 0) continue;
        const IXT k = IndexKindOf(r.indexID);
        if (k == NO_INDEX || k == ZIZA_SAVI) continue;
        sum += k == COLORRGB ? w * h * 3 + 1698 : w * h + 3234;
    }
    if (sum != 0) sum += (w * h + 823) * 2;
    return sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : (U32)sum;
}
