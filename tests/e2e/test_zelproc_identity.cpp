// zelproc --extract gives, byte for byte, the extraction file the camera wrote for the same
// capture, settings and control files (reflectance off and on, two picture sizes).
#include "camera.h"
#include "diskcopy.h"
#include "receiver.h"
#include "sandbox.h"
#include "simhardware.h"
#include "simtrack.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kDisk = "/home/mirovane/RORERE";

// The settings as the web page leaves them, with processing at `alignPlanes` and reflectance
// mode `reflectance`.
std::string settings(int alignPlanes, int reflectance) {
    std::string text;
    for (int tag = 256; tag <= 298; ++tag) {
        int value = tag == 257 ? 260001 : tag == 259 ? 115200 : 0;
        if (tag == 284) value = alignPlanes;
        if (tag == 286) value = reflectance;
        text += std::to_string(tag) + "     " + std::to_string(value) + "\n";
    }
    return text + "500\n";
}

// Colour factors with the light sensors' calibration (readings and exposures), so that the
// exposure-normalised reflectance changes the planes.
std::string colourFactors() {
    const int cpf[26] = {0,   0, 220, 112, -37, -90,  -10,  118,  -90,  1,    124, 227,
                         248, 0, 0,   0,   0,   5500, 6100, 6700, 9000, 9000, 9000};
    std::string text;
    for (int v : cpf)
        text += std::to_string(v) + "\n";
    return text;
}

std::string extraction(int number) {
    char name[64];
    snprintf(name, sizeof name, "%s/EXTRACTIONS/QVX%05d.TIF", kDisk.c_str(), number);
    return name;
}

// One capture taken and processed by the camera with these settings.
void takeAndProcess(Sandbox& sb, const std::string& settingsText, int number) {
    sb.writeFile(kDisk + "/settings.txt", settingsText);
    std::string why;
    ASSERT_TRUE(StartCamera(sb, &why)) << why;
    PressShutter(sb);
    char done[96];
    snprintf(done, sizeof done, "bgproc: finished index extraction for QVA%05d.JPG", number);
    ASSERT_TRUE(sb.waitStderr(done, 120000)) << sb.stderrText();
    ASSERT_EQ(QuitCamera(sb), 0);
}

TEST(ZelprocIdentity, ExtractionFilesEqualTheCamerasByteForByte) {
    // Local time off UTC: the dates must agree in the zone both run in.
    setenv("TZ", "EST5", 1);
    Sandbox sb;
    // A fix every 0.3 s until the test ends, so the receiver has moved on by the time a capture
    // is processed.
    FlyingReceiver receiver(sb.dir(), SimTrack(52.2, 21.0, 210.0, 135.0, 15.0, 3000, 1700000000),
                            [](size_t i) {
                                if (i) std::this_thread::sleep_for(std::chrono::milliseconds(300));
                            });
    ASSERT_TRUE(receiver.ready());
    sb.writeFile(kDisk + "/bayer.cpf", colourFactors());
    const std::string first = settings(3, 0), second = settings(4, 1);
    takeAndProcess(sb, first, 2);
    takeAndProcess(sb, second, 3);
    ASSERT_TRUE(sb.exists(extraction(2)) && sb.exists(extraction(3)));
    // The captures carry the receiver's sentences.
    EXPECT_NE(sb.readFile(CapturePath(3, 'A')).find("$GPRMC"), std::string::npos);

    // Capture 2 with the files named one by one (the settings it was processed with).
    const std::string work = sb.dir() + "/work";
    std::filesystem::create_directories(work);
    const std::string firstSettings = work + "/settings-first.txt";
    std::ofstream(firstSettings) << first;
    const std::string disk = sb.path(kDisk);
    PeerResult one = RunZelproc({disk + "/ZELJPGS/QVA00002.JPG", "--settings", firstSettings,
                                 "--indices", disk + "/indices.txt", "--palettes",
                                 disk + "/PALETTES", "--bandinfo", disk + "/bandinfo.txt", "--cpf",
                                 disk + "/bayer.cpf", "--extract", work + "/one"});
    ASSERT_EQ(one.exitCode, 0) << one.err << one.out;
    EXPECT_TRUE(sb.readFile(extraction(2)) == sb.readFile("/work/one/QVX00002.TIF"))
        << "capture 2 (m_alignPlanes 3, reflectance off) differs";

    // Capture 3 from the disk copy as it is (its settings are the second ones).
    PeerResult all = RunZelproc({disk, "--extract", work + "/all"});
    ASSERT_EQ(all.exitCode, 0) << all.err << all.out;
    EXPECT_TRUE(sb.readFile(extraction(3)) == sb.readFile("/work/all/QVX00003.TIF"))
        << "capture 3 (m_alignPlanes 4, reflectance on) differs";

    // The reflectance did change the file: without it the same capture comes out otherwise.
    PeerResult off = RunZelproc({disk, "--reflectance", "0", "--extract", work + "/off"});
    ASSERT_EQ(off.exitCode, 0) << off.err;
    EXPECT_FALSE(sb.readFile(extraction(3)) == sb.readFile("/work/off/QVX00003.TIF"));
}

} // namespace
