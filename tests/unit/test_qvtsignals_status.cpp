// The status report's texts from given facts (position, attitude, disk, light), and the picture
// metadata reply made from a capture's own metadata block.
#include "pinoir.h"
#include "qvtsignals.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// The settings object is shared by the whole test program, so a language set here outlasts the
// test; each test that changes it goes back to 0 before it ends.
void language(S16 l) {
    QVTCamGetSettings()->m_language = l;
}

// IMUState holds its activity check as a function pointer, so the test needs a real function to
// put there.
BOOL active() {
    return TRUE;
}

struct LineCase {
    const char* name;
    // 5000 ms still gives the plain position text and 5001 ms the lost text, so the cases stand on
    // both sides of the limit.
    int64_t fixAgeMs; // -1: no fix
    BOOL imuActive;
    // Three two-bit fields, gyro highest and magnetometer lowest: 0x24 is 10 01 00 in binary and
    // prints Gyro=2, Acc=1, Mag=0. The cases with 0 get the attitude instead of the uncalibrated
    // text.
    U8 calibration;
    S16 language;
    const char* expected;
};

TEST(StatusReport, MetadataLine) {
    GPSValues gps;
    gps.gps_latitude = 4807.038f; // 48 degrees 7.038 minutes
    gps.gps_lat_reference = 'N';
    // Degrees and minutes in one number, as in NMEA sentences: 1131.0 is 11 degrees 31 minutes, 11
    // + 31/60 = 11.516667, which prints as 11.516666 in single precision.
    gps.gps_longitude = 1131.0f;
    gps.gps_long_reference = 'E';
    IMUState imu = {};
    imu.IMUActive = active;
    // The heading is given in degrees already, while roll and pitch are in radians: pi/6 must
    // print as 30.00 and -pi/4 as -45.00.
    imu.heading = 271.5f;
    imu.roll = (float)(M_PI / 6);
    imu.pitch = (float)(-M_PI / 4);
    // The cases fix which fact wins. An active but uncalibrated IMU hides the position and its
    // loss; otherwise position and attitude share one shorter line with two decimals. The age of a
    // lost fix is cut to whole seconds, so 5001 ms reads 5s.
    const LineCase cases[] = {
        {"nothing known", -1, FALSE, 0, 0, "NO METADATA AVAILABLE"},
        {"position only", 0, FALSE, 0, 0, "Longitude:11.516666 E Latitude: 48.117302 N\n"},
        {"position only, German", 5000, FALSE, 0, 2, "Länge:11.516666 E Breite: 48.117302 N\n"},
        {"position lost", 5001, FALSE, 0, 0,
         "GPS LOST 5s AGO: Longitude:11.516666 E Latitude: 48.117302 N\n"},
        {"position lost, Spanish", 725000, FALSE, 0, 1,
         "GPS PERDIDO HACE 725s: Longitud:11.516666 E Latitud: 48.117302 N\n"},
        {"calibrating, with position", 0, TRUE, 0x3F, 0, "IMU uncalibrated Gyro=3, Acc=3, Mag=3"},
        {"calibrating, position lost", 9000, TRUE, 0x3F, 0,
         "IMU uncalibrated Gyro=3, Acc=3, Mag=3"},
        {"calibrating, no position", -1, TRUE, 0x24, 0, "IMU uncalibrated Gyro=2, Acc=1, Mag=0"},
        {"attitude only", -1, TRUE, 0, 0, "Track=271.50 Roll= 30.00 Pitch=-45.00\n"},
        {"both", 0, TRUE, 0, 0,
         "Long: 11.52 E Lat:  48.12 N, Track:271.50 Roll: 30.00 Pitch:-45.00\n"},
        {"both, French", 0, TRUE, 0, 3,
         "Long: 11.52 E Lat:  48.12 N, Cap:271.50 Roules: 30.00 Tang.:-45.00\n"},
        {"both, position lost", 60000, TRUE, 0, 0,
         "GPS LOST 60s AGO: Long: 11.52 E Lat:  48.12 N, Track:271.50 Roll: 30.00 "
         "Pitch:-45.00\n"},
    };
    for (const auto& c : cases) {
        language(c.language);
        char out[METADATA_LINE_SIZE];
        FormatMetadataLine(out, sizeof(out), c.fixAgeMs, &gps, c.imuActive, c.calibration, &imu);
        EXPECT_STREQ(out, c.expected) << c.name;
    }
    language(0);
}

