// The web link end to end: a page written in PHP (shmop) sends requests to the camera running
// in a sandbox and reads its replies; files, calls and replies are what a user would see.
#include "camera.h"
#include "controlfiles.h"
#include "peerrun.h"
#include "sandbox.h"
#include "simhardware.h"
#include "simprocs.h"
#include "webpage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

const std::string kImages = "/home/mirovane/RORERE/ZELJPGS";
const std::string kExtractions = "/home/mirovane/RORERE/EXTRACTIONS";
const std::string kPng = "/var/www/html/image/pview.png";
const std::string kJpg = "/var/www/html/image/pview.jpg";

void startCamera(Sandbox& sb) {
    std::string why;
    ASSERT_TRUE(StartCamera(sb, &why)) << why;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Every picture the main thread took up is finished, and no further one was taken up for half
// a second (a request posted during a capture is taken up right after it).
bool capturesSettled(const Sandbox& sb) {
    auto state = [&] {
        std::string err = sb.stderrText();
        return std::make_pair(count(err, "Fifo In message T"),
                              count(err, "Stillcapture: finished capture"));
    };
    auto before = state();
    if (before.first != before.second) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return state() == before;
}

std::set<std::string> imageFiles(const Sandbox& sb) {
    std::set<std::string> names;
    if (DIR* d = opendir(sb.path(kImages).c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.find(".JPG") != std::string::npos) names.insert(n);
        }
        closedir(d);
    }
    return names;
}

std::set<std::string> listedNames(const Page& page) {
    std::set<std::string> names;
    std::istringstream in(page.out({"names"}));
    for (std::string n; std::getline(in, n);)
        names.insert(n);
    return names;
}

std::string metadataBlock(const Sandbox& sb, int number) {
    std::string file = sb.readFile(CapturePath(number));
    return file.size() >= 1024 ? file.substr(file.size() - 1024) : "";
}

void setLanguage(const Sandbox& sb, int language) {
    std::string settings = sb.readFile(controlfiles::kSettings);
    settings = std::regex_replace(settings, std::regex("\n268 +-?[0-9]+\n"),
                                  "\n268     " + std::to_string(language) + "\n");
    controlfiles::writeNew(sb, controlfiles::kSettings, settings);
}

// The camera has read the language: it writes its own copy of every settings file it reads.
bool cameraReadLanguage(const Sandbox& sb, int language) {
    const std::regex line("\n268 +" + std::to_string(language) + "\n");
    return Sandbox::waitFor(
        [&] { return std::regex_search(sb.readFile("/home/mirovane/settings.txt"), line); },
        180000);
}

