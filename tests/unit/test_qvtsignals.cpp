// Capture triggers on a fake clock: single pictures, timed and start/stop continuous capture,
// the switch bytes of the GPIO FIFO and its ring.
#include "qvtsignals.h"

#include "nmeaparser.h"
#include "testroot.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The clock the triggers run on, taken before any test replaces it.
uint64_t (*const kShippedClock)() = TriggerClock;

uint64_t fakeNow = 0;
BOOL fakeStartLine = FALSE;
uint64_t fakeClock() { return fakeNow; }
BOOL fakeStart() { return fakeStartLine; }

const uint64_t kT0 = 1700000000000ull;

class Triggers : public ::testing::Test {
  protected:
    void SetUp() override {
        initFifos();
        TriggerClock = fakeClock;
        TriggerStartLine = fakeStart;
        autoStart = FALSE;
        nextTrigger = 0;
        fakeNow = kT0;
        fakeStartLine = FALSE;
        mode(CAP_OFF, 0);
    }
    static void mode(S16 captureMode, S16 delay) {
        QVTCamGetSettings()->m_captureMode = captureMode;
        QVTCamGetSettings()->m_captureDelay = delay;
    }
    // The GPIO polling thread's side of the ring.
    static void pushSwitch(U8 byte) {
        volatile U8* w = gpioOutWritePtr.load();
        *w = byte;
        if (++w >= gpioOutFifo + FIFOSIZE) w = gpioOutFifo;
        gpioOutWritePtr.store(w);
    }
    // What the main thread would take out of the command FIFO.
    static std::string taken() { return FifoInIsEmpty() ? "" : readFifoInKey(); }
    // One poll of the console's waiting loop; the messages it posted, in order.
    static std::string poll() {
        checkForSwitchInput();
        std::string posted = taken();
        checkAutoTrigger();
        return posted + taken();
    }
    // Polls every `stepMs` from now to `untilMs` after kT0; the times (after kT0) of the 'T's.
    static std::vector<uint64_t> run(uint64_t untilMs, uint64_t stepMs = 10) {
        std::vector<uint64_t> at;
        for (; fakeNow <= kT0 + untilMs; fakeNow += stepMs)
            for (char c : poll())
                if (c == 'T') at.push_back(fakeNow - kT0);
        fakeNow -= stepMs;
        return at;
    }
};

TEST_F(Triggers, ModeZeroTakesOnePicturePerRequest) {
    for (int i = 0; i < 3; ++i) {
        pushSwitch('T');
        EXPECT_EQ(poll(), "T");
    }
    TakePicture();
    EXPECT_EQ(taken(), "T");
    EXPECT_EQ(run(5000), std::vector<uint64_t>{});
    EXPECT_FALSE(autoStart);
    EXPECT_TRUE(NotInContinuousCapture());
    // Any mode other than 1, 2 and 3 behaves the same (the settings default is 10).
    mode(10, 2000);
    pushSwitch('T');
    EXPECT_EQ(poll(), "T");
    EXPECT_EQ(run(9000), std::vector<uint64_t>{});
}

TEST_F(Triggers, TimedCaptureKeepsAFixedScheduleUntilTheNextRelease) {
    mode(CAP_AUTO, 2000);
    pushSwitch('T');
    EXPECT_EQ(poll(), "T"); // the first picture at once
    EXPECT_FALSE(NotInContinuousCapture());
    EXPECT_EQ(nextTrigger, kT0 + 2000);
    EXPECT_EQ(run(6990, 10), (std::vector<uint64_t>{2000, 4000, 6000}));
    // A late poll catches up back to back on the same schedule, never reset to "now".
    fakeNow = kT0 + 12500;
    EXPECT_EQ(poll(), "T");
    EXPECT_EQ(poll(), "T");
    EXPECT_EQ(poll(), "T");
    EXPECT_EQ(poll(), "");
    EXPECT_EQ(nextTrigger, kT0 + 14000);
    // The next release stops the series and takes no picture.
    pushSwitch('T');
    EXPECT_EQ(poll(), "");
    EXPECT_TRUE(NotInContinuousCapture());
    EXPECT_EQ(nextTrigger, 0u);
    EXPECT_EQ(run(30000), std::vector<uint64_t>{});
}

TEST_F(Triggers, TimedCaptureWithNoDelayRunsAtTheShortestInterval) {
    mode(CAP_AUTO, 0);
    pushSwitch('T');
    EXPECT_EQ(poll(), "TT"); // the first interval is the raw delay: the second follows at once
    EXPECT_EQ(run(2000, 10), (std::vector<uint64_t>{500, 1000, 1500, 2000}));
}

