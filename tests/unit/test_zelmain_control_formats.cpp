// Tests of the control-file formats: recipes and palettes, band description, colour factors.
#include "control_sandbox.h"

#include <cstring>

using namespace controltest;

namespace {

const char* const kIndex = "/home/mirovane/RORERE/indices.txt";
const char* const kBand = "/home/mirovane/RORERE/bandinfo.txt";
const char* const kCpf = "/home/mirovane/RORERE/bayer.cpf";
// A std::string, unlike the paths above, so that tests can append a palette name with +.
const std::string kPalettes = "/home/mirovane/RORERE/PALETTES/";

// The text comes back n times with nothing added between, so the caller supplies the line ending.
std::string lines(const std::string& line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += line;
    return s;
}

// A full recipe of 30 bytes, used to fill slots a test does not care about. Its line feed counts
// towards the size sums in the tests.
const std::string kOff = "OFF,720-10,900-20,*,*,default\n";

// Seventeen colours 1000..17000 and the two limit lines.
std::string paletteText(const std::string& upper, const std::string& lower) {
    // The first limit line ends up in entry 17 of a loaded palette and the second in entry 18,
    // behind the colours in entries 0 to 16.
    std::string s;
    for (int i = 1; i <= 17; ++i)
        s += std::to_string(i * 1000) + "\n";
    return s + upper + "\n" + lower + "\n";
}

// Fixture for recipe loads. Results follow the loader's convention: FALSE is success and TRUE is
// failure.
class IndexForm : public ControlTest {
  protected:
    // The file is written before statOf runs, so the loader gets the size of the text just stored.
    BOOL load(const std::string& text) {
        write(kIndex, text);
        return initIndexForm(statOf(kIndex));
    }
    // Puts the recipe under test in slot 0 and seven OFF lines behind it, giving the eight lines a
    // successful load needs. firstLine must bring its own line feed, or it would merge with the
    // first OFF line.
    BOOL loadRecipe(const std::string& firstLine) { return load(firstLine + lines(kOff, 7)); }
};

TEST_F(IndexForm, EightCompleteLinesAreAWholeForm) {
    // Seven lines take 210 bytes, and the eighth is stretched with 1808 x's inside its first
    // field: 210 + 3 + 1808 + 27 = 2048. This reaches the largest accepted size while still
    // holding exactly eight lines, so the 2049-byte case fails on size alone.
    std::string exact = lines(kOff, 7) + "OFF" +
                        std::string(2048 - 7 * kOff.size() - kOff.size(), 'x') + kOff.substr(3);
    ASSERT_EQ(exact.size(), 2048u);
    struct Case {
        const char* what;
        std::string text;
        BOOL result;
    } cases[] = {
        {"8 lines", lines(kOff, 8), FALSE},
        {"9 lines (the ninth is ignored)", lines(kOff, 9), FALSE},
        {"8 lines ending in CR LF", lines("OFF,720-10,900-20,*,*,default\r\n", 8), FALSE},
        {"exactly 2048 bytes", exact, FALSE},
        {"7 lines", lines(kOff, 7), TRUE},
        {"8 lines without the final line feed", lines(kOff, 8).substr(0, 8 * kOff.size() - 1),
         TRUE},
        {"empty", "", TRUE},
        {"2049 bytes", exact + "\n", TRUE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(load(c.text), c.result) << c.what;

    remove(kIndex);
    EXPECT_EQ(initIndexForm(statOf(kIndex)), TRUE) << "missing file";
}

TEST_F(IndexForm, FieldsGoToTheirSlots) {
    // Three special lines, four OFF lines and SAVI make eight, which puts SAVI in slot 7. The
    // second line has an overlong third field, and the fields after it must still land in their
    // own slots.
    std::string text = "NDVI,720-10,900-20,*,*,default\n"
                       "IPVI-M,550-40,ABCDEFGHIJKLMNOPQRSTUVWXYZ,b3,b4,defaultXYZ\n"
                       "RGB,*,*,*,*,default\r\n" +
                       lines(kOff, 4) + "SAVI,650-40,850-40,*,*,default\n";
    ASSERT_EQ(load(text), FALSE);
    EXPECT_STREQ(IndexArray[0].indexID, "NDVI");
    EXPECT_STREQ(IndexArray[1].indexID, "IPVI-M");
    EXPECT_STREQ(IndexArray[1].bandOne, "550-40");
    EXPECT_STREQ(IndexArray[1].bandTwo, "ABCDEFGHIJKLMNOPQRS") << "at most 19 characters";
    EXPECT_STREQ(IndexArray[1].bandThree, "b3");
    EXPECT_STREQ(IndexArray[1].bandFour, "b4");
    EXPECT_EQ(IndexArray[1].palData, nullptr) << "defaultXYZ selects the built-in palette";
    EXPECT_STREQ(IndexArray[2].indexID, "RGB");
    EXPECT_EQ(IndexArray[2].palData, nullptr);
    EXPECT_STREQ(IndexArray[7].indexID, "SAVI");
    EXPECT_STREQ(IndexArray[7].bandTwo, "850-40");
}

TEST_F(IndexForm, ShortFormKeepsTheSlotsItRead) {
    // The load fails for want of eight lines, yet the two recipes already read stay in place:
    // there is no rollback.
    ASSERT_EQ(load("SAVI-M,a,b,c,d,default\nIPVI,a,b,c,d,default\n"), TRUE);
    EXPECT_STREQ(IndexArray[0].indexID, "SAVI-M");
    EXPECT_STREQ(IndexArray[1].indexID, "IPVI");
    EXPECT_STREQ(IndexArray[2].indexID, "OFF") << "slots not read keep their content";
}

TEST_F(IndexForm, PaletteFileGivesColoursAndLimits) {
    write(kPalettes + "p17", paletteText("-0.5", "1.5"));
    ASSERT_EQ(loadRecipe("NDVI,720-10,900-20,*,*,p17\n"), FALSE);
    ChrPal* p = IndexArray[0].palData;
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(p->intPalette[i], (i + 1) * 1000) << "entry " << i;
    EXPECT_EQ(p->intPalette[17], 64);
    EXPECT_EQ(p->intPalette[18], 255);
}

TEST_F(IndexForm, LimitLinesBecomeTheScale) {
    // The expected entries fit (value + 1) * 128, cut to a whole number and held within 1 to 255.
    // For example -0.2 gives 102.4, so 102; 0.999 gives 255.87, so 255; -1.0 gives 0, raised to 1.
    // Text that is no number counts as 0 and gives 128, while nan gives the lowest entry.
    struct Case {
        const char* line;
        S32 entry;
    } cases[] = {{"-0.5", 64}, {"1.5", 255},   {"0", 128}, {"0.5", 192}, {"-1.0", 1},
                 {"-3", 1},    {"0.999", 255}, {"nan", 1}, {"abc", 128}, {"-0.2\r", 102}};
    for (const Case& c : cases) {
        write(kPalettes + "lim", paletteText(c.line, "0"));
        ASSERT_EQ(loadRecipe("NDVI,a,b,c,d,lim\n"), FALSE);
        ASSERT_NE(IndexArray[0].palData, nullptr);
        EXPECT_EQ(IndexArray[0].palData->intPalette[17], c.entry) << c.line;
        EXPECT_EQ(IndexArray[0].palData->intPalette[18], 128);
    }
}

TEST_F(IndexForm, ShortPaletteFile) {
    // A new palette takes the colours the file leaves out from the built-in one; limits stay -1.
    write(kPalettes + "short", "111\n222\n333\n");
    ASSERT_EQ(loadRecipe("NDVI,a,b,c,d,short\n"), FALSE);
    ChrPal* p = IndexArray[0].palData;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->intPalette[0], 111);
    EXPECT_EQ(p->intPalette[2], 333);
    for (int i = 3; i < 17; ++i)
        EXPECT_EQ(p->intPalette[i], DefaultPalette.intPalette[i]) << i;
    EXPECT_EQ(p->intPalette[17], -1);
    EXPECT_EQ(p->intPalette[18], -1);

    // The slot's palette is reused: colours the next short file leaves out are the old ones.
    write(kPalettes + "full", paletteText("0.5", "-0.5"));
    // Fills every entry of the same palette, so that leftovers can be told from built-in colours
    // afterwards.
    ASSERT_EQ(loadRecipe("NDVI,a,b,c,d,full\n"), FALSE);
    ASSERT_EQ(IndexArray[0].palData, p);
    ASSERT_EQ(loadRecipe("NDVI,a,b,c,d,short\n"), FALSE);
    EXPECT_EQ(IndexArray[0].palData, p);
    EXPECT_EQ(p->intPalette[1], 222);
    // 4000 is the full file's fourth colour, still there because the short file stops after three.
    // The limits behave differently: they go back to -1 on each load instead of keeping the old
    // scale.
    EXPECT_EQ(p->intPalette[3], 4000);
    EXPECT_EQ(p->intPalette[17], -1);
}

TEST_F(IndexForm, UnusablePaletteFallsBackToTheBuiltIn) {
    write(kPalettes + "good", paletteText("0.5", "-0.5"));
    // A well-formed palette, so that only its place outside the palette folder can be the reason
    // for refusing it.
    write("/home/mirovane/RORERE/outside.pal", paletteText("0.5", "-0.5"));
    // Writing a file below it makes "folder" a directory, a name that exists but cannot be read as
    // a palette.
    box()->writeFile(kPalettes + "folder/x", "1\n");
    const char* names[] = {"missing.pal", "../outside.pal", "folder", "..", "default"};
    for (const char* name : names) {
        // Each time a palette is loaded first, so the fallback has one to release.
        ASSERT_EQ(loadRecipe("NDVI,a,b,c,d,good\n"), FALSE);
        ASSERT_NE(IndexArray[0].palData, nullptr);
        ASSERT_EQ(loadRecipe(std::string("NDVI,a,b,c,d,") + name + "\n"), FALSE);
        EXPECT_EQ(IndexArray[0].palData, nullptr) << name;
    }
}

TEST_F(IndexForm, PaletteNameEndsAtTheLineEnd) {
    write(kPalettes + "crlf", paletteText("0.5", "-0.5"));
    // The palette name is the last field, directly before the CR. If the CR stayed in the name,
    // the file would not be found and palData would be null in each slot.
    ASSERT_EQ(load(lines("NDVI,a,b,c,d,crlf\r\n", 8)), FALSE);
    for (const QVTIndexInfo& r : IndexArray)
        EXPECT_NE(r.palData, nullptr);
}

class BandInfo : public ControlTest {
  protected:
    BOOL load(const std::string& text) {
        write(kBand, text);
        struct stat st = statOf(kBand);
        return initAlignmentTable(&st);
    }
};

TEST_F(BandInfo, LinesOfNineOrTenFields) {
    struct Case {
        const char* what;
        std::string text;
        QVTBandData band;
    } cases[] = {
        {"ten fields",
         "12,-7,25.5,9.0,850-40,80,1200,345,1,2\n",
         {12, -7, 25.5f, 9.0f, "850-40", 80, 1200, 345, 1, 2}},
        {"nine fields",
         "3,4,10.0,8.5,720-10,50,0,0,6\n",
         {3, 4, 10.0f, 8.5f, "720-10", 50, 0, 0, 6, 0}},
        {"no final line feed",
         "1,2,3.25,4.5,800-10,6,7,8,9,10",
         {1, 2, 3.25f, 4.5f, "800-10", 6, 7, 8, 9, 10}},
        {"CR LF", "1,2,3,4,800-10,6,7,8,9,10\r\n", {1, 2, 3.0f, 4.0f, "800-10", 6, 7, 8, 9, 10}},
        {"fractions that are no numbers",
         "0,0,nan,inf,800-10,0,0,0,0,0\n",
         {0, 0, 0.0f, 0.0f, "800-10", 0, 0, 0, 0, 0}},
        {"only band 0 is read",
         "5,5,5,5,B0,5,5,5,5,5\n6,6,6,6,B1,6,6,6,6,6\n",
         {5, 5, 5.0f, 5.0f, "B0", 5, 5, 5, 5, 5}},
    };
    for (const Case& c : cases) {
        // Marker values that the load must treat differently. The nine-field line has to turn
        // spare2 from 99 into 0, while band 1 must keep its -1 even when the file has a second
        // line.
        CameraBandData[0].spare2 = 99;
        CameraBandData[1].xOffset = -1;
        ASSERT_EQ(load(c.text), FALSE) << c.what;
        const QVTBandData& b = CameraBandData[0];
        EXPECT_EQ(b.xOffset, c.band.xOffset) << c.what;
        EXPECT_EQ(b.yOffset, c.band.yOffset) << c.what;
        // Exact comparison works for these floats because the fractions used, such as 25.5 and
        // 3.25, have exact binary forms.
        EXPECT_EQ(b.rotateBy, c.band.rotateBy) << c.what;
        EXPECT_EQ(b.scaleBy, c.band.scaleBy) << c.what;
        EXPECT_STREQ(b.bandInfo, c.band.bandInfo) << c.what;
        EXPECT_EQ(b.expPercent, c.band.expPercent) << c.what;
        EXPECT_EQ(b.ILSCalExp, c.band.ILSCalExp) << c.what;
        EXPECT_EQ(b.ILSCalValue, c.band.ILSCalValue) << c.what;
        EXPECT_EQ(b.spare1, c.band.spare1) << c.what;
        EXPECT_EQ(b.spare2, c.band.spare2) << c.what;
        EXPECT_EQ(CameraBandData[1].xOffset, -1) << c.what;
    }
}

TEST_F(BandInfo, UnreadableFileLeavesTheTable) {
    StderrCapture err;
    const QVTBandData before = CameraBandData[0];
    EXPECT_EQ(load(""), TRUE);
    // Ten fields with a last one of 2100 zeros, so the line is refused although its value would be
    // plain 0.
    EXPECT_EQ(load("1,2,3,4,x,6,7,8,9," + std::string(2100, '0') + "\n"), TRUE);
    EXPECT_EQ(err.count("\rbad align data in /home/mirovane/RORERE/bandinfo.txt\n"), 2);
    remove(kBand);
    // With the file removed there is nothing to stat, so a zeroed structure is passed. The failure
    // then shows up as the open error, not as bad data.
    struct stat none = {};
    EXPECT_EQ(initAlignmentTable(&none), TRUE);
    EXPECT_EQ(err.count("\rCould not open /home/mirovane/RORERE/bandinfo.txt\n"), 1);
    // Compares the whole structure byte by byte, so a field written before one of the three
    // failures was noticed would show.
    EXPECT_EQ(memcmp(&before, &CameraBandData[0], sizeof(before)), 0);
}

TEST_F(BandInfo, SuccessSaysSoAtLevelFour) {
    // Must be set before the load, since the success text depends on the level.
    DebugLevel = 4;
    StderrCapture err;
    ASSERT_EQ(load("12,-7,25.5,9.0,850-40,80,1200,345,1,2\n"), FALSE);
    EXPECT_NE(err.text().find("\r12 -7 25.5 9.0 850-40\n\rAlignments Read\n"), std::string::npos)
        << err.text();
}

class CpfFile : public ControlTest {};

TEST_F(CpfFile, ShortLongAndCrLfFiles) {
    int initial[NUM_CPF];
    memcpy(initial, TheCPF, sizeof(initial));
    // Makes sure the table still holds its starting values, and that entry 2 differs from the 7
    // written next.
    ASSERT_EQ(initial[2], 220);

    write(kCpf, "5\n-6\n7\n");
    loadCPFValues();
    EXPECT_EQ(TheCPF[0], 5);
    EXPECT_EQ(TheCPF[1], -6);
    EXPECT_EQ(TheCPF[2], 7);
    for (int i = 3; i < NUM_CPF; ++i)
        EXPECT_EQ(TheCPF[i], initial[i]) << "missing lines keep entry " << i;

    // Values 10 to 300 with CR LF endings; entry i must become (i + 1) * 10, so entry 25 is 260.
    std::string longFile;
    for (int i = 1; i <= 30; ++i)
        longFile += std::to_string(i * 10) + "\r\n";
    write(kCpf, longFile);
    loadCPFValues();
    for (int i = 0; i < NUM_CPF; ++i)
        EXPECT_EQ(TheCPF[i], (i + 1) * 10) << "entry " << i;

    remove(kCpf);
    // Nothing resets the table between loads, so the 260 expected here is left from the long file.
    loadCPFValues();
    EXPECT_EQ(TheCPF[25], 260) << "a missing file changes nothing";
}

TEST(NoLineFeeds, EndsAtTheFirstControlCharacter) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"abc\r\n", "abc"}, {"a\tb", "a"},       {"\x01x", ""},
                 {"", ""},           {"plain", "plain"},  {"h\xc3\xa9llo", "h\xc3\xa9llo"},
                 {"x\x1f", "x"},     {"sp ace", "sp ace"}};
    for (const Case& c : cases) {
        // noLineFeeds shortens the text in place, so each literal is first copied to a writable
        // buffer. The cut comes at codes below the space: 0x1f ends the text and 0x20 stays. The
        // two bytes of é must also survive, although they are negative where char is signed.
        char buf[32];
        strcpy(buf, c.in);
        noLineFeeds(buf);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

} // namespace
