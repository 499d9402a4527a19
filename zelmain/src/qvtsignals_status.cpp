// The two texts the web pages show: the camera's status report (web reply segment) and one
// picture's metadata (image-out segment), both in the language of the settings.
#include "qvtsignals.h"

#include "imager.h"
#include "pinoir.h"
#include "qvtdebug.h"
#include "qvtimagelist.h"
#include "resource.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <vector>

// Gathers facts about the camera, its position and its pictures, turns them into text and hands
// the result to shared memory. sendInfoString and sendMetaDataString do the gathering; the Format
// functions they call take their data from their arguments and the text resources. The metadata
// line is built first and becomes one field of the facts from which the status report is written.
// For a picture, an external command runs first, then a text file and the last block of the
// picture are joined into one reply.
#define MDATAFILE "/home/mirovane/RORERE/metadata.txt"

namespace {

// Appends a formatted piece as far as it fits; `used` never passes size - 1.
__attribute__((format(printf, 4, 5))) void appendf(char* out, size_t size, size_t& used,
                                                   const char* format, ...) {
    if (!format || used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out + used, size - used, format, args);
    va_end(args);
    // vsnprintf returns the length the piece needed, not what it wrote. With size 10, used 6 and a
    // piece of 5 characters, 3 fit, used becomes 9, and later calls return at once.
    if (n > 0) used = (size_t)n < size - used ? used + (size_t)n : size - 1;
}

double toDegrees(float radians) {
    return (double)(radians * 180.0f) / M_PI;
}

// The IMUActive pointer may be null, so it is tested before the call; null counts as inactive.
BOOL imuIsActive(IMUState* imu) {
    return imu->IMUActive && imu->IMUActive() ? TRUE : FALSE;
}

// Reads at most size - 1 bytes of a file as text; "" when it cannot be read.
void readText(const std::string& path, char* out, size_t size) {
    out[0] = '\0';
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return;
    size_t n = fread(out, 1, size - 1, f);
    out[n] = '\0';
    fclose(f);
}

// The last 1024 bytes of a picture file; FALSE when it is shorter or cannot be read.
BOOL readMetadataBlock(const std::string& path, char block[METADATASIZE]) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return FALSE;
    // Seeking back past the start of the file fails, which is how a shorter file is told. The
    // block gets no NUL at its end.
    BOOL ok =
        fseek(f, -METADATASIZE, SEEK_END) == 0 && fread(block, 1, METADATASIZE, f) == METADATASIZE;
    fclose(f);
    return ok;
}

} // namespace

// A negative fixAgeMs means there is no fix, and a calibration of 0 that none is under way. The
// order of the cases matters: once the first test has passed, an inactive IMU implies a position,
// and calibration hides both position and attitude. gps is read in either case, so it must point
// to a record even without a fix.
void FormatMetadataLine(char* out, size_t size, int64_t fixAgeMs, const GPSValues* gps,
                        BOOL imuActive, U8 calibration, const IMUState* imu) {
    const bool hasLatLong = fixAgeMs >= 0;
    if (!hasLatLong && !imuActive) {
        snprintf(out, size, "NO METADATA AVAILABLE");
        return;
    }
    double latitude = NmeaToDegrees(gps->gps_latitude);
    double longitude = NmeaToDegrees(gps->gps_longitude);
    // A receiver that stopped: its last position, said to be old.
    size_t used = 0;
    out[0] = '\0';
    // The notice is left out during calibration because that line shows no position. The age is
    // cut to whole seconds: 12500 ms would read 12.
    if (hasLatLong && fixAgeMs > GPS_FIX_FRESH_MS && !(imuActive && calibration != 0))
        appendf(out, size, used, GetResource(RES_GPS_LOST_FORMAT), (unsigned)(fixAgeMs / 1000));
    // The line itself follows the notice. As used stays below size, at least one byte remains for
    // the NUL.
    out += used;
    size -= used;
    if (!imuActive) {
        snprintf(out, size, GetResource(RES_LATLONG_FORMAT), longitude, gps->gps_long_reference,
                 latitude, gps->gps_lat_reference);
    } else if (calibration != 0) {
        // Three two-bit fields, highest first: 0x1B gives 1, 2 and 3. The top two bits are not
        // shown, yet they too make the value nonzero and select this case.
        snprintf(out, size, GetResource(RES_IMU_CALIBRATING), (unsigned)(calibration >> 4) & 3,
                 (unsigned)(calibration >> 2) & 3, (unsigned)calibration & 3);
    } else if (!hasLatLong) {
        snprintf(out, size, GetResource(RES_IMUONLY_FORMAT), (double)imu->heading,
                 toDegrees(imu->roll), toDegrees(imu->pitch));
    } else {
        snprintf(out, size, GetResource(RES_GPSIMU_FORMAT), longitude, gps->gps_long_reference,
                 latitude, gps->gps_lat_reference, (double)imu->heading, toDegrees(imu->roll),
                 toDegrees(imu->pitch));
    }
}