TEST_F(Triggers, StartStopCapturesOnlyWhileTheLineIsActive) {
    mode(CAP_START_STOP, 0);
    pushSwitch('S');
    EXPECT_EQ(poll(), ""); // a select press only arms
    EXPECT_TRUE(autoStart);
    EXPECT_EQ(run(1000), std::vector<uint64_t>{});
    fakeStartLine = TRUE;
    fakeNow += 10;
    EXPECT_EQ(run(1040), (std::vector<uint64_t>{1010, 1020, 1030, 1040})); // every poll
    fakeStartLine = FALSE;
    fakeNow += 10;
    EXPECT_EQ(run(3000), std::vector<uint64_t>{});
    pushSwitch('S'); // a select press never stops capture
    EXPECT_EQ(poll(), "");
    EXPECT_TRUE(autoStart);
    pushSwitch('T');
    EXPECT_EQ(poll(), "");
    EXPECT_FALSE(autoStart);
    fakeStartLine = TRUE;
    EXPECT_EQ(poll(), "");
}

TEST_F(Triggers, ReleaseInStartStopModeStartsCaptureWithAPicture) {
    mode(CAP_START_STOP, 0);
    fakeStartLine = TRUE;
    pushSwitch('T');
    EXPECT_EQ(poll(), "TT"); // the request's picture, then the line's
    EXPECT_TRUE(autoStart);
}

TEST_F(Triggers, SelectOutsideStartStopModeDoesNothing) {
    for (S16 m : {CAP_OFF, CAP_AUTO, CAP_GPS_DELTA}) {
        mode(m, 1000);
        pushSwitch('S');
        EXPECT_EQ(poll(), "") << "mode " << m;
        EXPECT_FALSE(autoStart);
    }
}

TEST_F(Triggers, ModeChangeWhileRunningNeedsOneReleaseToClear) {
    mode(CAP_AUTO, 1000);
    pushSwitch('T');
    EXPECT_EQ(poll(), "T");
    mode(CAP_OFF, 1000);
    EXPECT_EQ(run(5000), std::vector<uint64_t>{});
    EXPECT_TRUE(autoStart);
    pushSwitch('T');
    EXPECT_EQ(poll(), ""); // clears without a picture
    pushSwitch('T');
    EXPECT_EQ(poll(), "T");
}

TEST_F(Triggers, GpsTriggerIsOffWithNoDistance) {
    mode(CAP_GPS_DELTA, 0);
    for (BOOL offset : {0, 20}) {
        QVTCamGetSettings()->m_gpsOffset = offset;
        EXPECT_EQ(run(2000), std::vector<uint64_t>{});
    }
    QVTCamGetSettings()->m_gpsOffset = 0;
}

// Drives the position north from 0 deg 12' N at `metresPerSecond`, a new fix every `fixMs`,
// for `untilMs`; the times (after kT0) of the pictures requested.
std::vector<uint64_t> fly(double metresPerSecond, uint64_t fixMs, uint64_t untilMs) {
    const double metresPerMinute = 6372800.0 * 3.141592653589793 / 10800.0;
    GPSValues* gps = GetGPS();
    gps->gps_latitude = 12.0f;
    gps->gps_longitude = 3600.0f;
    *GetGpsPrevious() = *gps;
    nextTrigger = 0;
    std::vector<uint64_t> at;
    for (uint64_t t = 0; t <= untilMs; t += 10) {
        fakeNow = kT0 + t;
        double metres = metresPerSecond * (double)(t / fixMs * fixMs) / 1000.0;
        gps->gps_latitude = (float)(12.0 + metres / metresPerMinute);
        checkAutoTrigger();
        if (!FifoInIsEmpty() && readFifoInKey()[0] == 'T') at.push_back(t);
    }
    return at;
}

TEST_F(Triggers, GpsTriggerFiresEachOffsetTravelledAndAtMostEvery100Ms) {
    mode(CAP_GPS_DELTA, 0);
    QVTCamGetSettings()->m_gpsOffset = 20;
    // 10 m/s with a fix every 200 ms: a picture at the first fix 20 m on (whole metres, so a
    // float's 19.99 waits for the next fix), that is every 2 or 2.2 s.
    std::vector<uint64_t> at = fly(10.0, 200, 10100);
    ASSERT_GE(at.size(), 4u) << ::testing::PrintToString(at);
    uint64_t last = 0;
    for (uint64_t t : at) {
        EXPECT_TRUE(t - last == 2000 || t - last == 2200) << ::testing::PrintToString(at);
        last = t;
    }
    // 2.5 km/s: every poll is 25 m on, but pictures come 100 ms apart.
    at = fly(2500.0, 10, 1000);
    ASSERT_EQ(at.size(), 10u);
    for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 100u) << i;
    QVTCamGetSettings()->m_gpsOffset = 0;
}

