// The USB GPS receiver on a pseudo-terminal: opening its port, the reader thread handing its
// sentences on, and the thread ending promptly when asked, even in the middle of a sentence.
#include "nmeaparser.h"
#include "qvtdebug.h"
#include "sandbox.h"
#include "simhardware.h"
#include "testroot.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kGga = "$GPGGA,093802,5213.1439,N,02100.6511,E,2,10,0.9,137.2,M,36.2,M,,*43";
const std::string kRmc = "$GPRMC,093802,A,5213.1439,N,02100.6511,E,000.0,226.0,160305,004.2,E,D*15";

std::string metadata() {
    std::lock_guard<std::mutex> g(GPSLock);
    return metaData;
}

class UsbGps : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string& root = TestRoot();
        DebugLevel = 0;
        pi3 = 4; // the four-processor board reads /dev/ttyACM0
        // The port set-up runs stty: the simulator's, which records the call.
        std::filesystem::create_directories(root + "/bin");
        std::error_code ec;
        std::filesystem::remove(root + "/bin/stty", ec);
        std::filesystem::create_symlink(std::string(ZEL_BIN_DIR) + "/zelsim", root + "/bin/stty");
        TestRemove("/dev/ttyACM0");
    }
    void TearDown() override {
        if (master >= 0) close(master);
    }
    int master = -1;
};

TEST_F(UsbGps, NoPortNoReader) {
    EXPECT_FALSE(InitGPSPort());
}

