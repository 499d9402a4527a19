// GPIO lines, LEDs, the switch polling thread and the power-off gesture, on the sandbox's lines.
#include "sandbox.h"
#include "testroot.h"
#include "zelglobals.h"
#include "zelio.h"
#include "qvtdebug.h"
#include "zelplatform.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string linePath(int gpio, const char* file) {
    return "/sys/class/gpio/gpio" + std::to_string(gpio) + "/" + file;
}

bool exported(int gpio) { return TestExists("/sys/class/gpio/gpio" + std::to_string(gpio)); }
std::string value(int gpio) { return TestRead(linePath(gpio, "value")); }
std::string direction(int gpio) { return TestRead(linePath(gpio, "direction")); }

// The consumer side of the GPIO FIFO, as the console thread will drain it.
std::string takeGpioBytes() {
    std::string out;
    volatile U8* r = gpioOutReadPtr.load(std::memory_order_relaxed);
    while (r != gpioOutWritePtr.load(std::memory_order_acquire)) {
        out += (char)*r;
        r = r + 1 == gpioOutFifo + FIFOSIZE ? gpioOutFifo : r + 1;
    }
    gpioOutReadPtr.store(r, std::memory_order_release);
    return out;
}

// Sees the polling thread's reads of a line's value file (inotify: each read is an open and a
// close without writing), so a test knows when the thread has looked at the line.
class ReadWatch {
  public:
    explicit ReadWatch(int gpio) : path_(TestRoot() + linePath(gpio, "value")) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        wd_ = inotify_add_watch(fd_, path_.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    }
    ~ReadWatch() { close(fd_); }
    bool ok() const { return fd_ >= 0 && wd_ >= 0; }

    // Plays the switch: writes the level in place (a reader never sees an empty file).
    void set(char level) {
        int f = open(path_.c_str(), O_WRONLY);
        ASSERT_GE(f, 0);
        ASSERT_EQ(pwrite(f, &level, 1, 0), 1);
        close(f);
        afterWrite_ = false;
    }

    // Waits until `reads` complete reads have started after the last set() (or after now).
    bool waitReads(int reads, bool sinceWrite = true) {
        if (!sinceWrite) afterWrite_ = true;
        int count = 0;
        bool opened = false;
        auto end = Clock::now() + std::chrono::seconds(20);
        alignas(struct inotify_event) char buf[4096];
        while (Clock::now() < end) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = read(fd_, buf, sizeof(buf));
            for (ssize_t i = 0; i < n;) {
                auto* e = reinterpret_cast<struct inotify_event*>(buf + i);
                i += (ssize_t)(sizeof(struct inotify_event) + e->len);
                if (e->mask & IN_CLOSE_WRITE) {
                    afterWrite_ = true; // our own write is done: reads from here on see it
                    opened = false;
                } else if (afterWrite_ && (e->mask & IN_OPEN)) {
                    opened = true;
                } else if (opened && (e->mask & IN_CLOSE_NOWRITE)) {
                    opened = false;
                    if (++count >= reads) return true;
                }
            }
        }
        return false;
    }

  private:
    std::string path_;
    int fd_ = -1, wd_ = -1;
    bool afterWrite_ = false;
};

// A press or release, returned once the polling thread has seen it and finished that cycle.
void setSwitch(int gpio, char level) {
    ReadWatch w(gpio);
    ASSERT_TRUE(w.ok());
    w.set(level);
    ASSERT_TRUE(w.waitReads(2)) << "the polling thread did not look at GPIO " << gpio;
}

void waitMoreReads(int gpio, int reads) {
    ReadWatch w(gpio);
    ASSERT_TRUE(w.waitReads(reads + 1, false));
}

std::string waitGpioBytes(size_t count) {
    std::string got;
    Sandbox::waitFor([&] {
        got += takeGpioBytes();
        return got.size() >= count;
    });
    return got;
}

class GpioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestRoot(); // first: it names the sandbox
        ASSERT_TRUE(ZelInSandbox());
        TestWrite("/sys/class/gpio/export", "");
        TestWrite("/sys/class/gpio/unexport", "");
        initFifos();
    }
};