TEST_F(Triggers, SwitchBytesForwardedOrDropped) {
    const struct {
        U8 byte;
        const char* posted;
    } cases[] = {{'U', "U"}, {'d', "d"}, {'q', "q"}, {'x', ""}, {0, ""}, {'t', ""}, {0xFF, ""}};
    for (const auto& c : cases) {
        pushSwitch(c.byte);
        EXPECT_EQ(poll(), c.posted) << "byte " << (int)c.byte;
        EXPECT_TRUE(gpioInIsEmpty());
    }
}

TEST_F(Triggers, OneBytePerPollAndTheReadPositionWraps) {
    gpioOutWritePtr = gpioOutFifo + FIFOSIZE - 2;
    gpioOutReadPtr = gpioOutFifo + FIFOSIZE - 2;
    for (U8 b : {'U', 'd', 'x', 'T'}) pushSwitch(b);
    EXPECT_EQ(gpioOutWritePtr.load(), gpioOutFifo + 2);
    EXPECT_EQ(poll(), "U");
    EXPECT_EQ(gpioOutReadPtr.load(), gpioOutFifo + FIFOSIZE - 1);
    EXPECT_EQ(poll(), "d");
    EXPECT_EQ(gpioOutReadPtr.load(), gpioOutFifo);
    EXPECT_EQ(poll(), "");
    EXPECT_EQ(poll(), "T");
    EXPECT_TRUE(gpioInIsEmpty());
    EXPECT_EQ(poll(), "");
}

TEST_F(Triggers, RequestsWhileTheMainThreadIsBusyWaitInOrderWithoutWaiting) {
    TestRoot(); // a dropped request is logged in the sandbox
    mode(CAP_START_STOP, 0);
    ASSERT_TRUE(TryPostToFifoIn("E")); // the main thread has not taken it yet
    EXPECT_FALSE(TryPostToFifoIn("F"));
    // Each returns at once; what it asked for waits its turn.
    pushSwitch('T');
    checkForSwitchInput();
    ConsolePost(QVTKEY_PREVIEWQV, "3 1");
    ConsolePost(QVTKEY_QUIT);
    EXPECT_TRUE(ConsolePostsWaiting());
    // No trigger fires while a request waits: a start line held down would queue one a poll.
    fakeStartLine = TRUE;
    const uint64_t next = nextTrigger;
    checkAutoTrigger();
    EXPECT_EQ(nextTrigger, next);

    std::vector<std::string> order;
    for (int i = 0; i < 6; ++i) {
        order.push_back(taken());
        FlushConsolePosts();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"E", "T", "P3 1", "Q", "", ""}));
    EXPECT_FALSE(ConsolePostsWaiting());

    // The queue is bounded: beyond 32 waiting a request is dropped, never an earlier one.
    autoStart = FALSE;
    mode(CAP_OFF, 0);
    ASSERT_TRUE(TryPostToFifoIn("E"));
    for (int i = 0; i < 40; ++i) ConsolePost(QVTKEY_TAKE);
    int takes = 0;
    for (std::string t = taken(); !t.empty(); FlushConsolePosts(), t = taken()) takes += t == "T";
    EXPECT_EQ(takes, 32);
}

TEST_F(Triggers, SettingTheClockNeitherHoldsNorHurriesTimedCapture) {
    TestRoot(); // the clock set below is the sandbox's, never the machine's
    ASSERT_TRUE(ZelInSandbox());
    const struct {
        const char* what;
        long long shiftS;
        uint64_t dueInMs;
        const char* posted;
    } cases[] = {
        {"an hour back, the next picture due", -3600, 0, "T"},
        {"an hour forward, the next picture 10 s away", 3600, 10000, ""},
        {"a day back, 10 s away", -86400, 10000, ""},
        {"a day forward, due", 86400, 0, "T"},
    };
    TriggerClock = kShippedClock;
    mode(CAP_AUTO, 2000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        autoStart = TRUE;
        nextTrigger = TriggerClock() + c.dueInMs;
        ASSERT_EQ(ZelSetSystemClock(ZelTime() + c.shiftS), 0);
        checkAutoTrigger();
        EXPECT_EQ(taken(), c.posted);
    }
}

} // namespace
