// A sandbox flight as on a real one: the camera's clock (set from its battery clock) and its
// receiver's fixes tell the same time, so each survey file's capture time and GPS time stamp
// describe the same instant.
#include "camera.h"
#include "diskcopy.h"
#include "peerrun.h"
#include "receiver.h"
#include "sandbox.h"
#include "simhardware.h"
#include "simtrack.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

const std::string kDisk = "/home/mirovane/RORERE";

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');)
        out.push_back(f);
    return out;
}

// Seconds since 1970 of "YYYY:MM:DD" and "hh:mm:ss[.s]" read as UTC; -1 when malformed.
double utcSeconds(const std::string& date, const std::string& time) {
    struct tm t = {};
    double seconds = 0;
    if (sscanf(date.c_str(), "%d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday) != 3 ||
        sscanf(time.c_str(), "%d:%d:%lf", &t.tm_hour, &t.tm_min, &seconds) != 3)
        return -1;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return (double)timegm(&t) + seconds;
}

TEST(ZelprocFlight, CaptureTimeAndGpsTimeOfEachSurveyFileAgree) {
    // The workstation's zone is not the camera's: the files' times say UTC either way.
    setenv("TZ", "XST-5", 1);
    Sandbox sb; // its battery clock set at the set-up, running on since
    // A receiver on an aircraft: the fix of each second sent in that second of the world's clock.
    using Clock = std::chrono::system_clock;
    const long long start =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count() + 1;
    FlyingReceiver receiver(sb.dir(), SimTrack(-37.8, -58.4, 150.0, 60.0, 12.0, 600, start),
                            [start](size_t i) {
                                std::this_thread::sleep_until(
                                    Clock::time_point(std::chrono::seconds(start + (long long)i)));
                            });
    ASSERT_TRUE(receiver.ready());
    std::string why;
    ASSERT_TRUE(StartCamera(sb, &why)) << why;
    // Captures until three carry a fix.
    int number = 1, placed = 0;
    for (int tries = 0; tries < 12 && placed < 3; ++tries) {
        PressShutter(sb);
        ++number;
        ASSERT_TRUE(WaitCapture(sb, number)) << sb.stderrText();
        if (CaptureBlock(sb, number).find("$GPGGA") != std::string::npos) ++placed;
    }
    ASSERT_EQ(QuitCamera(sb), 0) << sb.stderrText();
    ASSERT_EQ(placed, 3);

    const std::string out = sb.dir() + "/survey";
    PeerResult run = RunZelproc({sb.path(kDisk), "--survey", out, "--planes", "4"});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    const std::string exiftool = FindProgram("exiftool");
    ASSERT_FALSE(exiftool.empty()) << "make check installs exiftool";
    PeerResult exif = RunPeer({exiftool, "-n", "-T", "-FileName", "-EXIF:DateTimeOriginal",
                               "-EXIF:SubSecTimeOriginal", "-EXIF:OffsetTimeOriginal",
                               "-GPS:GPSDateStamp", "-GPS:GPSTimeStamp", "-ext", "TIF", out});
    ASSERT_EQ(exif.exitCode, 0) << exif.err;
    int compared = 0;
    for (const std::string& row : OutputLines(exif.out)) {
        const std::vector<std::string> f = fields(row);
        ASSERT_EQ(f.size(), 6u) << row;
        if (f[4] == "-") continue; // taken before the first fix
        const std::string dto = f[1];
        const double taken = utcSeconds(dto.substr(0, 10), dto.substr(11) + "." + f[2]);
        const double fix = utcSeconds(f[4], f[5]);
        ASSERT_GT(taken, 0) << row;
        ASSERT_GT(fix, 0) << row;
        EXPECT_EQ(f[3], "+00:00") << row;
        EXPECT_LE(std::abs(taken - fix), 1.0) << "the same instant: " << row;
        ++compared;
    }
    EXPECT_GE(compared, 9) << exif.out; // three bands of three captures
}

} // namespace
