// Settings record: defaults, which copy wins, the lenient reader and the byte-exact writer.
#include "testroot.h"
#include "zelsettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The data disk's copy, which a first load prefers when both copies are equally complete.
const char* kData = "/home/mirovane/RORERE/settings.txt";
// The backup. A first load may read it, while later loads look only at the data disk's copy.
const char* kHome = "/home/mirovane/settings.txt";

// The file the defaults give, line for line.
const char* kDefaultFile = "256     179\n257     260001\n258     0\n259     115200\n260     0\n"
                           "261     0\n262     0\n263     0\n264     1\n265     -7\n266     0\n"
                           "267     0\n268     0\n269     0\n270     0\n271     10\n272     5\n"
                           "273     0\n274     1\n275     0\n276     0\n277     0\n278     0\n"
                           "279     0\n280     60\n281     0\n282     1\n283     0\n284     0\n"
                           "285     0\n286     0\n287     100\n288     0\n289     0\n290     1\n"
                           "291     0\n292     1\n293     0\n294     0\n295     0\n296     0\n"
                           "297     0\n298     0\n299     0\n300     0\n500\n";

// SetUp leaves no settings file and loads nothing, so each test puts its files in place and then
// calls firstLoad(). The record is a global that outlives the test, which is why it needs the
// reset.
class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestRoot();
        TestRemove(kData);
        TestRemove(kHome);
        // Makes the next GetSettings count as a first load again, the one that also considers the
        // backup.
        ResetSettingsForTest();
    }
    QVTSettings* s() { return QVTCamGetSettings(); }
    void firstLoad() { GetSettings(s()); }
};

// Defaults live in memory only: a load that finds no file must not create one, so both paths stay
// empty until something is saved.
TEST_F(SettingsTest, NoFileGivesDefaultsAndWritesNothing) {
    firstLoad();
    EXPECT_EQ(s()->m_version, 179);
    EXPECT_EQ(s()->m_serialNumber, 260001);
    EXPECT_EQ(s()->m_captureMode, 10);
    EXPECT_EQ(s()->m_utcOffset, -7);
    EXPECT_EQ(s()->m_ExpFixScalar, 100);
    EXPECT_EQ(s()->m_imuMode, COMPASS_IMU);
    // Loading also sets the function pointer through which the record is saved.
    EXPECT_EQ(s()->PutSettings, &PutSettings);
    EXPECT_FALSE(TestExists(kData));
    EXPECT_FALSE(TestExists(kHome));
}

TEST_F(SettingsTest, WrittenFileIsExactlyTheRecordText) {
    firstLoad();
    PutSettings(s());
    EXPECT_EQ(TestRead(kData), kDefaultFile);
    EXPECT_EQ(TestRead(kHome), kDefaultFile);
}

// The three values in the backup are all corrected on loading: 5 is below the lowest scalar and
// becomes 100, and the version and unit id come from the program. Both files therefore end up as
// the default text, which shows that they are written from the loaded record and not copied.
TEST_F(SettingsTest, BackupAloneRecreatesTheDataDiskCopy) {
    TestWrite(kHome, "287     5\n256     999\n262     42\n");
    firstLoad();
    // Stops here if the file is absent, as the comparisons below read it.
    ASSERT_TRUE(TestExists(kData));
    EXPECT_EQ(TestRead(kData), TestRead(kHome));
    EXPECT_EQ(TestRead(kData), kDefaultFile);
}

TEST_F(SettingsTest, DataDiskCopyWinsOverBackup) {
    TestWrite(kData, "269     700\n");
    TestWrite(kHome, "269     300\n");
    firstLoad();
    EXPECT_EQ(s()->m_captureDelay, 700);
    // The first load also rewrites the backup, so the losing value 300 is gone from it.
    EXPECT_EQ(TestRead(kHome), TestRead(kData));
}

// One file text and the one field to look at after loading it. The field is reached through a
// function, so members of different widths can share the table as int.
struct LoadCase {
    const char* name;
    std::string text;
    int expectedField; // value of the field read back
    int (*field)(const QVTSettings&);
};