// A complete set of facts that each test changes in one or two places. Members not set here stay
// zero.
StatusFacts facts() {
    StatusFacts f = {};
    f.diskPresent = TRUE;
    f.pictureCount = 3;
    f.picturesLeft = 417;
    f.diskMiB = 29000;
    strcpy(f.sysName, "Linux");
    strcpy(f.release, "6.1.21-v7+");
    // The text carries its own line end, as ctime gives it, which is why the expected reports
    // break the line before the <br> that follows the time.
    strcpy(f.timeText, "Tue Nov 14 22:13:20 2023\n");
    // This text arrives ready made, so it stays English in the German report while the label
    // before it is translated.
    strcpy(f.metadataLine, "NO METADATA AVAILABLE");
    f.bgStatus = "Nothing To Do.";
    // The channels are stored blue first, but the report lists red, green, blue, near-infrared.
    f.ils[0] = 0x100; // blue
    f.ils[1] = 0x2ff; // green
    f.ils[2] = 600;   // red
    f.ils[3] = 0;     // near-infrared
    return f;
}

// The bar widths fit the value divided by 256 and rounded down: 600 and 767 both give 2, 256 gives
// 1 and 0 gives 0. The full value stands beside each bar.
const char kBars[] =
    "<style> em {font-size:60%;} </style>"
    "<em>RED<svg width='64' height='15'><rect x='2' y='10' width='2' height='15' "
    "style='fill:rgb(255,0,0);stroke-width:1;stroke:rgb(0,0,0)' /></svg> 600\n"
    "&nbsp;&nbsp;&nbsp;&nbsp;GRN<svg width='64' height='15'><rect x='2' y='10' width='2' "
    "height='15' style='fill:rgb(0,255,0);stroke-width:1;stroke:rgb(0,0,0)' /></svg> 767\n"
    "&nbsp;&nbsp;&nbsp;&nbsp;BLU<svg width='64' height='15'><rect x='2' y='10' width='1' "
    "height='15' style='fill:rgb(0,64,255);stroke-width:1;stroke:rgb(0,0,0)' /></svg> 256\n"
    "&nbsp;&nbsp;&nbsp;&nbsp;NIR<svg width='64' height='15'><rect x='2' y='10' width='0' "
    "height='15' style='fill:rgb(128,128,128);stroke-width:1;stroke:rgb(0,0,0)' /></svg> 0\n";

// The case without a disk keeps 3 pictures and 417 left in its facts, so the zeros in its report
// show that the formatter ignores those counts when no disk is present.
TEST(StatusReport, DiskPresentAbsentAndLanguage) {
    const struct {
        const char* name;
        BOOL disk;
        S16 language;
        std::string expected;
    } cases[] = {
        {"disk present", TRUE, 0,
         "#PICTURE COUNT: 3<BR>\nUTC TIME: Tue Nov 14 22:13:20 2023\n<br>METADATA: NO METADATA "
         "AVAILABLE<BR>\nPICTURES LEFT: 417<BR>\nSYSTEM: Camera App: 1.79 Disk Size:29000M Linux "
         "6.1.21-v7+<BR>\nBACKGROUND PROCESS:Nothing To Do.<BR>\n" +
             std::string(kBars)},
        {"no disk: zeros, and the background status still shown", FALSE, 0,
         "#PICTURE COUNT: 0<BR>\nUTC TIME: Tue Nov 14 22:13:20 2023\n<br>METADATA: NO METADATA "
         "AVAILABLE<BR>\nPICTURES LEFT: 0<BR>\nSYSTEM: Camera App: 1.79 NO DISK!:0 Linux "
         "6.1.21-v7+<BR>\nBACKGROUND PROCESS:Nothing To Do.<BR>\n" +
             std::string(kBars)},
        {"German", TRUE, 2,
         "#ANZAHL DER FOTOS: 3<BR>\nWZ AUFNAHMEZEIT: Tue Nov 14 22:13:20 2023\n<br>METADATEN: NO "
         "METADATA AVAILABLE<BR>\nVERBLEIDENDEN FOTOS: 417<BR>\nSYSTEM: Kamera Anw: 1.79 "
         "Plattengröße:29000M Linux 6.1.21-v7+<BR>\nHINTERGRUNDJOBS:Nothing To Do.<BR>\n" +
             std::string(kBars)},
    };
    for (const auto& c : cases) {
        language(c.language);
        StatusFacts f = facts();
        f.diskPresent = c.disk;
        char report[STATUS_REPORT_SIZE];
        FormatStatusReport(report, sizeof(report), &f);
        EXPECT_EQ(std::string(report), c.expected) << c.name;
    }
    language(0);
}