TEST_F(UsbGps, PortIsSetUpAndTheReaderHandsOnSentencesUntilAsked) {
    master = SimOpenGpsPort(TestRoot());
    ASSERT_GE(master, 0);
    ASSERT_TRUE(InitGPSPort());
    EXPECT_NE(TestRead("/sim/calls.log").find("stty -F /dev/ttyACM0 ispeed 4800 ospeed 4800\n"),
              std::string::npos)
        << TestRead("/sim/calls.log");
    struct termios t;
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "raw bytes, nothing echoed to the receiver";
    EXPECT_EQ(cfgetispeed(&t), (speed_t)B4800);

    pthread_t reader;
    ASSERT_EQ(ZelThreadCreate(&reader, USBListener, nullptr, "QVTUsbGPS 2"), 0);
    // Noise before the first '$' is dropped; the sentences come at a 4800-baud line's pace.
    ASSERT_TRUE(SimGpsSend(master, "\r\n,A*7\r\n" + kGga + "\r\n" + kRmc + "\r\n", 4800));
    // The port keeps the terminal's CR-to-LF input mapping: each kept sentence ends in a LF.
    EXPECT_TRUE(Sandbox::waitFor([] { return metadata() == kGga + "\n" + kRmc + "\n"; }))
        << metadata();

    // Half a sentence, then a stop request: the thread ends without waiting for the rest.
    ASSERT_TRUE(SimGpsSend(master, "$GPGGA,0938", 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto before = std::chrono::steady_clock::now();
    ZelThreadStop(reader);
    auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::seconds(2));

    // The port opens again for the next reader (after a format, say).
    EXPECT_TRUE(InitGPSPort());
}

// A receiver at another rate than the port's: the reader tries the next rates until whole
// sentences come, says which, and keeps it.
TEST_F(UsbGps, TheReaderFindsTheReceiversRate) {
    master = SimOpenGpsPort(TestRoot());
    ASSERT_GE(master, 0);
    ASSERT_TRUE(InitGPSPort());
    ASSERT_EQ(SimPortBaud(master), 4800);
    TestRemove("/home/mirovane/RORERE/CURRENT.LOG");
    QVTCamGetSettings()->m_logEvents = 2; // bad sentences would be logged
    pthread_t reader;
    ASSERT_EQ(ZelThreadCreate(&reader, USBListener, nullptr, "QVTUsbGPS 2"), 0);
    const std::string gga =
        "$GNGGA,093802.00,5213.1439,N,02100.6511,E,1,10,0.9,137.2,M,36.2,M,,*70";
    // A receiver sends once a second; here the fix goes again until it is taken.
    EXPECT_TRUE(Sandbox::waitFor(
        [&] {
            SimGpsSend(master, gga + "\r\n" + kRmc + "\r\n", 38400);
            return metadata() == gga + "\n" + kRmc + "\n";
        },
        60000))
        << metadata();
    EXPECT_EQ(SimPortBaud(master), 38400);
    EXPECT_NE(TestRead("/sim/calls.log").find("stty -F /dev/ttyACM0 ispeed 38400 ospeed 38400\n"),
              std::string::npos);
    WriteBufferedLogMessages(TRUE);
    const std::string log = TestRead("/home/mirovane/RORERE/CURRENT.LOG");
    EXPECT_NE(log.find(" GPS receiver at 38400 baud\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("BADGPS"), std::string::npos) << "sentences at a wrong rate are noise";
    ZelThreadStop(reader);
}

TEST(GpsRate, KeptWhileSentencesComeSearchedAfterSilence) {
    GpsRateSearch s;
    s.since = 1000;
    struct Step {
        uint64_t now;
        BOOL heard, whole;
        GpsRateEvent event;
        int rate; // after the step
    } steps[] = {
        {1500, FALSE, FALSE, GPS_RATE_SAME, 4800},   // nothing yet
        {3100, FALSE, FALSE, GPS_RATE_SAME, 4800},   // a silent window says nothing
        {3200, TRUE, FALSE, GPS_RATE_SAME, 4800},    // noise
        {5100, TRUE, FALSE, GPS_RATE_NEXT, 9600},    // a window of noise
        {7200, TRUE, FALSE, GPS_RATE_NEXT, 19200},   //
        {7300, TRUE, TRUE, GPS_RATE_FOUND, 19200},   // a whole sentence
        {9000, TRUE, FALSE, GPS_RATE_SAME, 19200},   // a bad one now and then
        {10200, TRUE, TRUE, GPS_RATE_SAME, 19200},   //
        {13100, FALSE, FALSE, GPS_RATE_SAME, 19200}, // under 3 s
        {13200, TRUE, FALSE, GPS_RATE_SILENT, 19200},
        {13300, TRUE, TRUE, GPS_RATE_FOUND, 19200}, // it had only paused
        {16400, FALSE, FALSE, GPS_RATE_SILENT, 19200},
        {18500, TRUE, FALSE, GPS_RATE_NEXT, 38400},
        {20600, TRUE, FALSE, GPS_RATE_NEXT, 57600},
        {22700, TRUE, FALSE, GPS_RATE_NEXT, 115200},
        {24800, TRUE, FALSE, GPS_RATE_NEXT, 4800}, // round again
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.now);
        EXPECT_EQ(GpsRateStep(&s, step.now, step.heard, step.whole), step.event);
        EXPECT_EQ(GpsRates[s.index], step.rate);
    }
}

// What a UART takes from a line at another speed: the same bytes at its own, others at another.
TEST(SimUart, ALineAtAnotherSpeedIsGarbled) {
    const std::string s = "$GPGGA,093802,5213.1439,N*43\r\n";
    EXPECT_EQ(SimUartReceive(s, 9600, 9600), s);
    EXPECT_EQ(SimUartReceive(s, 0, 4800), s) << "unpaced";
    // 0xFF at 4800 read at 9600: the start bit lasts two bits, so bit 0 reads as 0.
    EXPECT_EQ(SimUartReceive("\xff", 4800, 9600), "\xfe");
    for (int rx : {4800, 19200, 38400, 57600, 115200}) {
        const std::string got = SimUartReceive(s, 9600, rx);
        EXPECT_EQ(got.find("GPGGA"), std::string::npos) << rx;
        EXPECT_FALSE(got.empty()) << rx;
    }
}

} // namespace