TEST_F(GpioTest, LinesAndLedsThroughStartReadyAndRelease) {
    InitGpio();
    for (int gpio : {24, 23, 25, 5, 6, 22}) EXPECT_TRUE(exported(gpio)) << gpio;
    const struct {
        int gpio;
        const char* dir;
    } dirs[] = {{24, "out\n"}, {23, "out\n"}, {6, "in\n"}, {5, "out\n"}, {25, "in\n"}, {22, "out\n"}};
    for (const auto& d : dirs) EXPECT_EQ(direction(d.gpio), d.dir) << d.gpio;
    EXPECT_EQ(value(24), "1\n") << "not ready: red lit";
    EXPECT_EQ(value(23), "0\n") << "not ready: green dark";

    SetReady(TRUE);
    EXPECT_EQ(value(23), "1\n") << "ready: green lit";
    EXPECT_EQ(value(24), "0\n") << "ready: red dark";
    SetReady(FALSE);
    EXPECT_EQ(value(24), "1\n");
    EXPECT_EQ(value(23), "0\n");

    // The switches as the rest of the program asks about them.
    EXPECT_FALSE(StartIsOn());
    EXPECT_TRUE(GpioIsActive(QVTSW_SELECT, TRUE));
    TestWrite(linePath(25, "value"), "0\n");
    EXPECT_TRUE(StartIsOn());
    EXPECT_TRUE(GpioIsActive(QVTSW_SELECT, FALSE));
    EXPECT_FALSE(GpioIsActive(QVTSW_SELECT, TRUE));

    // Starting again (after a format): the lines are exported already and that is fine.
    InitGpio();
    EXPECT_EQ(value(24), "1\n");
    EXPECT_EQ(direction(22), "out\n");

    ReleaseGpio();
    for (int gpio : {25, 5, 6, 22}) EXPECT_FALSE(exported(gpio)) << gpio;
    EXPECT_TRUE(exported(23));
    EXPECT_TRUE(exported(24));
    EXPECT_EQ(value(24), "1\n") << "the last LED state stays visible";

    // Lines that are not exported read as no line at all.
    EXPECT_FALSE(StartIsOn());
    EXPECT_FALSE(GpioIsActive(QVTSW_SELECT, FALSE));
    EXPECT_FALSE(GpioIsActive(QVTSW_SELECT, TRUE));
    EXPECT_LT(gpioGetValue(QVTSW_SELECT), 0);
}

TEST_F(GpioTest, ALineTheKernelRefusesIsReportedOnceAndNotTouchedAgain) {
    // Another controller's chip owns 100 up: no chip owns the header's numbers as wired.
    TestWrite("/sys/class/gpio/gpiochip100/label", "other\n");
    TestWrite("/sys/class/gpio/gpiochip100/base", "100\n");
    TestWrite("/sys/class/gpio/gpiochip100/ngpio", "8\n");
    for (int gpio : {5, 6, 22, 23, 24, 25}) TestRemove("/sys/class/gpio/gpio" + std::to_string(gpio));
    U16 level = DebugLevel;
    DebugLevel = 6;
    testing::internal::CaptureStderr();
    InitGpio();
    InitGpio();
    SetReady(TRUE);
    for (int i = 0; i < 100; ++i) EXPECT_LT(gpioGetValue(QVTSW_TAKEPIC), 0);
    EXPECT_FALSE(StartIsOn());
    ReleaseGpio();
    std::string err = testing::internal::GetCapturedStderr();
    DebugLevel = level;
    for (int gpio : {24, 23, 25, 5, 6, 22}) {
        std::string report = "GPIO " + std::to_string(gpio) + " (sysfs number " + std::to_string(gpio) +
                             ") cannot be exported: Invalid argument\n";
        size_t count = 0;
        for (size_t at = err.find(report); at != std::string::npos; at = err.find(report, at + 1)) ++count;
        EXPECT_EQ(count, 1u) << gpio << err;
        EXPECT_FALSE(exported(gpio)) << gpio;
    }
    // Later accesses leave the refused lines alone: no reads, writes or unexports reported.
    EXPECT_EQ(err.find("get-value"), std::string::npos) << err;
    EXPECT_EQ(err.find("set-value"), std::string::npos) << err;
    EXPECT_EQ(err.find("direction"), std::string::npos) << err;
    EXPECT_EQ(err.find("unexport"), std::string::npos) << err;

    // Once the kernel takes them (the chip gone), they are used again.
    TestRemove("/sys/class/gpio/gpiochip100");
    InitGpio();
    EXPECT_TRUE(exported(QVTSW_TAKEPIC));
    EXPECT_EQ(value(24), "1\n") << "not ready: red lit";
    EXPECT_EQ(gpioGetValue(QVTSW_TAKEPIC), 1);
}

