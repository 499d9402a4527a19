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

} // namespace