// Both formats take the same arguments in the same order; without a disk the counts and the size
// are given as 0.
void FormatStatusReport(char* report, size_t size, const StatusFacts* f) {
    size_t used = 0;
    report[0] = '\0';
    const char* bg = f->bgStatus ? f->bgStatus : "";
    if (f->diskPresent)
        appendf(report, size, used, GetResource(RES_BASIC_STATUS), f->pictureCount, f->timeText,
                f->metadataLine, f->picturesLeft, (double)SoftwareVersion, f->diskMiB, f->sysName,
                f->release, bg);
    else
        appendf(report, size, used, GetResource(RES_NOFAT_STATUS), 0, f->timeText, f->metadataLine,
                0, (double)SoftwareVersion, 0u, f->sysName, f->release, bg);
    appendf(report, size, used, "<style> em {font-size:60%%;} </style>");
    // Table order is display order, while ils is the index into the readings. Each format must
    // take two ints: the bar's width and the value.
    static const struct {
        int ils;
        const char* format;
    } bars[] = {
        {2, "<em>RED<svg width='64' height='15'><rect x='2' y='10' width='%d' height='15' "
            "style='fill:rgb(255,0,0);stroke-width:1;stroke:rgb(0,0,0)' /></svg> %d\n"},
        {1, "&nbsp;&nbsp;&nbsp;&nbsp;GRN<svg width='64' height='15'><rect x='2' y='10' "
            "width='%d' height='15' style='fill:rgb(0,255,0);stroke-width:1;stroke:rgb(0,0,0)' "
            "/></svg> %d\n"},
        {0, "&nbsp;&nbsp;&nbsp;&nbsp;BLU<svg width='64' height='15'><rect x='2' y='10' "
            "width='%d' height='15' style='fill:rgb(0,64,255);stroke-width:1;stroke:rgb(0,0,0)' "
            "/></svg> %d\n"},
        {3, "&nbsp;&nbsp;&nbsp;&nbsp;NIR<svg width='64' height='15'><rect x='2' y='10' "
            "width='%d' height='15' style='fill:rgb(128,128,128);stroke-width:1;stroke:rgb(0,0,"
            "0)' /></svg> %d\n"},
    };
    // The width is the reading divided by 256, so 5120 draws a bar 20 wide.
    for (const auto& bar : bars)
        appendf(report, size, used, bar.format, (int)(f->ils[bar.ils] >> 8), (int)f->ils[bar.ils]);
}

void sendInfoString() {
    IMUState* imu = GetIMU();
    ImagerInfo* imager = QVTImagerGetInfo();
    StatusFacts f = {};

    struct statvfs fs = {};
    U32 diskKiB = 0;
    // Blocks / 1024 * block size gives KiB. Dividing first keeps the numbers small: 7812500 blocks
    // of 4096 bytes give 7629 * 4096 = 31248384 KiB, later shown as 30516 MiB. If the call fails,
    // the size stays 0.
    if (DiskStatFunction(ZelPath(TheRoot.imageFolder).c_str(), &fs) == 0)
        diskKiB = (U32)((U32)(fs.f_blocks / 1024) * (U32)fs.f_frsize);
    struct utsname names = {};
    uname(&names);
    snprintf(f.sysName, sizeof(f.sysName), "%s", names.sysname);
    snprintf(f.release, sizeof(f.release), "%.*s", (int)sizeof(f.release) - 1, names.release);
    time_t now = ZelTime();
    char when[64] = "";
    // The text ends in a line feed, which is copied along with it.
    ctime_r(&now, when);
    snprintf(f.timeText, sizeof(f.timeText), "%s", when);

    BOOL active = imuIsActive(imu);
    GPSValues fix;
    const int64_t fixAge = GPSLastFix(&fix);
    FormatMetadataLine(f.metadataLine, sizeof(f.metadataLine), fixAge, &fix, active,
                       active ? IMUIsCalibrating() : 0, imu);
    DebugMsg(4, "\r%s", GetResource(RES_BASIC_STATUS));

    f.diskPresent = CamState > BOOT_WITH_FAT ? TRUE : FALSE;
    {
        // The braces release the list's mutex before QVTListRoomLeft is called.
        std::lock_guard<std::mutex> g(QVTListMutex());
        f.pictureCount = TheRoot.FileTotalCount;
    }
    f.picturesLeft = (int)QVTListRoomLeft();
    f.diskMiB = diskKiB >> 10;
    // Broken control files are named behind the background status, where the pages show it.
    const char* bgNow = GetBgStatus();
    std::string background = bgNow ? bgNow : "";
    const std::string broken = BrokenControlFiles();
    if (!broken.empty()) background += " Broken: " + broken;
    // Points into background, which must stay unchanged and alive until the report is formatted.
    f.bgStatus = background.c_str();
    for (int i = 0; i < 4; ++i)
        f.ils[i] = imager->ILSValue[i];

    char report[STATUS_REPORT_SIZE];
    FormatStatusReport(report, sizeof(report), &f);
    PutShmOut(report);
}