TEST_F(GpioTest, FullRingDropsAfterOneRetryAndNeverOverwrites) {
    for (int i = 0; i < FIFOSIZE - 1; ++i) sendKeyMsg(SW_SELECT_BIT);
    volatile U8* w = gpioOutWritePtr.load();
    auto start = Clock::now();
    sendKeyMsg(SW_SHUTTER_BIT);
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::microseconds(1000)) << "one 1 ms retry before dropping";
    EXPECT_EQ(gpioOutWritePtr.load(), w);
    std::string all = takeGpioBytes();
    EXPECT_EQ(all, std::string(FIFOSIZE - 1, 'S')) << "nothing overwritten, the 'T' dropped";

    // The ring wraps: with room again, bytes go on at the start of the array.
    sendKeyMsg(SW_SHUTTER_BIT);
    sendKeyMsg(SHUTDOWN_SIGNAL);
    sendKeyMsg(POWER_CHECK_BIT); // not a key: ignored
    sendKeyMsg(0);
    EXPECT_EQ(takeGpioBytes(), "Tq");
    EXPECT_EQ(gpioOutWritePtr.load(), gpioOutFifo + 1);
}

TEST_F(GpioTest, SwitchesThroughThePollingThread) {
    InitGpio();
    SetReady(TRUE);
    pthread_t poller;
    ASSERT_EQ(ZelThreadCreate(&poller, PollGpio, (void*)"QVTPolling 4"), 0);

    // A short shutter press: one 'T', on release.
    setSwitch(QVTSW_TAKEPIC, '0');
    EXPECT_EQ(takeGpioBytes(), "") << "nothing on press";
    setSwitch(QVTSW_TAKEPIC, '1');
    EXPECT_EQ(waitGpioBytes(1), "T");
    waitMoreReads(QVTSW_TAKEPIC, 2);
    EXPECT_EQ(takeGpioBytes(), "");

    // A select press: one 'S' on press, nothing while held or on release.
    setSwitch(QVTSW_SELECT, '0');
    EXPECT_EQ(waitGpioBytes(1), "S");
    waitMoreReads(QVTSW_SELECT, 20);
    setSwitch(QVTSW_SELECT, '1');
    waitMoreReads(QVTSW_SELECT, 2);
    EXPECT_EQ(takeGpioBytes(), "");

    // A long hold: past 3 s the LEDs alternate every 100 ms; the release queues 'q' and no 'T'.
    auto pressed = Clock::now();
    setSwitch(QVTSW_TAKEPIC, '0');
    std::vector<Clock::time_point> changes;
    std::string last = value(24) + value(23);
    bool redSeen = false, greenSeen = false;
    Sandbox::waitFor(
        [&] {
            std::string now = value(24) + value(23);
            if (now != last && (now == "1\n0\n" || now == "0\n1\n")) {
                changes.push_back(Clock::now());
                (now == "1\n0\n" ? redSeen : greenSeen) = true;
                last = now;
            }
            return changes.size() >= 6;
        },
        20000);
    ASSERT_GE(changes.size(), 6u) << "the LEDs did not alternate";
    EXPECT_TRUE(redSeen && greenSeen);
    EXPECT_GE(changes.front() - pressed, std::chrono::milliseconds(3000)) << "not before 3 s";
    auto span = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
    EXPECT_LE((long)changes.size(), span.count() / 100 + 1) << "never faster than every 100 ms";
    EXPECT_EQ(takeGpioBytes(), "") << "nothing while held";

    setSwitch(QVTSW_TAKEPIC, '1');
    EXPECT_EQ(waitGpioBytes(1), "q");
    waitMoreReads(QVTSW_TAKEPIC, 3);
    EXPECT_EQ(takeGpioBytes(), "") << "no 'T' after the gesture";

    // After the gesture, shutter presses queue nothing.
    setSwitch(QVTSW_TAKEPIC, '0');
    setSwitch(QVTSW_TAKEPIC, '1');
    waitMoreReads(QVTSW_TAKEPIC, 2);
    EXPECT_EQ(takeGpioBytes(), "");

    // Stopping the thread while the shutter is held does not wait for the release.
    setSwitch(QVTSW_TAKEPIC, '0');
    waitMoreReads(QVTSW_TAKEPIC, 3);
    ZelThreadStop(poller);
    EXPECT_EQ(takeGpioBytes(), "");
}

} // namespace
