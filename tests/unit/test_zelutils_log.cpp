// Tests of the event log: record lines and thresholds, the buffer and its flush point, rolling
// into the image-range file, the opening clock marks, and several threads logging at once.
#include "qvtimagelist.h"
#include "testroot.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Checks the event log by its text on disk: messages go in through LogTickMessage, and the log
// file under the test root is compared with what should be there. Most kinds wait in a memory
// buffer until an image line, a forced flush or a half-full buffer writes them out; InitLogFile
// then moves an old log into a file named after its first and last image numbers. The buffer, the
// clock hook and the log level are shared by the whole process, so the fixture resets them before
// each test. The clock is a number the tests set, which makes the expected lines exact.
uint64_t fakeNow = 1000;
uint64_t fakeClock() { return fakeNow; }

const std::string kLog = LOGFILE;

// Asked separately from the text because several tests must tell an empty log from one that was
// never created.
bool logExists() { return access((TestRoot() + kLog).c_str(), F_OK) == 0; }
std::string logText() { return TestRead(kLog); }

// Splitting at the newline leaves a carriage return at the end of a GPS line, which the pattern in
// the thread test expects. A final newline adds no empty entry.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) v.push_back(l);
    return v;
}

// Names come in directory order, unsorted, which is enough for the one file at most that the tests
// expect. A folder that cannot be opened gives an empty list.
std::vector<std::string> rolledLogs() {
    std::vector<std::string> v;
    if (DIR* d = opendir((TestRoot() + RAWFILES).c_str())) {
        while (struct dirent* e = readdir(d))
            if (std::string(e->d_name).find(".LOG") != std::string::npos) v.push_back(e->d_name);
        closedir(d);
    }
    return v;
}

// The date comes from the system clock and not from fakeNow, so only the shape of the line can be
// checked.
const std::regex clkLine("CLK \\d{12} Date/Time: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d");

class EventLog : public ::testing::Test {
  protected:
    void SetUp() override {
        TestRoot();
        LogClock = fakeClock;
        fakeNow = 1000;
        QVTCamGetSettings()->m_logEvents = 1;
        WriteBufferedLogMessages(TRUE); // empty whatever an earlier test left buffered
        // This must follow the flush, which may have just written leftover lines into a log in
        // this folder. In the other order that log would still be there when the test starts.
        TestResetFolder(QVTDISK);
        TestResetFolder(RAWFILES);
        TheRoot.FileTotalCount = 0;
    }
    // LogClock is global; without this, later tests would go on with the standing clock.
    void TearDown() override { LogClock = GetMSTime; }
    // The setting is a BOOL but holds a threshold, 0 for off and 1 or 2 for more kinds, hence the
    // cast.
    static void level(int l) { QVTCamGetSettings()->m_logEvents = (BOOL)l; }
};

TEST_F(EventLog, ImageLineByteForByte) {
    // The text "Start Capture" does not appear in an image line, and the line is in the file
    // without a flush.
    EXPECT_TRUE(LogTickMessage(IMAGECAPTURE, 0, 12, "Start Capture"));
    EXPECT_EQ(logText(), "IMG 000000001000 00012\n");
}