TEST(WebLink, StatusListMetadataPreviewsDeleteAndErase) {
    ASSERT_TRUE(Page::available()) << "php-cli is needed (tools/install-deps.sh test)";
    Sandbox sb;
    sb.writeFile(kImages + "/README", "not a picture");
    sb.writeFile(kExtractions + "/notes.txt", "not an index file");
    startCamera(sb);
    Page page(sb);

    std::string status = page.out({"status"});
    EXPECT_EQ(status.rfind("#PICTURE COUNT: 0<BR>\nUTC TIME: ", 0), 0u) << status;
    EXPECT_NE(status.find("<br>METADATA: NO METADATA AVAILABLE<BR>\n"), std::string::npos);
    EXPECT_NE(status.find("BACKGROUND PROCESS:Nothing To Do.<BR>\n"), std::string::npos);
    EXPECT_NE(status.find("<style> em {font-size:60%;} </style><em>RED<svg"), std::string::npos);
    EXPECT_EQ(page.out({"list"}), std::string("$EMPTY\n\0\0\0", 10));
    page.send({"K"}); // outside the table: only acknowledged

    // A fixed exposure for the next captures, then three single pictures.
    page.send({"X", "4000"});
    for (int n = 2; n <= 4; ++n) {
        page.send({"U"});
        ASSERT_TRUE(WaitCapture(sb, n)) << sb.stderrText();
    }
    EXPECT_NE(metadataBlock(sb, 2).find(".EXPOSURE:00004000 Ticks."), std::string::npos);
    EXPECT_EQ(page.out({"list"}),
              std::string("$QVR00002.JPG\nQVR00003.JPG\nQVR00004.JPG\n\0\0", 42));
    // The console's 'G' writes the same report where the page reads it.
    sb.writeConsole("#G");
    EXPECT_TRUE(Sandbox::waitFor(
        [&] { return page.out({"reply"}).rfind("#PICTURE COUNT: 3<BR>\n", 0) == 0; }));

    // EXIF lines from identify, the position text, the fixed fields one per line, the end mark.
    std::string metadata = page.out({"metadata", "1", "0"});
    EXPECT_TRUE(std::regex_match(
        metadata, std::regex("#Exposure: [^\n]*\nAperture: [^\n]*\nDate/Time: [^\n]*\n"
                             "Focal Length: [^\n]*\nNO GPS DATA AVAILABLE\\.>TIME:[0-9]{10}\n"
                             "ILS:[0-9]{6} [0-9]{6} [0-9]{6} [0-9]{6}\nTEMP:000072\n"
                             "EXPOSURE:00004000 Ticks\nSERIAL:[ 0-9]{6} \n>>")))
        << metadata;
    EXPECT_EQ(page.out({"metadata", "0", "0"}), "");
    EXPECT_EQ(page.out({"metadata", "9", "0"}), "");

    // The extraction preview through the real converter: page 1 of a two-page index file.
    std::string convert = FindProgram("convert");
    ASSERT_FALSE(convert.empty());
    PeerResult made = RunPeer(
        {convert, "-size", "64x48", "xc:red", "xc:blue", sb.path(kExtractions + "/QVX00002.TIF")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    page.send({"x", "1", "1"});
    ASSERT_TRUE(sb.exists(kPng));
    PeerResult png =
        RunPeer({FindProgram("identify"), "-format",
                 "%m %wx%h %[fx:int(255*p{0,0}.r)] %[fx:int(255*p{0,0}.b)]", sb.path(kPng)});
    EXPECT_EQ(png.out, "PNG 328x246 0 255") << "page 1 is the blue one: " << png.err;
    sb.remove(kPng);
    page.send({"x", "2", "0"}); // no index file: the converter makes nothing
    page.send({"x", "1", "-1"});
    page.send({"x", "1"});
    EXPECT_FALSE(sb.exists(kPng));
    page.send({"P", "1", "0"}); // the JPEG preview, made by the main thread
    EXPECT_TRUE(Sandbox::waitFor([&] { return sb.exists(kJpg); }));

    page.send({"d", "99"});
    EXPECT_EQ(listedNames(page),
              (std::set<std::string>{"QVR00002.JPG", "QVR00003.JPG", "QVR00004.JPG"}));
    page.send({"d", "0"});
    EXPECT_EQ(listedNames(page), (std::set<std::string>{"QVR00003.JPG", "QVR00004.JPG"}));
    EXPECT_FALSE(sb.exists(CapturePath(2)));
    EXPECT_FALSE(sb.exists(kExtractions + "/QVX00002.TIF"));

    sb.writeFile(kExtractions + "/QVX00003.TIF", "index");
    page.send({"E"});
    EXPECT_TRUE(Sandbox::waitFor([&] { return imageFiles(sb).empty(); }));
    EXPECT_TRUE(
        Sandbox::waitFor([&] { return page.out({"list"}) == std::string("$EMPTY\n\0\0\0", 10); }));
    EXPECT_FALSE(sb.exists(kExtractions + "/QVX00003.TIF"));
    EXPECT_EQ(sb.readFile(kImages + "/README"), "not a picture");
    EXPECT_EQ(sb.readFile(kExtractions + "/notes.txt"), "not an index file");
    EXPECT_EQ(QuitCamera(sb), 0);
}

TEST(WebLink, TimedSeriesLiveViewClockAndLanguages) {
    ASSERT_TRUE(Page::available()) << "php-cli is needed (tools/install-deps.sh test)";
    Sandbox sb;
    // Timed capture (mode 1) every 1.5 s.
    sb.writeFile(controlfiles::kSettings, "271     1\n269     1500\n500\n");
    startCamera(sb);
    Page page(sb);

    page.send({"T"}); // starts the series with a picture at once
    ASSERT_TRUE(WaitCapture(sb, 2)) << sb.stderrText();
    ASSERT_TRUE(WaitCapture(sb, 3)) << "the series goes on by itself";
    page.send({"T"}); // stops it, no picture
    // The request is served on the thread that fires the triggers, after any trigger in hand:
    // from its acknowledgement on, nothing asks for a picture in more than two intervals.
    const size_t stopped = sb.stderrText().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    const std::string after = sb.stderrText().substr(stopped);
    EXPECT_EQ(after.find("AutoTrigger initiated"), std::string::npos) << after;
    EXPECT_EQ(after.find("Got PHP trigger cmd"), std::string::npos) << after;

    page.send({"V"});
    EXPECT_TRUE(Sandbox::waitFor([&] { return SandboxProgramWaits(sb.dir(), "mjpg_streamer"); }));
    auto calls = sb.calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& c) {
        return c.rfind("mjpg_streamer -i ", 0) == 0;
    }));
    page.send({"v"});
    EXPECT_TRUE(Sandbox::waitFor([&] {
        return SandboxProcesses(sb.dir(), "mjpg_streamer").empty() &&
               SandboxProgramWaits(sb.dir(), "raspistill");
    }));
    calls = sb.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "killall -SIGTERM mjpg_streamer"), calls.end());

    page.send({"c", "1700000000"}); // 14 November 2023
    std::string status = page.out({"status"});
    EXPECT_TRUE(std::regex_search(status, std::regex("UTC TIME: [^\n]* 2023\n<br>"))) << status;

    // The language follows the settings file; values outside 0 to 4 mean English.
    for (int language : {2, 7, 2, -3}) {
        setLanguage(sb, language);
        ASSERT_TRUE(cameraReadLanguage(sb, language)) << language << sb.stderrText();
        std::string status = page.out({"status"});
        EXPECT_EQ(status.rfind(language == 2 ? "#ANZAHL DER FOTOS: " : "#PICTURE COUNT: ", 0), 0u)
            << language << ": " << status;
    }
    EXPECT_EQ(QuitCamera(sb), 0);
}