TEST(StatusReport, EveryPieceOnlyAsFarAsItFits) {
    StatusFacts f = facts();
    // Both texts are filled to the last byte before their terminator, which makes the whole report
    // longer than its buffer.
    memset(f.metadataLine, 'M', sizeof(f.metadataLine) - 1);
    f.metadataLine[sizeof(f.metadataLine) - 1] = '\0';
    memset(f.timeText, 'T', sizeof(f.timeText) - 1);
    f.timeText[sizeof(f.timeText) - 1] = '\0';
    // The 16 extra bytes keep their '#' unless the formatter writes past the size it was told.
    char report[STATUS_REPORT_SIZE + 16];
    memset(report, '#', sizeof(report));
    FormatStatusReport(report, STATUS_REPORT_SIZE, &f);
    std::string r(report);
    // The report fills the buffer up to its terminator, so the piece that did not fit was cut and
    // not left out. The style tag found below shows that the light bars had been started.
    EXPECT_EQ(r.size(), (size_t)STATUS_REPORT_SIZE - 1);
    EXPECT_NE(r.find("<style>"), std::string::npos);
    EXPECT_EQ(report[STATUS_REPORT_SIZE], '#') << "nothing written beyond the buffer";
}

std::string block(const char* text) {
    static const U32 ils[4] = {11, 22, 33, 44};
    char b[METADATASIZE];
    ComposeMetaBlock(b, text, 1700000000u, ils, 4000, 260001);
    // The length is given because the block contains zero bytes; built from the pointer alone, the
    // string would end at the first one.
    return std::string(b, METADATASIZE);
}

TEST(MetadataReply, ExifLinesThenTheBlockWithOneFixedFieldPerLine) {
    const std::string exif = "#Exposure: 1/250\nAperture: 2.0\nDate/Time: x\nFocal Length: 3\n";
    std::string noEnd = block("$GPGGA,1.5,N");
    // The position text has no EOT of its own, so the first match is the end mark. The replacement
    // has the same length and leaves every field at its offset.
    noEnd.replace(noEnd.find("EOT"), 3, "eot");
    // A block of full size with nine characters of text and zeros after them, so none of the fixed
    // fields is there to be found.
    std::string noFixed(METADATASIZE, '\0');
    noFixed.replace(0, 9, "no.fields");
    const struct {
        const char* name;
        std::string block;
        std::string expected;
    } cases[] = {
        {"a capture's block", block("$GPGGA,123.45,4807.038,N\r\n"),
         exif + "$GPGGA,123.45,4807.038,N\r\n>TIME:1700000000\nILS:000044 000033 000022 000011\n"
                "TEMP:000072\nEXPOSURE:00004000 Ticks\nSERIAL:260001 \n>>"},
        // An "EOT" in the position text is not the end mark.
        {"EOT inside the position text", block("$GPEOT,7.5"),
         exif + "$GPEOT,7.5>TIME:1700000000\nILS:000044 000033 000022 000011\nTEMP:000072\n"
                "EXPOSURE:00004000 Ticks\nSERIAL:260001 \n>>"},
        {"no end mark: the whole block text", noEnd,
         exif + "$GPGGA,1.5,N>TIME:1700000000\nILS:000044 000033 000022 000011\nTEMP:000072\n"
                "EXPOSURE:00004000 Ticks\nSERIAL:260001 eot\n"},
        {"no fixed part: nothing replaced", noFixed, exif + "no.fields"},
    };
    for (const auto& c : cases) {
        char reply[METADATA_REPLY_SIZE];
        size_t n = FormatMetadataReply(reply, sizeof(reply), exif.c_str(), c.block.data());
        // Comparing by the returned length also checks that length, and would show a zero byte
        // inside the reply.
        EXPECT_EQ(std::string(reply, n), c.expected) << c.name;
    }
}

TEST(MetadataReply, HeldToItsBuffer) {
    // Ten bytes are left after the exif text: nine characters of the block, ">TIME:170", and the
    // terminator.
    std::string exif(METADATA_REPLY_SIZE - 10, 'e');
    char reply[METADATA_REPLY_SIZE];
    size_t n = FormatMetadataReply(reply, sizeof(reply), exif.c_str(), block("").data());
    EXPECT_EQ(n, (size_t)METADATA_REPLY_SIZE - 1);
    EXPECT_EQ(std::string(reply + exif.size()), ">TIME:170");
}

} // namespace