TEST_F(EventLog, EveryKindWithItsThreshold) {
    const struct {
        TickMsg kind;
        int level;
        std::string line; // "" = no line
        bool buffered;
    } cases[] = {
        {GPSSTRING, 1, "GPS 000000004242 00003 $GPGGA,1\r\n", true},
        {IMAGECAPTURE, 1, "IMG 000000004242 00003\n", false},
        {CLOCKTICKS, 1, "CLK 000000004242 $GPGGA,1\r\n\n", false},
        {EXTEVENT, 1, "EXT 000000004242 $GPGGA,1\r\n\n", true},
        {BADGPS, 1, "", true},
        {BADGPS, 2, "BADGPS 000000004242 00003 $GPGGA,1\r\n\n", true},
        {XGPS, 1, "", true},
        {XGPS, 2, "XGPS 000000004242 00003 $GPGGA,1\r\n", true},
        {XPWR, 2, "", true},
        {APDATA, 1, "APD 000000004242 00003 $GPGGA,1\r\n\n", true},
        {MAVLINK, 1, "MAV 000000004242 00003 $GPGGA,1\r\n\n", true},
        {MAVV, 1, "", true},
        {MAVV, 2, "MAVV 000000000077 00003 $GPGGA,1\r\n\n", true},
        {MAVS, 1, "MAVS 000000000077 00003 $GPGGA,1\r\n\n", true},
        {ILSVAL, 2, "", true},
        {ILSCAL, 2, "", true},
        {ILSTXT, 2, "", true},
    };
    for (const auto& c : cases) {
        // Called by hand to give every case of the loop an empty buffer and folder. It also sets
        // the level to 1, so the level of the case has to be set after it.
        SetUp();
        fakeNow = 0x100000000ull + 4242; // only the low 32 bits are written
        level(c.level);
        // The 77 shows which kinds print the count they are given: MAVV and MAVS do, the others
        // print the clock. The text brings its own line end, so kinds that add another end in two
        // newlines.
        EXPECT_TRUE(LogTickMessage(c.kind, 77, 3, "$GPGGA,1\r\n"));
        SCOPED_TRACE(std::to_string(c.kind) + " at level " + std::to_string(c.level));
        if (c.buffered) {
            EXPECT_FALSE(logExists()) << "written at once";
        }
        WriteBufferedLogMessages(TRUE);
        std::string text = logText();
        if (c.line.empty()) {
            EXPECT_EQ(text, "");
        } else if (!c.buffered) {
            // An exact match also proves that a forced flush of an empty buffer adds no clock
            // mark.
            EXPECT_EQ(text, c.line);
        } else {
            ASSERT_EQ(text.compare(0, c.line.size(), c.line), 0) << text;
            std::vector<std::string> rest = lines(text.substr(c.line.size()));
            ASSERT_EQ(rest.size(), 1u) << text; // the forced flush ends with one clock mark
            EXPECT_TRUE(std::regex_match(rest[0], clkLine)) << rest[0];
        }
    }
}

TEST_F(EventLog, NoTextIsAnEmptyText) {
    // MAVS is a buffered kind; it reaches the file here because the image line after it writes the
    // buffer out first.
    EXPECT_TRUE(LogTickMessage(MAVS, 77, 3, nullptr));
    EXPECT_TRUE(LogTickMessage(IMAGECAPTURE, 0, 3, nullptr));
    EXPECT_EQ(logText(), "MAVS 000000000077 00003 \nIMG 000000001000 00003\n");
}

TEST_F(EventLog, NothingAtAllWhenOff) {
    level(0);
    InitLogFile();
    startLogging();
    // Being switched off is no failure, so the call still returns TRUE for a message it ignores.
    for (int k = GPSSTRING; k <= ILSTXT; ++k) EXPECT_TRUE(LogTickMessage((TickMsg)k, 1, 1, "x\n"));
    WriteBufferedLogMessages(TRUE);
    EXPECT_FALSE(logExists());
    EXPECT_TRUE(rolledLogs().empty());
}

TEST_F(EventLog, BufferedLinesComeBeforeTheNextImageLine) {
    LogTickMessage(GPSSTRING, 0, 4, "$GPGGA,A*00\r\n");
    LogTickMessage(MAVLINK, 0, 4, "heading 12");
    EXPECT_FALSE(logExists());
    // The clock moves on before the flush to show that a buffered line keeps the time it was
    // logged, 1000, and not the time it was written, 2000.
    fakeNow = 2000;
    LogTickMessage(IMAGECAPTURE, 0, 5, "Start Capture");
    EXPECT_EQ(logText(), "GPS 000000001000 00004 $GPGGA,A*00\r\n"
                         "MAV 000000001000 00004 heading 12\n"
                         "IMG 000000002000 00005\n");
}