// These small readers widen their member to int for LoadCase. A new case for another field needs
// one more of them.
int expScalar(const QVTSettings& s) {
    return s.m_ExpFixScalar;
}
int version(const QVTSettings& s) {
    return s.m_version;
}
int unitId(const QVTSettings& s) {
    return s.m_unitID;
}
int kexBands(const QVTSettings& s) {
    return s.m_kexBands;
}
int powerHz(const QVTSettings& s) {
    return s.m_powerHz;
}
int delay(const QVTSettings& s) {
    return s.m_captureDelay;
}
int lossLess(const QVTSettings& s) {
    return s.m_lossLess;
}
int utc(const QVTSettings& s) {
    return s.m_utcOffset;
}
int logEvents(const QVTSettings& s) {
    return s.m_logEvents;
}
int alignPlanes(const QVTSettings& s) {
    return s.m_alignPlanes;
}
int saveRaw(const QVTSettings& s) {
    return s.m_saveRaw;
}

// Test names show the case's name, not its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the clean start from SettingsTest and the case from the parameter, so every case runs as a
// test of its own with fresh files.
class SettingsLoad : public SettingsTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoad, FieldAfterLoad) {
    const LoadCase& c = GetParam();
    TestWrite(kData, c.text);
    firstLoad();
    EXPECT_EQ(c.field(*s()), c.expectedField) << c.name;
}

// Out-of-range values fall back to the default and are not cut to the field's width: 65686 minus
// 65536 would be 150, a valid scalar, yet 100 is expected. The size variant is the exception,
// where 258 keeps its low 8 bits and gives 2. Tests are named by index because gtest does not
// accept spaces in parameter names.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoad,
    ::testing::Values(
        LoadCase{"scalar below 20 becomes 100", "287     5\n", 100, expScalar},
        LoadCase{"scalar 150 kept", "287     150\n", 150, expScalar},
        LoadCase{"version recomputed", "256     999\n", 179, version},
        LoadCase{"unit id from the program", "262     42\n", 0, unitId},
        LoadCase{"one camera unit", "264     4\n", 1, kexBands},
        LoadCase{"mains frequency never loaded", "280     50\n", 60, powerHz},
        LoadCase{"CR LF line ends", "267     3\r\n269     250\r\n500\r\n", 250, delay},
        LoadCase{"blank lines between records", "267     3\n\n\n\n269     250\n", 250, delay},
        LoadCase{"tabs and a short record", "269\t125\n", 125, delay},
        LoadCase{"negative value", "265     -3\n", -3, utc},
        LoadCase{"low 8 bits of the size variant", "290     258\n", 2, lossLess},
        LoadCase{"records after 500 ignored", "269     100\n500\n269     999\n", 100, delay},
        LoadCase{"non-numeric value gives 0", "281     abc\n", 0, logEvents},
        LoadCase{"beyond 32 bits: the default", "265     99999999999\n", -7, utc},
        LoadCase{"beyond 32 bits below: the default", "265     -99999999999\n", -7, utc},
        LoadCase{"16-bit field beyond 16 bits: the default", "284     65535\n", 0, alignPlanes},
        LoadCase{"16-bit field at its top kept", "269     32767\n", 32767, delay},
        LoadCase{"16-bit field at its bottom kept", "284     -32768\n", -32768, alignPlanes},
        LoadCase{"byte field above 255: the default", "274     256\n", 1, saveRaw},
        LoadCase{"byte field below 0: the default", "281     -1\n", 0, logEvents},
        LoadCase{"scalar beyond 16 bits: its default", "287     65686\n", 100, expScalar},
        LoadCase{"non-numeric tag skipped", "abcd    77\n269     40\n", 40, delay}),
    [](const ::testing::TestParamInfo<LoadCase>& i) { return "case" + std::to_string(i.index); });

// The message must give the tag, the value found and the value used instead, so a user can find
// the bad line.
TEST_F(SettingsTest, AnOutOfRangeValueIsNamedInTheLog) {
    TestWrite(kData, "284     65535\n500\n");
    ::testing::internal::CaptureStderr();
    firstLoad();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Setting 284: 65535 is out of range, 0 used instead"), std::string::npos) << err;
}

TEST_F(SettingsTest, OversizedFileIsIgnored) {
    std::string text = "269     700\n";
    // One byte over the limit of 4096. The padding is spaces after the last line end, so the
    // record itself stays valid and only the size decides.
    text.resize(4097, ' ');
    TestWrite(kData, text);
    firstLoad();
    EXPECT_EQ(s()->m_captureDelay, 0);
    // An ignored file counts as no file, so no backup is made from it.
    EXPECT_FALSE(TestExists(kHome));

    // Without the reset the second load would be a later load, and the values in memory would
    // carry over.
    ResetSettingsForTest();
    // Cuts off one space, which brings the text exactly to the limit, and now it is read.
    text.resize(4096);
    TestWrite(kData, text);
    firstLoad();
    EXPECT_EQ(s()->m_captureDelay, 700);
}