// A request whose page gave up (the camera stopped, or busy beyond the page's wait) is never
// carried out afterwards, nor is one left in the link while the camera was not running.
TEST(WebLink, RequestsThePageGaveUpOnAreNeverCarriedOut) {
    ASSERT_TRUE(Page::available()) << "php-cli is needed (tools/install-deps.sh test)";
    Sandbox sb;
    startCamera(sb);
    Page page(sb);
    page.send({"U"});
    ASSERT_TRUE(WaitCapture(sb, 2)) << sb.stderrText();
    ASSERT_TRUE(Sandbox::waitFor([&] { return capturesSettled(sb); }));

    ASSERT_EQ(kill(sb.pid(), SIGSTOP), 0);
    setenv("ZEL_PAGE_TIMEOUT_MS", "1000", 1);
    PeerResult erase = page.run({"send", "E"});
    unsetenv("ZEL_PAGE_TIMEOUT_MS");
    ASSERT_EQ(kill(sb.pid(), SIGCONT), 0);
    EXPECT_EQ(erase.exitCode, 1) << "the page reports the erase as not done";
    // Answered after the withdrawn request would have been taken, and the erase never came.
    EXPECT_NE(page.out({"status"}).find("#PICTURE COUNT: 1<BR>"), std::string::npos);
    EXPECT_EQ(listedNames(page).size(), 1u);
    EXPECT_EQ(sb.stderrText().find("Received PHP erase all request"), std::string::npos);

    EXPECT_EQ(QuitCamera(sb), 0);
    page.out({"post", "E"}); // nobody answers it
    startCamera(sb);
    EXPECT_TRUE(Sandbox::waitFor([&] {
        return sb.stderrText().find(
                   "Dropped web request 'E': it was waiting before the camera started") !=
               std::string::npos;
    })) << sb.stderrText();
    EXPECT_EQ(listedNames(page).size(), 1u) << "the picture is still there";
    EXPECT_EQ(imageFiles(sb).size(), 1u);
    EXPECT_EQ(QuitCamera(sb), 0);
}