TEST_F(EventLog, PassingHalfTheBufferWritesItOutWithOneClockMark) {
    // 7 + 68 + 2 makes 77 characters, and the prefix "GPS 000000001000 00001 " adds 23, so the
    // sizes below can be counted in hundreds.
    const std::string sentence = "$GPGGA," + std::string(68, '1') + "\r\n"; // lines of 100
    const std::string line = "GPS 000000001000 00001 " + sentence;
    ASSERT_EQ(line.size(), 100u);
    for (int i = 0; i < 40; ++i) LogTickMessage(GPSSTRING, 0, 1, sentence.c_str());
    EXPECT_FALSE(logExists()); // 4000 characters: still buffered
    LogTickMessage(GPSSTRING, 0, 1, sentence.c_str()); // 4100: over the flush point
    std::string text = logText();
    ASSERT_GT(text.size(), 4100u);
    for (int i = 0; i < 41; ++i) ASSERT_EQ(text.compare(i * 100, 100, line), 0) << i;
    std::vector<std::string> rest = lines(text.substr(4100));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_TRUE(std::regex_match(rest[0], clkLine)) << rest[0];
    // The buffer is empty again: the next image line follows at once.
    LogTickMessage(IMAGECAPTURE, 0, 2, "");
    EXPECT_EQ(logText(), text + "IMG 000000001000 00002\n");
}

TEST_F(EventLog, AFullBufferDropsNewLinesAndKeepsTheRest) {
    // With its folder renamed the log cannot be opened, so the buffer fills and cannot drain.
    std::filesystem::rename(TestRoot() + QVTDISK, TestRoot() + "/away");
    const std::string sentence = "$GPGGA," + std::string(68, '2') + "\r\n";
    // The result stays TRUE even for the lines dropped once the buffer is full.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(LogTickMessage(GPSSTRING, 0, 1, sentence.c_str()));
    EXPECT_FALSE(LogTickMessage(IMAGECAPTURE, 0, 1, "")); // the log cannot be opened
    std::filesystem::rename(TestRoot() + "/away", TestRoot() + QVTDISK);
    WriteBufferedLogMessages(TRUE);
    std::vector<std::string> got = lines(logText());
    // An 82nd line would need 8200 characters. The image line that failed is not here either: it
    // is lost, not kept for later.
    ASSERT_EQ(got.size(), 81u + 1u); // 81 lines of 100 fit below 8192 characters
    EXPECT_TRUE(std::regex_match(got.back(), clkLine));
}

TEST_F(EventLog, RollsIntoTheImageRangeFile) {
    const std::string old = "CLK 000000000001 Date/Time: 01/02/2024 10:00:00\n"
                            "IMG 000000000002 00005\n"
                            "GPS 000000000003 00005 $GPGGA,X\r\n"
                            "IMG 000000000004 00006\n"
                            "IMG 000000000005 00009\n"
                            "MAV 000000000006 00009 tail\n";
    TestWrite(kLog, old);
    InitLogFile();
    // The name takes the first and the last image number, 5 and 9; the gap between 6 and 9 does
    // not matter.
    EXPECT_EQ(rolledLogs(), std::vector<std::string>{"00005-00009.LOG"});
    EXPECT_EQ(TestRead(std::string(RAWFILES) + "/00005-00009.LOG"), old);
    EXPECT_TRUE(logExists());
    EXPECT_EQ(logText(), "");
}

TEST_F(EventLog, ALogWithoutImageLinesIsEmptiedNotRolled) {
    TestWrite(kLog, "CLK 000000000001 Date/Time: 01/02/2024 10:00:00\n"
                        "GPS 000000000003 00005 $GPGGA,X\r\n");
    // Without an image number there is no range to name a file after, so the old lines are
    // discarded.
    InitLogFile();
    EXPECT_TRUE(rolledLogs().empty());
    EXPECT_TRUE(logExists());
    EXPECT_EQ(logText(), "");
}

TEST_F(EventLog, AnEarlierLogOfTheSameRangeIsKept) {
    const std::string earlier = "IMG 000000000002 00005\nIMG 000000000004 00009\n";
    const std::string now = "IMG 000000000102 00005\nIMG 000000000104 00009\n";
    TestWrite(std::string(RAWFILES) + "/00005-00009.LOG", earlier);
    TestWrite(kLog, now);
    InitLogFile();
    // The new log is appended to the file of the same name, so neither run is lost when image
    // numbers repeat.
    EXPECT_EQ(TestRead(std::string(RAWFILES) + "/00005-00009.LOG"), earlier + now);
    EXPECT_EQ(logText(), "");
}