// Gives many fields values other than their defaults, saves, forgets everything and loads again. A
// field that is written but not read back, or the reverse, then differs from its value before.
TEST_F(SettingsTest, RoundTripRestoresEveryStoredField) {
    firstLoad();
    QVTSettings* t = s();
    t->m_metaData = 2;
    t->m_consoleBaud = 57600;
    t->m_gpsOffset = 25;
    t->m_saviLValue = -5;
    t->m_fileIndex = 1234;
    t->m_captureMode = CAP_START_STOP;
    t->m_PaletteUpperLimit = 200;
    t->m_PaletteLowerLimit = -20;
    t->m_logEvents = 2;
    t->m_imuMode = NDOF;
    t->m_alignPlanes = 3;
    t->m_fixedExposure = 25000;
    t->m_pixbusCurrent = 200;
    t->m_cameraStack = CAMERA_STACK_LIBCAMERA;
    t->m_keepDng = TRUE;
    t->m_serialNumber = 99999;
    // Taken from the record in memory before saving; the value for tag 256 + i is at index i.
    std::vector<int> before;
    for (int tag = 256; tag <= 300; ++tag)
        before.push_back(GetValueFromToken((U16)tag));
    PutSettings(t);

    // Needed so that the values compared below come from the file and not from what is still in
    // memory.
    ResetSettingsForTest();
    firstLoad();
    for (int tag = 256; tag <= 300; ++tag)
        EXPECT_EQ(GetValueFromToken((U16)tag), before[tag - 256]) << "tag " << tag;
    // Checked on the member itself, because the lookup by tag returns 0 for this setting and the
    // loop above would not notice a change.
    EXPECT_EQ(s()->m_powerHz, 60);
}

TEST_F(SettingsTest, LaterLoadsReadOnlyTheDataDiskCopy) {
    firstLoad();
    // Written after the first load, so this value of 300 must have no effect.
    TestWrite(kHome, "269     300\n");
    GetSettings(s());
    EXPECT_EQ(s()->m_captureDelay, 0);
    TestWrite(kData, "269     400\n");
    GetSettings(s());
    EXPECT_EQ(s()->m_captureDelay, 400);
    EXPECT_EQ(s()->m_captureMode, 10) << "fields missing from the file keep their values";
}

// The default file with one record changed.
std::string fileWith(const std::string& record) {
    std::string text = kDefaultFile;
    // Searches for the tag with its following space, "271 " for instance. Values are followed by a
    // line end, so they cannot match. The tag has to exist in the default text: otherwise find
    // gives npos and replace throws.
    size_t at = text.find(record.substr(0, 4));
    return text.replace(at, text.find('\n', at) - at, record);
}

// A copy cut off by a power cut: the end record and the lines before it are missing.
std::string cutOff(const std::string& text) { return text.substr(0, text.size() / 2); }

// A copy counts as complete when it has its end record. The half-length copies still contain their
// 271 line, so in the first case a loader that took the cut copy, or mixed the two, would give 3
// and not 1.
TEST_F(SettingsTest, FirstLoadTakesACompleteCopyAndSaysWhich) {
    const struct {
        std::string data, home;
        S16 captureMode;
        const char* from;
    } cases[] = {
        {cutOff(fileWith("271     3")), fileWith("271     1"), 1, kHome},
        {fileWith("271     2"), fileWith("271     1"), 2, kData},
        {fileWith("271     2"), cutOff(fileWith("271     1")), 2, kData},
        {"", fileWith("271     1"), 1, kHome},
        // Neither complete: the lenient reader takes what there is, the data disk's first.
        {cutOff(fileWith("259     9600")), cutOff(fileWith("259     4800")), 10, kData},
        {"", cutOff(fileWith("259     4800")), 10, kHome},
    };
    for (const auto& c : cases) {
        // Called again by hand, since gtest runs it only once per test: it removes the files of
        // the previous case and makes the next load a first one.
        SetUp();
        // An empty text stands for a file that does not exist, not for an empty file.
        if (!c.data.empty()) TestWrite(kData, c.data);
        if (!c.home.empty()) TestWrite(kHome, c.home);
        testing::internal::CaptureStderr();
        firstLoad();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s()->m_captureMode, c.captureMode) << c.from;
        EXPECT_NE(err.find(std::string("\rSettings read from ") + c.from + "\n"), std::string::npos)
            << err;
        // Both copies are whole again.
        EXPECT_EQ(TestRead(kData), TestRead(kHome));
        // The end record on its own line shows that a cut copy was replaced by a full one.
        EXPECT_NE(TestRead(kData).find("\n500\n"), std::string::npos);
    }
}