// The status report from the sandbox's devices: the inertial unit's calibration and attitude,
// the position of the USB GPS receiver, the light sensors' bars.
TEST(WebLink, StatusShowsCalibrationAttitudePositionAndLight) {
    ASSERT_TRUE(Page::available()) << "php-cli is needed (tools/install-deps.sh test)";
    Sandbox sb({"--imu", "bno055"});
    ASSERT_TRUE(SimSetLight(sb.dir(), 0, 0x0a, 4000));            // blue
    ASSERT_TRUE(SimSetLight(sb.dir(), 0, 0x09, 2000));            // green
    ASSERT_TRUE(SimSetLight(sb.dir(), 0, 0x08, 1200));            // red
    ASSERT_TRUE(SimSetLight(sb.dir(), 1, 0x0b, 800));             // near infrared
    ASSERT_TRUE(SimWriteRegisters(sb.dir(), "28", 0x35, {0x3F})); // system not yet calibrated
    int port = SimOpenGpsPort(sb.dir());
    ASSERT_GE(port, 0);
    startCamera(sb);
    Page page(sb);
    auto metadata = [&] {
        std::string status = page.out({"status"});
        size_t from = status.find("METADATA: "), to = status.find("<BR>", from);
        return from == std::string::npos ? status : status.substr(from + 10, to - from - 10);
    };
    auto shows = [&](const std::string& pattern) {
        std::string last;
        bool ok = Sandbox::waitFor(
            [&] { return std::regex_match(last = metadata(), std::regex(pattern)); }, 30000);
        EXPECT_TRUE(ok) << last;
    };

    shows("IMU uncalibrated Gyro=3, Acc=3, Mag=3");
    ASSERT_TRUE(SimWriteRegisters(sb.dir(), "28", 0x35, {0xFF}));
    const std::string angle = "-?[0-9]+\\.[0-9]{2}";
    shows("Track= *" + angle + " Roll= *" + angle + " Pitch= *" + angle + "\n");
    ASSERT_TRUE(SimGpsSend(
        port, "$GPGGA,093802,5213.1439,N,02100.6511,E,2,10,0.9,137.2,M,36.2,M,,*43\r\n", 4800));
    shows("Long: 21.01 E Lat:  52.22 N, Track: *" + angle + " Roll: *" + angle + " Pitch: *" +
          angle + "\n");

    // The light sensors' medians as bars: the reading shifted right by 8 is the width.
    const std::string bar =
        "width='([0-9]+)' height='15' style='fill:rgb\\(%s\\)[^>]*/></svg> ([0-9]+)\n";
    auto reading = [&](const std::string& status, const char* colour, int* width) {
        char pattern[256];
        snprintf(pattern, sizeof(pattern), bar.c_str(), colour);
        std::smatch m;
        if (!std::regex_search(status, m, std::regex(pattern))) return -1;
        *width = std::stoi(m[1]);
        return std::stoi(m[2]);
    };
    std::string status;
    EXPECT_TRUE(Sandbox::waitFor(
        [&] {
            status = page.out({"status"});
            int w;
            return reading(status, "0,64,255", &w) == 1000 &&
                   reading(status, "0,255,0", &w) == 500 && reading(status, "255,0,0", &w) == 300 &&
                   reading(status, "128,128,128", &w) == 200;
        },
        30000))
        << status;
    int width = 0;
    EXPECT_EQ(reading(status, "0,64,255", &width), 1000);
    EXPECT_EQ(width, 1000 >> 8);
    close(port);
    EXPECT_EQ(QuitCamera(sb), 0);
}

// Only requests that read are carried out: nobody waits for the others any more.
TEST(WebLink, RequestsWrittenWhileTheCameraWasDownAreServedWebFirstWhenTheyRead) {
    ASSERT_TRUE(Page::available()) << "php-cli is needed (tools/install-deps.sh test)";
    Sandbox sb;
    sb.writeFile(CapturePath(2), "picture 2");
    sb.writeFile(CapturePath(3), "picture 3");
    startCamera(sb);
    ASSERT_EQ(QuitCamera(sb), 0);

    Page page(sb);
    page.out({"post", "I"});
    page.out({"post", "--cron", "E"});
    startCamera(sb);
    page.out({"wait"});
    page.out({"wait", "--cron"});
    EXPECT_EQ(page.out({"image"}), std::string("$QVR00002.JPG\nQVR00003.JPG\n\0\0", 29));
    std::string err = sb.stderrText();
    size_t web = err.find("Received PHP image list request"),
           cron = err.find("Shared Mem Cron Msg #E");
    ASSERT_NE(web, std::string::npos);
    ASSERT_NE(cron, std::string::npos);
    EXPECT_LT(web, cron);
    EXPECT_TRUE(Sandbox::waitFor([&] {
        return sb.stderrText().find("Dropped scheduled-job request 'E': it was waiting before the "
                                    "camera started") != std::string::npos;
    })) << sb.stderrText();
    EXPECT_EQ(sb.stderrText().find("Fifo In message E"), std::string::npos) << "no erase";
    EXPECT_EQ(imageFiles(sb).size(), 2u);
    EXPECT_EQ(QuitCamera(sb), 0);
}

TEST(WebLink, DeletesFromThePageWhileTheCameraErasesAndCaptures) {
    ASSERT_TRUE(Page::available()) << "php-cli is needed (tools/install-deps.sh test)";
    Sandbox sb;
    for (int n = 2; n < 202; ++n)
        sb.writeFile(CapturePath(n), "picture");
    startCamera(sb);
    Page page(sb);

    PeerResult loop;
    std::thread deleting([&] { loop = page.run({"repeat", "300", "d", "1"}); });
    for (int sig : {SIGUSR1, SIGUSR2, SIGUSR1, SIGUSR1, SIGUSR2, SIGUSR1}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        sb.signal(sig);
    }
    deleting.join();
    EXPECT_EQ(loop.exitCode, 0) << "the camera kept answering: " << loop.err;

    ASSERT_TRUE(Sandbox::waitFor([&] { return capturesSettled(sb); }, 60000)) << sb.stderrText();
    EXPECT_TRUE(Sandbox::waitFor([&] { return listedNames(page) == imageFiles(sb); }))
        << "the list and the disk agree";
    EXPECT_EQ(page.out({"status"}).rfind("#PICTURE COUNT: ", 0), 0u);
    std::string err = sb.stderrText();
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    EXPECT_EQ(QuitCamera(sb), 0);
}

} // namespace