TEST_F(EventLog, ScanFindsTheFirstAndLastImageNumbers) {
    // Filler for the long line below. Its prefix has 23 characters and 232 of these follow, so the
    // false "IMG" sits at offset 255, just where a reader taking 255 characters at a time would
    // begin its next piece.
    const std::string longTail(300 - 4, 'x');
    const struct {
        std::string text;
        bool found;
        int first, last;
    } cases[] = {
        {"", false, 0, 0},
        {"CLK 000000000001 x\n", false, 0, 0},
        {"IMG 000000000002 00007\n", true, 7, 7},
        {"IMG 000000000002 00005\nIMG 000000000002 00006\nIMG 000000000002 00009\n", true, 5, 9},
        {"IMG\nIMG 000000000002 00003\n", true, 3, 3}, // a short line is no image line
        // A long line's tail that looks like an image line is not one.
        {"MAV 000000000001 00001 " + longTail.substr(0, 232) + "IMG 000000000002 00077\n"
         "IMG 000000000002 00004\n", true, 4, 4},
        {"IMG 000000000002 00008\nGPS 000000000002 00009 $GP\r\n", true, 8, 8},
    };
    for (const auto& c : cases) {
        TestWrite(kLog, c.text);
        int first = 0, last = 0;
        EXPECT_EQ(scan4Images(&first, &last), c.found ? TRUE : FALSE) << c.text;
        // The numbers are compared only after a find; nothing is asked of them otherwise.
        if (c.found) {
            EXPECT_EQ(first, c.first) << c.text;
            EXPECT_EQ(last, c.last) << c.text;
        }
    }
    // A missing log must give the same answer as one without image lines.
    unlink((TestRoot() + kLog).c_str());
    int first = 0, last = 0;
    EXPECT_FALSE(scan4Images(&first, &last));
}

TEST_F(EventLog, ANewLogStartsWithFiveClockMarks) {
    TheRoot.FileTotalCount = 3;
    InitLogFile();
    startLogging();
    std::vector<std::string> got = lines(logText());
    ASSERT_EQ(got.size(), 5u);
    for (const auto& l : got) {
        EXPECT_TRUE(std::regex_match(l, clkLine)) << l;
        // The clock stands still, so the marks repeat one moment, count and date alike.
        EXPECT_EQ(l, got[0]);
    }
    time_t now = ZelTime();
    struct tm tm;
    localtime_r(&now, &tm);
    std::string year = "/" + std::to_string(tm.tm_year + 1900) + " ";
    EXPECT_NE(got[0].find(year), std::string::npos) << got[0];
}

// Threads logging at once never tear a line nor lose one that fitted.
TEST_F(EventLog, ThreadsLoggingAtOnce) {
    LogClock = GetMSTime;
    const int perThread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                std::string text = "$GPGGA,thread" + std::to_string(t) + "," + std::to_string(i) + "\r\n";
                LogTickMessage(GPSSTRING, 0, t, text.c_str());
                // Sent at i = 0, 50 and so on to 250, six times a thread. Each one writes the
                // buffer out while the other threads may be adding to it.
                if (i % 50 == 0) LogTickMessage(IMAGECAPTURE, 0, t, "");
            }
        });
    for (auto& th : threads) th.join();
    WriteBufferedLogMessages(TRUE);
    // Clock marks are allowed because a half-full buffer or the final flush may add them; how many
    // there are depends on the timing, so they are not counted.
    const std::regex any("(GPS \\d{12} \\d{5} \\$GPGGA,thread\\d,\\d+\r)|(IMG \\d{12} \\d{5})|"
                         "(CLK \\d{12} Date/Time: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d)");
    int gps = 0, img = 0;
    for (const auto& l : lines(logText())) {
        EXPECT_TRUE(std::regex_match(l, any)) << l;
        gps += l.compare(0, 4, "GPS ") == 0;
        img += l.compare(0, 4, "IMG ") == 0;
    }
    // The 900 lines of some 40 characters are several times what the buffer holds, so the count is
    // right only if the flushes in between lose nothing.
    EXPECT_EQ(gps, 3 * perThread);
    EXPECT_EQ(img, 3 * (perThread / 50));
}

} // namespace