TEST_F(SettingsTest, ASaveThatFailsKeepsTheOldCopiesWhole) {
    TestWrite(kData, fileWith("271     2"));
    firstLoad();
    // The record in memory now differs from the files, so a 1 or a 2 on disk tells whether a save
    // reached that copy.
    s()->m_captureMode = 1;
    const struct {
        const char* fault;
        std::string data, home;
    } cases[] = {
        // The card fills half way through the data disk's copy: neither copy changes.
        {"fail_write=/home/mirovane/RORERE/* ENOSPC 200", fileWith("271     2"), fileWith("271     2")},
        // The data disk's copy cannot be flushed: not taken as saved.
        {"fail_fsync=/home/mirovane/RORERE/*", fileWith("271     2"), fileWith("271     2")},
        // The home copy fails: the data disk's new copy stands, the old backup stays whole.
        {"fail_write=/home/mirovane/.settings.txt.part EIO 100", fileWith("271     1"),
         fileWith("271     2")},
    };
    for (const auto& c : cases) {
        // Both copies are put back for each case, because the last one does replace the data
        // disk's copy.
        TestWrite(kData, fileWith("271     2"));
        TestWrite(kHome, fileWith("271     2"));
        // Switches on the fault for the save below. It is removed before the files are checked,
        // and it must not reach the save after the loop.
        TestWrite("/sim/config", std::string(c.fault) + "\n");
        testing::internal::CaptureStderr();
        PutSettings(s());
        std::string err = testing::internal::GetCapturedStderr();
        TestRemove("/sim/config");
        EXPECT_EQ(TestRead(kData), c.data) << c.fault;
        EXPECT_EQ(TestRead(kHome), c.home) << c.fault;
        EXPECT_NE(err.find("\rSettings not saved to "), std::string::npos) << c.fault;
        // A save writes a part file next to its target first. It must be gone after a failure too.
        EXPECT_FALSE(TestExists("/home/mirovane/RORERE/.settings.txt.part"));
        EXPECT_FALSE(TestExists("/home/mirovane/.settings.txt.part"));
    }
    // Without a fault both copies are the new record.
    PutSettings(s());
    EXPECT_EQ(TestRead(kData), fileWith("271     1"));
    EXPECT_EQ(TestRead(kHome), fileWith("271     1"));
}

TEST_F(SettingsTest, ValueLookupAndSerialRecord) {
    firstLoad();
    const char rec[] = "281  2";
    // The record comes without a line end, and the length passed leaves out the closing NUL of the
    // literal.
    UnpackSerialSettings(s(), rec, (int)sizeof(rec) - 1);
    EXPECT_EQ(GetValueFromToken(TAG_SETTINGS_LOGEVENTS), 2);
    // The lookup gives 0 here although the record holds 60.
    EXPECT_EQ(GetValueFromToken(TAG_SETTINGS_POWER_HZ), 0);
    EXPECT_EQ(GetValueFromToken(300), 0);
    EXPECT_EQ(GetValueFromToken(TAG_SETTINGS_KEX_SET), 1);
    EXPECT_EQ(GetValueFromToken(TAG_SETTINGS_UTCOFFSET), -7);
    EXPECT_FLOAT_EQ(GetGammaVal(0), 0.8f);
    EXPECT_FLOAT_EQ(GetGammaVal(2), 0.6f);
}

// The end record "500" directly followed by the line end is not reported, so the result is 269.
// With spaces after it, 500 is returned as the last tag, but reading stops there as well.
TEST_F(SettingsTest, UnpackReturnsLastTagRead) {
    firstLoad();
    std::string text = "267     3\n269     5\n500\n";
    EXPECT_EQ(UnpackSettings(s(), text.c_str(), (int)text.size()), 269);
    text = "267     3\n500     \n269     7\n";
    EXPECT_EQ(UnpackSettings(s(), text.c_str(), (int)text.size()), 500);
    // Still the 5 of the first call, as the 7 stands after the end record.
    EXPECT_EQ(s()->m_captureDelay, 5);
}

} // namespace
