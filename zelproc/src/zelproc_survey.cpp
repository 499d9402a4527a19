// Survey files: one colour plane of a capture as a 16-bit single-band TIFF that photogrammetry
// and GIS tools read as a band of a multispectral capture (EXIF, GPS, XMP camera namespace).
#include "zelproc.h"

#include "qvtimagelist.h"
#include "qvtprocs.h"
#include "qvttypes.h"
#include "tiff.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelproc_tiffifd.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <unistd.h>

const SurveyBand kSurveyBands[3] = {{"NIR", 1, 0}, {"Red", 2, 1}, {"Green", 3, 2}};

namespace {

// The sensor: 3280 x 2464 pixels of 1.12 µm (1120 nm, in units of 10 nm: 112) behind a
// 3.04 mm lens (35 mm equivalent 29 mm).
const U32 kPixelNm = 112;
const U32 kSensorCols = 3280, kSensorRows = 2464;
const char kMake[] = "MIROVANE INC.";
const char kModel[] = "MIROVANE ZEL";

// More tags than tiff.h names (those of the extraction files).
enum : U16 {
    NEWSUBFILETYPE = 254,
    IMAGEDESCRIPTION = 270,
    XRESOLUTION = 282,
    YRESOLUTION = 283,
    RESOLUTIONUNIT = 296,
    SOFTWARE = 305,
    DATETIME = 306,
    SAMPLEFORMAT = 339,
    XMLPACKET = 700,
    ISOSPEEDRATINGS = 34855,
    OFFSETTIME = 36880,
    OFFSETTIMEORIGINAL = 36881,
    OFFSETTIMEDIGITIZED = 36882,
    SUBSECTIME = 37520,
    SUBSECTIMEORIGINAL = 37521,
    SUBSECTIMEDIGITIZED = 37522,
    BLACKLEVEL = 50714,
    FOCALPLANEXRES = 41486,
    FOCALPLANEYRES = 41487,
    FOCALPLANEUNIT = 41488,
    FOCALLENGTH35 = 41989,
    GPSDATESTAMP = 29,
};
const U16 TIFFUNDEFINED = 7;

// Degrees as the GPS directory's degrees, minutes and seconds (to 1/10000 s).
std::vector<std::pair<U32, U32>> dms(double degrees) {
    const long long total = std::llround(std::fabs(degrees) * 3600.0 * 10000.0);
    const long long perDegree = 3600LL * 10000, perMinute = 60LL * 10000;
    return {{(U32)(total / perDegree), 1},
            {(U32)(total % perDegree / perMinute), 1},
            {(U32)(total % perMinute), 10000}};
}

std::pair<U32, U32> fraction(double v, U32 den) {
    return {(U32)std::llround(std::fabs(v) * den), den};
}

std::string xmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A receiver's horizontal accuracy from its HDOP: an uncorrected fix's range error of about
// 5 m times the dilution; the vertical one half as good again (VDOP is about 1.5 HDOP).
const double kRangeError = 5.0, kVerticalDilution = 1.5;
const double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

std::string decimal(double v, int decimals) {
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// The XMP packet of survey tools' camera namespace. Irradiance is an element, the form
// OpenDroneMap reads; the rest are attributes, as they read them.
std::string xmpPacket(const SurveyBand& band, const CaptureMeta& m, const std::string& uuid) {
    std::string attrs = "   Camera:BandName=\"" + xmlEscape(band.name) + "\"\n";
    int centre, fwhm;
    if (BandWavelengths(band.bandLine, &centre, &fwhm)) {
        attrs += "   Camera:CentralWavelength=\"" + std::to_string(centre) + "\"\n";
        if (fwhm > 0) attrs += "   Camera:WavelengthFWHM=\"" + std::to_string(fwhm) + "\"\n";
    }
    attrs += "   Camera:RigName=\"" + xmlEscape(kModel) + "\"\n";
    attrs += "   Camera:RigCameraIndex=\"" + std::to_string(band.plane - 1) + "\"\n";
    attrs += "   Camera:CaptureUUID=\"" + uuid + "\"";
    // The attitude of the capture (the picture's top looks ahead): degrees, yaw from north.
    if (m.hasAttitude) {
        attrs += "\n   Camera:Roll=\"" + decimal(m.roll * kDegreesPerRadian, 3) + "\"";
        attrs += "\n   Camera:Pitch=\"" + decimal(m.pitch * kDegreesPerRadian, 3) + "\"";
        attrs += "\n   Camera:Yaw=\"" + decimal(m.heading, 3) + "\"";
    }
    if (m.hasPosition && m.hasFixQuality) {
        const double xy = m.hdop * kRangeError;
        attrs += "\n   Camera:GPSXYAccuracy=\"" + decimal(xy, 2) + "\"";
        attrs += "\n   Camera:GPSZAccuracy=\"" + decimal(xy * kVerticalDilution, 2) + "\"";
    }
    std::string elements;
    if (m.hasIls) {
        const int reading = band.plane == 1 ? m.nir : band.plane == 2 ? m.red : m.green;
        elements += "   <Camera:Irradiance>" + std::to_string(reading) + "</Camera:Irradiance>\n";
    }
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "   xmlns:Camera=\"http://pix4d.com/camera/1.0/\"\n" +
           attrs + ">\n" + elements +
           "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

TiffIfd exifIfd(const CaptureMeta& m, U16 width, U16 height) {
    TiffIfd exif;
    // The camera's clock stamps whole seconds, in UTC here.
    const std::string date = CaptureDateText(m);
    if (m.hasIls) exif.rationals(EXFEXPOSE, {{m.exposure, 1000000}});
    exif.rationals(EXFFNUM, {{200, 100}});
    if (m.iso > 0 && m.iso <= 65535) exif.shortValue(ISOSPEEDRATINGS, (U16)m.iso);
    exif.bytes(EXFVERSION, TIFFUNDEFINED, "0231");
    exif.ascii(EXFDATETIM, date);
    exif.ascii(EXFDIGDATE, date);
    for (U16 tag : {OFFSETTIME, OFFSETTIMEORIGINAL, OFFSETTIMEDIGITIZED})
        exif.ascii(tag, "+00:00");
    for (U16 tag : {SUBSECTIME, SUBSECTIMEORIGINAL, SUBSECTIMEDIGITIZED})
        exif.ascii(tag, "00");
    exif.rationals(EXFFOCALL, {{304, 100}});
    // Pixels per centimetre of the focal plane: the picture spans the whole sensor, so a pixel
    // of it is (sensor pixels / picture pixels) x 1.12 µm wide.
    exif.rationals(FOCALPLANEXRES, {{(U32)width * 1000000u, kSensorCols * kPixelNm}});
    exif.rationals(FOCALPLANEYRES, {{(U32)height * 1000000u, kSensorRows * kPixelNm}});
    exif.shortValue(FOCALPLANEUNIT, 3);
    exif.shortValue(FOCALLENGTH35, 29);
    return exif;
}

TiffIfd gpsIfd(const CaptureMeta& m) {
    TiffIfd gps;
    gps.bytes(GPSVersionID, TIFFBYTE, std::string{2, 3, 0, 0});
    gps.ascii(GPSLatitudeRef, m.latitude < 0 ? "S" : "N");
    gps.rationals(GPSLatitude, dms(m.latitude));
    gps.ascii(GPSLongitudeRef, m.longitude < 0 ? "W" : "E");
    gps.rationals(GPSLongitude, dms(m.longitude));
    if (m.hasAltitude) {
        gps.bytes(GPSAltitudeRef, TIFFBYTE, std::string(1, m.altitude < 0 ? 1 : 0));
        gps.rationals(GPSAltitude, {fraction(m.altitude, 1000)});
    }
    if (m.hasGpsTime)
        gps.rationals(GPSTimeStamp,
                      {{(U32)m.gpsHour, 1}, {(U32)m.gpsMinute, 1}, fraction(m.gpsSecond, 1000)});
    if (m.hasSpeed) {
        gps.ascii(GPSSpeedRef, "N");
        gps.rationals(GPSSpeed, {fraction(m.speedKnots, 1000)});
        gps.ascii(GPSTrackRef, "T");
        gps.rationals(GPSTrack, {fraction(m.track, 1000)});
    }
    if (m.hasGpsDate) {
        char date[16];
        snprintf(date, sizeof date, "%04d:%02d:%02d", m.gpsYear, m.gpsMonth, m.gpsDay);
        gps.ascii(GPSDATESTAMP, date);
    }
    return gps;
}

// FNV-1a over the bytes, from `seed`.
uint64_t fnv1a(uint64_t seed, const std::string& bytes) {
    uint64_t h = seed;
    for (char c : bytes) {
        h ^= (U8)c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Bytes of a file (a plane, little-endian) written in blocks; FALSE when a write fails.
bool writePlane(FILE* f, const U16* plane, size_t samples) {
    std::vector<U8> block(65536);
    for (size_t at = 0; at < samples;) {
        const size_t n = std::min(samples - at, block.size() / 2);
        for (size_t i = 0; i < n; ++i) {
            block[2 * i] = (U8)(plane[at + i] & 0xFF);
            block[2 * i + 1] = (U8)(plane[at + i] >> 8);
        }
        if (fwrite(block.data(), 1, 2 * n, f) != 2 * n) return false;
        at += n;
    }
    return true;
}

} // namespace

std::string ExtractionNameOf(const std::string& captureName) {
    if (captureName.compare(0, 2, "QV") == 0) return ExtractionFileName(captureName.c_str());
    return captureName.substr(0, captureName.rfind('.')) + ".TIF";
}

std::string SurveyNameOf(const std::string& captureName, int band) {
    std::string base = captureName.substr(0, captureName.rfind('.'));
    if (base.empty()) base = captureName;
    if (base.size() > 2 && base.compare(0, 2, "QV") == 0) base[2] = 'S';
    return base + "_" + std::to_string(band + 1) + "_" + kSurveyBands[band].name + ".TIF";
}

std::string CaptureUuid(const std::string& name, const char block[1024], long size) {
    const std::string key = name + '\0' + std::string(block, 1024) + '\0' + std::to_string(size);
    const uint64_t hi = fnv1a(0xcbf29ce484222325ULL, key);
    const uint64_t lo = fnv1a(hi ^ 0x9e3779b97f4a7c15ULL, key);
    U8 b[16];
    for (int i = 0; i < 8; ++i) {
        b[i] = (U8)(hi >> (56 - 8 * i));
        b[8 + i] = (U8)(lo >> (56 - 8 * i));
    }
    b[6] = (U8)((b[6] & 0x0F) | 0x80); // version 8: an identifier of our own making
    b[8] = (U8)((b[8] & 0x3F) | 0x80); // the variant of RFC 9562
    char text[40];
    snprintf(text, sizeof text,
             "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
             b[15]);
    return text;
}

BOOL BandWavelengths(int line, int* centre, int* fwhm) {
    if (line < 0 || line >= MAX_BANDS) return FALSE;
    const char* label = CameraBandData[line].bandInfo;
    char* end = nullptr;
    const long c = strtol(label, &end, 10);
    if (end == label || c <= 0 || c > 100000) return FALSE;
    *centre = (int)c;
    *fwhm = 0;
    if (*end == '-') {
        const char* w = end + 1;
        const long f = strtol(w, &end, 10);
        if (end != w && f > 0 && f < 100000) *fwhm = (int)f;
    }
    return TRUE;
}

BOOL WriteSurveyFile(const std::string& path, const SurveyBand& band, const U16* plane, U16 width,
                     U16 height, const CaptureMeta& m, const std::string& uuid, std::string* why) {
    TiffIfd main, exif = exifIfd(m, width, height), gps;
    const U32 stripBytes = (U32)width * height * 2;
    main.longValue(NEWSUBFILETYPE, 0);
    main.longValue(IMAGEWIDTH, width);
    main.longValue(IMAGELENGTH, height);
    main.shortValue(BITSPERSAMPLE, 16);
    main.shortValue(COMPRESSION, NOCOMPRESSION);
    main.shortValue(PHOTOMETRICV, 1); // black is zero
    main.ascii(IMAGEDESCRIPTION, std::string(band.name) + " band, the sensor's black level (" +
                                     std::to_string(BLACKOFFSET) + " of 1023) subtracted");
    main.ascii(MAKE, kMake);
    main.ascii(MODEL, kModel);
    main.longValue(STRIPOFFSETS, 0);
    main.shortValue(SAMPLESPERPIX, 1);
    main.longValue(ROWSPERSTRIP, height);
    main.longValue(STRIPBYTECOUNTS, stripBytes);
    main.rationals(XRESOLUTION, {{72, 1}});
    main.rationals(YRESOLUTION, {{72, 1}});
    main.shortValue(PLANARCONFIG, 1);
    main.shortValue(RESOLUTIONUNIT, 2);
    main.ascii(SOFTWARE, "zelproc");
    main.ascii(DATETIME, CaptureDateText(m));
    main.shortValue(SAMPLEFORMAT, 1);
    // The planes come after the black level is taken off: none is left in their values.
    main.shortValue(BLACKLEVEL, 0);
    main.bytes(XMLPACKET, TIFFBYTE, xmpPacket(band, m, uuid));
    main.longValue(EXIFIFD, 0);
    if (m.hasPosition) {
        gps = gpsIfd(m);
        main.longValue(GPSIFD, 0);
    }
    // Header, main directory, EXIF, GPS, then the pixels.
    const U32 exifAt = (U32)(FIRSTOFD + main.size());
    const U32 gpsAt = (U32)(exifAt + exif.size());
    const U32 stripAt = (U32)(gpsAt + (m.hasPosition ? gps.size() : 0));
    main.setLong(EXIFIFD, exifAt);
    main.setLong(GPSIFD, gpsAt);
    main.setLong(STRIPOFFSETS, stripAt);
    std::vector<U8> head = {'I', 'I', TIFF_MAGIC, 0};
    const std::string first = Le32Bytes(FIRSTOFD);
    head.insert(head.end(), first.begin(), first.end());
    main.write(head, FIRSTOFD, 0);
    exif.write(head, exifAt, 0);
    if (m.hasPosition) gps.write(head, gpsAt, 0);

    FILE* f = ZelOpenFile(path, "wb");
    if (!f) {
        *why = path + ": " + strerror(errno);
        return FALSE;
    }
    errno = 0;
    bool ok = fwrite(head.data(), 1, head.size(), f) == head.size() &&
              writePlane(f, plane, (size_t)width * height);
    int err = ok ? 0 : errno;
    if (!ZelCloseDurably(f, path)) {
        if (ok) err = errno;
        ok = false;
    }
    if (!ok) {
        *why = path + ": " + strerror(err ? err : EIO);
        unlink(path.c_str());
        return FALSE;
    }
    return TRUE;
}