// block need not end in NUL: it is copied into a longer, zeroed buffer, so the string functions
// below stop in time. Returns the reply's length without its NUL.
size_t FormatMetadataReply(char* reply, size_t size, const char* exifText, const char* block) {
    // Room behind the block for the end mark written over "EOT".
    char text[METADATASIZE + 8] = {};
    memcpy(text, block, METADATASIZE);
    char* fixed = static_cast<char*>(memchr(text, '>', METADATASIZE));
    // From the first '>' on, full stops separate lines. Those before it stay, and without a '>'
    // nothing is replaced.
    if (fixed)
        for (char* p = fixed; p < text + METADATASIZE; ++p)
            if (*p == '.') *p = '\n';
    DebugMsg(4, "\rlf+exif: %s\n", text);
    // The end mark is looked for in the fixed part: the position text before it is not ours.
    char* eot = strstr(fixed ? fixed : text, "EOT");
    size_t taken = strlen(text);
    if (eot) {
        // Five bytes with the NUL, two more than "EOT" has. The count takes in only the first
        // three: with "EOT" at 100, 103 characters are kept and the text ends in ">>".
        memcpy(eot, "\n>>\n", 5);
        taken = (size_t)(eot - text) + 3;
    }
    size_t used = 0;
    reply[0] = '\0';
    // Passed as an argument, not as the format, so percent signs in the text stay as they are. It
    // goes first; the block gets the room that is left.
    appendf(reply, size, used, "%s", exifText ? exifText : "");
    appendf(reply, size, used, "%.*s", (int)taken, text);
    return used;
}

void sendMetaDataString(int thePicNum, int plane) {
    (void)plane; // the layer does not change the text
    if (thePicNum <= 0) return;
    QVTImageInfo image;
    if (!QVTListGetImageInfo(thePicNum, &image)) return;
    std::string path = ZelPath(std::string(TheRoot.imageFolder) + "/" + image.fileName);
    std::string mdata = ZelPath(MDATAFILE);

    const char* command = GetResource(RES_METADATA_FORMAT);
    char shown[1024];
    // This joined text is only for the log; the command gets its paths as separate arguments, so
    // cutting it here does no harm.
    snprintf(shown, sizeof(shown), command, path.c_str(), mdata.c_str());
    DebugMsg(4, "\rsystem: %s\n", shown);
    RunCommandLine(command, {path, mdata});

    char block[METADATASIZE];
    // A failed read may leave the block partly filled. Zeroed, it adds nothing and the reply is
    // the file's text alone.
    if (!readMetadataBlock(path, block)) memset(block, 0, sizeof(block));
    DebugMsg(4, "\rcmd: %.*s\n", METADATASIZE, block);

    std::vector<char> exif(METADATA_REPLY_SIZE), reply(METADATA_REPLY_SIZE);
    readText(mdata, exif.data(), exif.size());
    size_t length = FormatMetadataReply(reply.data(), reply.size(), exif.data(), block);
    DebugMsg(4, "\rcomment+exif: %s\n", reply.data());
    PutSharedImage(reply.data(), (int)length);
}
