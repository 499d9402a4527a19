// Tests of the control-file watcher, the home copies and the crontab install, one pass at a time.
#include "controlfiles.h"
#include "control_sandbox.h"

#include "qvtimagelist.h"

#include <cstring>

using namespace controltest;

using namespace controlfiles;

namespace {


// The commands a full restore starts, in order. Tests pick entries by position: index 1 is the
// band table and the last is the extraction folder, which is asked for even when nothing is
// missing. Keep both places when adding a line.
const std::vector<std::string> kRestore = {
    "cp -r /home/mirovane/settings.txt /home/mirovane/RORERE/settings.txt",
    "cp -r /home/mirovane/bandinfo.txt /home/mirovane/RORERE/bandinfo.txt",
    "cp -r /home/mirovane/indices.txt /home/mirovane/RORERE/indices.txt",
    "cp -r /home/mirovane/qvtron.bk /home/mirovane/qvtron",
    "cp -r /home/mirovane/bayer.cpf /home/mirovane/RORERE/bayer.cpf",
    "cp -r /home/mirovane/PALETTES /home/mirovane/RORERE",
    "mkdir /home/mirovane/RORERE/EXTRACTIONS",
};

// The settings file as the program writes it, with capture delay `delay`.
std::string settingsText(S16 delay) {
    // Packs the live settings with only the delay replaced for the moment, so the text also
    // carries whatever other settings are in use when it is called.
    QVTSettings* s = QVTCamGetSettings();
    S16 keep = s->m_captureDelay;
    s->m_captureDelay = delay;
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    packSettings(f);
    // The buffer and length of a memory stream are valid only after a flush or close, so this must
    // come before the text is taken. The buffer then belongs to the caller and is freed below.
    fclose(f);
    std::string text(buf, len);
    free(buf);
    // Puts the real delay back. Otherwise a test could see the expected value without the file
    // ever having been read.
    s->m_captureDelay = keep;
    return text;
}

// What a share can leave in a control file: noise, nothing, or one line of 10 MB.
const std::vector<std::pair<std::string, std::string>>& badTexts() {
    // Built once and shared, so the 10 MB text is not made again for each test. Some tests take
    // the noise by index 0, so it has to stay first.
    static const std::vector<std::pair<std::string, std::string>> texts = [] {
        std::string noise;
        // A fixed start value gives the same noise in every run. The 1500 bytes are well above the
        // 300 a settings file needs, so the noise is judged by its content.
        uint32_t x = 12345;
        for (int i = 0; i < 1500; ++i) {
            x = x * 1103515245u + 12345u;
            // Takes bits 23 to 30, because the low bits of such a generator repeat after a short
            // cycle.
            noise += (char)(x >> 23);
        }
        return std::vector<std::pair<std::string, std::string>>{
            {"noise", noise}, {"empty", ""}, {"10 MB line", std::string(10 << 20, '7') + "\n"}};
    }();
    return texts;
}

// The palette named by the second NDVI recipe of the sandbox's index form.
const char* const kPalette = "/home/mirovane/RORERE/PALETTES/ndvigreen.pal";

mode_t modeOf(const std::string& cameraPath) {
    // Drops the file type bits and keeps only the permissions and the special bits.
    return statOf(cameraPath).st_mode & 07777;
}

// Each test writes control files, runs checkFileUpdates() for one pass at a time and looks at the
// tables, the messages and the commands started. A pass remembers the files it has seen, so a
// second pass without a change should do nothing.
class Watcher : public ControlTest {
  protected:
    // A first pass over the sandbox's files with a settings file of capture delay 7.
    void firstPass() {
        write(kSettings, settingsText(7));
        // Set to 0 so that the 7 can only come from the file.
        QVTCamGetSettings()->m_captureDelay = 0;
        checkFileUpdates();
        ASSERT_EQ(QVTCamGetSettings()->m_captureDelay, 7);
        // Empties the command log, so calls() later shows just what the test's own passes started.
        box()->writeFile("/sim/calls.log", "");
    }
};

TEST_F(Watcher, FirstPassLoadsEveryFileAndInstallsNoCrontab) {
    write(kSettings, settingsText(7));
    // Overwrites a factor, so the 112 expected below proves that bayer.cpf was read.
    TheCPF[3] = 0;
    StderrCapture err;
    checkFileUpdates();
    EXPECT_EQ(QVTCamGetSettings()->m_captureDelay, 7);
    EXPECT_STREQ(IndexArray[0].indexID, "NDVI");
    EXPECT_EQ(IndexArray[0].palData, nullptr);
    ASSERT_NE(IndexArray[1].palData, nullptr) << "the second NDVI has a palette file";
    EXPECT_EQ(IndexArray[1].palData->intPalette[17], 243);
    EXPECT_EQ(IndexArray[1].palData->intPalette[18], 102);
    EXPECT_STREQ(IndexArray[2].indexID, "RGB");
    EXPECT_STREQ(IndexArray[3].indexID, "OFF");
    EXPECT_EQ(CameraBandData[0].rotateBy, 25.0f);
    EXPECT_EQ(CameraBandData[0].scaleBy, 9.0f);
    EXPECT_EQ(TheCPF[3], 112);
    EXPECT_TRUE(calls().empty()) << "nothing missing, and qvtron is not installed at start-up";
    EXPECT_EQ(err.count("Read Settings File success"), 1);
    // "Reading new" is kept for files that change later; the first pass loads without it.
    EXPECT_EQ(err.count("Reading new"), 0);
    EXPECT_FALSE(exists(kCrontab));

    checkFileUpdates();
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(err.count("Read Settings File success"), 1) << "unchanged files are not read again";
}

TEST_F(Watcher, IncompleteIndexFormIsReplacedByTheHomeCopy) {
    // One recipe and six OFF lines make seven, one fewer than the eight a complete form has.
    std::string seven = "SAVI,a,b,c,d,default\n";
    for (int i = 0; i < 6; ++i)
        seven += "OFF,a,b,c,d,default\n";
    write(kIndex, seven);
    StderrCapture err;
    checkFileUpdates();
    // Here the copy is started without -r, unlike the commands of a restore.
    EXPECT_EQ(calls(), std::vector<std::string>{
                           "cp /home/mirovane/indices.txt /home/mirovane/RORERE/indices.txt"});
    EXPECT_EQ(read(kIndex), read("/home/mirovane/indices.txt"));
    EXPECT_STREQ(IndexArray[0].indexID, "NDVI");
    EXPECT_NE(IndexArray[1].palData, nullptr);
    EXPECT_STREQ(IndexArray[2].indexID, "RGB");
    EXPECT_EQ(err.count("Corrupt"), 0);

    checkFileUpdates();
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(err.count("Reading new Index Form"), 0) << "the copied file is the one remembered";

    // Both copies incomplete: said once, and the slots read are in use.
    write("/home/mirovane/indices.txt", seven);
    write(kIndex, seven);
    checkFileUpdates();
    EXPECT_EQ(err.count("\rReading new Index Form\n"), 1);
    EXPECT_EQ(err.count("\rCorrupt indices.txt files!\n"), 1);
    EXPECT_STREQ(IndexArray[0].indexID, "SAVI");
    // A further pass over the same two files must not repeat the message.
    checkFileUpdates();
    EXPECT_EQ(err.count("\rCorrupt indices.txt files!\n"), 1);
}

TEST_F(Watcher, ShortSettingsFileEndsThePass) {
    firstPass();
    // A settings file under 300 bytes is taken as still being written. The pass ends there, and
    // the files that come after it wait, which is why the new factors and schedule below stay
    // unread for two passes.
    std::string full = settingsText(9);
    ASSERT_GT(full.size(), 300u);
    write(kSettings, full.substr(0, 299));
    write(kCpf, "1\n2\n");
    write(kCron, "0 4 * * * /home/mirovane/logroll\n");
    StderrCapture err;
    checkFileUpdates();
    checkFileUpdates();
    EXPECT_EQ(QVTCamGetSettings()->m_captureDelay, 7) << "not reloaded at 299 bytes";
    EXPECT_EQ(TheCPF[0], 0) << "bayer.cpf is not looked at";
    EXPECT_TRUE(calls().empty()) << "qvtron is not looked at";
    // Nothing is said either, since a short file is expected to grow.
    EXPECT_EQ(err.text(), "");

    // One byte more is enough. The text is still cut before its end record, but the delay's line
    // lies ahead of the cut and is read. The waiting factors and schedule are picked up in the
    // same pass.
    write(kSettings, full.substr(0, 300));
    checkFileUpdates();
    EXPECT_EQ(QVTCamGetSettings()->m_captureDelay, 9) << "reloaded at 300 bytes";
    EXPECT_EQ(TheCPF[0], 1);
    EXPECT_EQ(TheCPF[1], 2);
    EXPECT_EQ(calls(), kCrontabInstall);
    EXPECT_NE(read("/home/mirovane/settings.txt").find("269     9\n"), std::string::npos)
        << "the home copy is written";
    EXPECT_EQ(err.count("Read Settings File success"), 1);
}

TEST_F(Watcher, MissingBandinfoIsRestoredAndLoadedInOnePass) {
    firstPass();
    // Differs from the table loaded in the first pass, so the checks can tell a restored table
    // from the one still in memory.
    write("/home/mirovane/bandinfo.txt", "1,2,30.0,8.0,850-40,0,0,0,0,0\n");
    remove(kBand);
    StderrCapture err;
    checkFileUpdates();
    EXPECT_EQ(read(kBand), read("/home/mirovane/bandinfo.txt"));
    EXPECT_STREQ(CameraBandData[0].bandInfo, "850-40");
    EXPECT_EQ(CameraBandData[0].rotateBy, 30.0f);
    EXPECT_EQ(err.text(), "\rReading new Alignment file\n");
    // The extraction folder is asked for whenever a restore runs, so two commands are expected,
    // not one.
    EXPECT_EQ(calls(), (std::vector<std::string>{kRestore[1], kRestore.back()}));
    checkFileUpdates();
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_EQ(err.text(), "\rReading new Alignment file\n");
}

TEST_F(Watcher, UnreadableBandinfoIsTriedOnceMoreThenWaitsForAChange) {
    // Empty before the first pass, so there is no earlier table from a file. The first pass fails
    // silently except for the data message, the second tries again and declares the file corrupt,
    // and only a change of the file starts another try.
    write(kBand, "");
    StderrCapture err;
    checkFileUpdates();
    checkFileUpdates();
    EXPECT_EQ(err.count("\rbad align data in /home/mirovane/RORERE/bandinfo.txt\n"), 2);
    EXPECT_EQ(err.count("\rReading new Alignment file\n"), 1);
    EXPECT_EQ(err.count("\rCorrupt bandinfo.txt found.\n"), 1);
    EXPECT_STREQ(CameraBandData[0].bandInfo, "800-10");

    write(kBand, "0,0,10.0,9.0,720-10,0,0,0,0,0\n");
    checkFileUpdates();
    // The counts run over the whole test: one announcement for the retry and one for the new file.
    EXPECT_EQ(err.count("\rReading new Alignment file\n"), 2);
    EXPECT_EQ(err.count("\rCorrupt bandinfo.txt found.\n"), 1);
    EXPECT_STREQ(CameraBandData[0].bandInfo, "720-10");
}

TEST_F(Watcher, ChangedQvtronIsInstalledAsTheCrontab) {
    firstPass();
    const std::string schedule = "0 4 * * * /home/mirovane/logroll\n";
    write(kCron, schedule);
    StderrCapture err;
    checkFileUpdates();
    // The install takes three commands, as the count after the next pass confirms. They run just
    // once for a changed schedule.
    EXPECT_EQ(calls(), kCrontabInstall);
    EXPECT_EQ(read(kCrontab), schedule);
    // The installed table is private to its owner, while the source file stays writable for
    // everyone.
    EXPECT_EQ(modeOf(kCrontab), 0600u);
    EXPECT_EQ(modeOf(kCron), 0666u);
    EXPECT_EQ(err.count("\rReading new cron file\n"), 1);
    checkFileUpdates();
    EXPECT_EQ(calls().size(), 3u);
}

TEST_F(Watcher, ChangedFilesAreReadAgain) {
    firstPass();
    write(kCpf, "-1\n");
    std::string form = "IPVI,a,b,c,d,ndvigreen.pal\n";
    // Seven OFF lines after the recipe make the full eight, so the form is accepted.
    for (int i = 0; i < 7; ++i)
        form += "OFF,a,b,c,d,default\n";
    write(kIndex, form);
    write(kBand, "0,0,5.0,9.0,650-40,0,0,0,0,0\n");
    StderrCapture err;
    checkFileUpdates();
    EXPECT_EQ(TheCPF[0], -1);
    EXPECT_STREQ(IndexArray[0].indexID, "IPVI");
    EXPECT_NE(IndexArray[0].palData, nullptr);
    // This slot had a palette after the first pass. Switching it to OFF must drop that palette.
    EXPECT_EQ(IndexArray[1].palData, nullptr);
    EXPECT_STREQ(CameraBandData[0].bandInfo, "650-40");
    // Compares the whole text, so the order counts: band table, index form, then factors.
    EXPECT_EQ(err.text(),
              "\rReading new Alignment file\n\rReading new Index Form\n\rReading new cpf File\n");
    EXPECT_TRUE(calls().empty());
}

TEST_F(Watcher, BrokenFilesAreNamedOnceAndTheLastGoodOnesStay) {
    firstPass();
    // Keeps the good texts, so the files can be put back after the loop.
    const std::string form = read(kIndex), band = read(kBand), cpf = read(kCpf), pal = read(kPalette);
    ASSERT_NE(IndexArray[1].palData, nullptr);
    // A copy of the palette itself, not the pointer, because reading the recipes again may replace
    // what the pointer refers to.
    const ChrPal palette = *IndexArray[1].palData;
    for (const auto& bad : badTexts()) {
        SCOPED_TRACE(bad.first);
        StderrCapture err;
        write(kBand, bad.second);
        write(kCpf, bad.second);
        write(kPalette, bad.second);
        // Palette files are read along with the recipes, so a broken palette is noticed only when
        // the form is read again.
        write(kIndex, form); // the recipes read again, with their palette files
        checkFileUpdates();
        // The second pass checks that each complaint is made once per broken file and not on every
        // pass.
        checkFileUpdates();
        EXPECT_EQ(CameraBandData[0].rotateBy, 25.0f);
        EXPECT_STREQ(CameraBandData[0].bandInfo, "800-10");
        EXPECT_EQ(TheCPF[3], 112);
        ASSERT_NE(IndexArray[1].palData, nullptr) << "the palette's home copy";
        // The home copy of the palette equals the original, so falling back to it must give the
        // same table byte for byte.
        EXPECT_EQ(memcmp(IndexArray[1].palData, &palette, sizeof(palette)), 0);
        for (const char* name : {"bandinfo.txt", "bayer.cpf", "PALETTES/ndvigreen.pal"})
            EXPECT_EQ(err.count(std::string("\rBroken control file ") + name + " ("), 1) << err.text();
        EXPECT_EQ(err.count("the last good table stays in use\n"), 1);
        EXPECT_EQ(err.count("the last good factors stay in use\n"), 1);
        EXPECT_EQ(err.count("its home copy is in use\n"), 1);
        // The names of all files now broken, separated by spaces, with capitals sorted first. The
        // list becomes empty once good files have been read.
        EXPECT_EQ(BrokenControlFiles(), "PALETTES/ndvigreen.pal bandinfo.txt bayer.cpf");
    }
    // Good files again: read, and no longer named.
    write(kBand, "0,0,5.0,9.0,650-40,0,0,0,0,0\n");
    write(kCpf, "-1\n");
    write(kPalette, pal);
    write(kIndex, form);
    checkFileUpdates();
    EXPECT_STREQ(CameraBandData[0].bandInfo, "650-40");
    EXPECT_EQ(TheCPF[0], -1);
    EXPECT_EQ(BrokenControlFiles(), "");
}

TEST_F(Watcher, BrokenAtTheFirstLoadTheHomeCopyOrTheBuiltInValuesServe) {
    // Nothing has been loaded yet, so there is no last good table and the home copy is the next
    // choice. The line numbers in the messages count from 1.
    write(kBand, "0,0,x,9.0,800-10,0,0,0,0,0\n");
    write(kCpf, "1\n2\nthree\n");
    write("/home/mirovane/bandinfo.txt", "1,2,30.0,8.0,850-40,0,0,0,0,0\n");
    write("/home/mirovane/bayer.cpf", "5\n");
    StderrCapture err;
    checkFileUpdates();
    EXPECT_STREQ(CameraBandData[0].bandInfo, "850-40");
    EXPECT_EQ(TheCPF[0], 5);
    // The broken file had 2 on its second line. Seeing 0 shows that its first two good lines were
    // not kept.
    EXPECT_EQ(TheCPF[1], 0) << "the rest as built in";
    EXPECT_EQ(err.count("\rBroken control file bandinfo.txt (line 1 has a factor that is not a "
                        "number): its home copy is in use\n"),
              1);
    EXPECT_EQ(err.count("\rBroken control file bayer.cpf (line 3 is not a whole number): its home "
                        "copy is in use\n"),
              1);

    // Forgets what was loaded; otherwise the 850-40 table would serve as the last good one.
    ResetControlFilesForTest();
    // With the home copies empty too, only the built-in values remain.
    write("/home/mirovane/bandinfo.txt", "");
    write("/home/mirovane/bayer.cpf", "");
    write(kBand, "0,0,x,9.0,800-10,0,0,0,0,0\n"); // new times, so read again
    write(kCpf, "1\n2\nthree\n");
    checkFileUpdates();
    EXPECT_STREQ(CameraBandData[0].bandInfo, "800-10");
    EXPECT_EQ(TheCPF[2], 220);
    EXPECT_EQ(err.count("the built-in table is in use\n"), 1);
    EXPECT_EQ(err.count("the built-in factors are in use\n"), 1);
}

TEST_F(Watcher, BrokenSettingsAndRecipesSayWhy) {
    firstPass();
    StderrCapture err;
    std::string noise = badTexts()[0].second;
    write(kSettings, noise);
    checkFileUpdates();
    // Settings and recipes differ here: broken settings leave the values in memory alone and the
    // file as it is, while a broken index form is overwritten by its home copy.
    EXPECT_EQ(QVTCamGetSettings()->m_captureDelay, 7) << "the settings in use stay";
    EXPECT_EQ(err.count("\rBroken control file settings.txt (line "), 1) << err.text();
    EXPECT_EQ(err.count(" is not text): the settings in use stay\n"), 1);
    write(kIndex, noise);
    checkFileUpdates();
    EXPECT_EQ(err.count("\rBroken control file indices.txt (line "), 1) << err.text();
    EXPECT_EQ(read(kIndex), read("/home/mirovane/indices.txt")) << "the home copy takes its place";
    EXPECT_STREQ(IndexArray[2].indexID, "RGB");
    checkFileUpdates();
    // Counts both files over three passes, so a repeated message would make this 3 or more.
    EXPECT_EQ(err.count("\rBroken control file "), 2) << "each said once";
}

// Tests of the two directions between the data disk and the home folder: saveControlFiles() copies
// home, and restoreControlFiles() brings back what is missing. The command log shows the copies
// that were started and in what order.
class HomeCopies : public ControlTest {
  protected:
    // Takes the sandbox's program away for a while, so it cannot be started.
    struct MissingProgram {
        std::string at, away;
        // Renames the program for the lifetime of the object. The destructor renames it back, so
        // the inner blocks in the tests limit how long it is away.
        explicit MissingProgram(const std::string& name)
            : at(box()->path("/bin/" + name)), away(box()->path("/bin/away-" + name)) {
            rename(at.c_str(), away.c_str());
        }
        ~MissingProgram() { rename(away.c_str(), at.c_str()); }
    };
};

TEST_F(HomeCopies, SaveCopiesTheSixPairsHome) {
    // Saving first stores the next file number in the settings record, checked below as 42.
    TheRoot.nextFileNameIndex = 42;
    write(kSettings, settingsText(3));
    write(kBand, "7,7,7.0,7.0,BANDX,7,7,7,7,7\n");
    write("/home/mirovane/RORERE/PALETTES/extra.pal", "1\n");
    write(kCron, "5 5 * * * /bin/true\n");
    saveControlFiles();
    EXPECT_EQ(QVTCamGetSettings()->m_fileIndex, 42);
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "cp -r /home/mirovane/RORERE/settings.txt /home/mirovane/settings.txt",
                           "cp -r /home/mirovane/RORERE/bandinfo.txt /home/mirovane/bandinfo.txt",
                           "cp -r /home/mirovane/RORERE/indices.txt /home/mirovane/indices.txt",
                           "cp -r /home/mirovane/qvtron /home/mirovane/qvtron.bk",
                           "cp -r /home/mirovane/RORERE/bayer.cpf /home/mirovane/bayer.cpf",
                           "cp -r /home/mirovane/RORERE/PALETTES /home/mirovane",
                       }));
    EXPECT_EQ(read("/home/mirovane/settings.txt"), read(kSettings));
    EXPECT_EQ(read("/home/mirovane/bandinfo.txt"), read(kBand));
    EXPECT_EQ(read("/home/mirovane/qvtron.bk"), read(kCron));
    EXPECT_EQ(read("/home/mirovane/PALETTES/extra.pal"), "1\n");
    // The copy's target is the parent folder. Naming the PALETTES folder itself as target would
    // put a second one inside it.
    EXPECT_FALSE(exists("/home/mirovane/PALETTES/PALETTES")) << "the folder is merged, not nested";

    StderrCapture err;
    {
        // Without cp all six copies fail, and the palette folder counts as one.
        MissingProgram noCp("cp");
        saveControlFiles();
    }
    EXPECT_EQ(err.count("\rFailed to save "), 6);
    EXPECT_EQ(err.count("\rFailed to save /home/mirovane/RORERE/PALETTES\n"), 1);

    // Each copy is flushed to the card before it counts as saved: a copy that cannot be flushed
    // is reported (the seam makes the home folder's flushes fail).
    write("/sim/config", "fail_fsync=/home/mirovane/*\n");
    saveControlFiles();
    // Removes the fault before the messages are checked.
    remove("/sim/config");
    EXPECT_EQ(err.count("flushing " + ZelPath("/home/mirovane/settings.txt") + "\n"), 1);
    EXPECT_EQ(err.count("flushing " + ZelPath("/home/mirovane/PALETTES") + "\n"), 1);
}

TEST_F(HomeCopies, BrokenFilesNeverReplaceTheirHomeCopies) {
    const char* const homes[] = {"/home/mirovane/settings.txt", "/home/mirovane/bandinfo.txt",
                                 "/home/mirovane/indices.txt", "/home/mirovane/bayer.cpf",
                                 "/home/mirovane/PALETTES/ndvigreen.pal"};
    // Gives the settings a good home copy, so all five homes have content that must survive.
    write("/home/mirovane/settings.txt", settingsText(2));
    std::vector<std::string> before;
    for (const char* h : homes) before.push_back(read(h));
    for (const auto& bad : badTexts()) {
        SCOPED_TRACE(bad.first);
        // Each bad text starts with no memory of the one before, so the messages can be counted
        // afresh.
        ResetControlFilesForTest();
        box()->writeFile("/sim/calls.log", "");
        for (const char* f : {kSettings, kBand, kIndex, kCpf, kPalette}) write(f, bad.second);
        // A valid palette next to the broken one. The folder then cannot be copied as a whole, and
        // its good files are copied one by one, as the second command below shows.
        write("/home/mirovane/RORERE/PALETTES/extra.pal", "65280\n255\n");
        StderrCapture err;
        saveControlFiles();
        for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(read(homes[i]), before[i]) << homes[i];
        EXPECT_EQ(read("/home/mirovane/PALETTES/extra.pal"), "65280\n255\n") << "a good one is saved";
        // The schedule is copied in any case, as it was not among the files broken here.
        EXPECT_EQ(calls(), (std::vector<std::string>{
                               "cp -r /home/mirovane/qvtron /home/mirovane/qvtron.bk",
                               "cp -r /home/mirovane/RORERE/PALETTES/extra.pal "
                               "/home/mirovane/PALETTES/extra.pal"}));
        for (const char* name : {"settings.txt", "bandinfo.txt", "indices.txt", "bayer.cpf",
                                 "PALETTES/ndvigreen.pal"})
            EXPECT_EQ(err.count(std::string("\rBroken control file ") + name + " ("), 1) << name;
        EXPECT_EQ(err.count("its home copy is kept\n"), 5);
    }

    // A copy that fails is said (its exit status is looked at, not only its start).
    ResetControlFilesForTest();
    write(kSettings, settingsText(2));
    // The source is gone, so cp does start but ends with an error.
    remove(kCpf);
    StderrCapture err;
    saveControlFiles();
    EXPECT_EQ(err.count("\rFailed to save /home/mirovane/RORERE/bayer.cpf\n"), 1) << err.text();
    EXPECT_EQ(read("/home/mirovane/bayer.cpf"), before[3]);
}

TEST_F(HomeCopies, NothingGoesToTheDataDiskFolderWhileTheDiskIsNotMounted) {
    // Removed so that a restore would have work to do if the disk were there.
    for (const char* f : {kIndex, kBand, kCpf, "/home/mirovane/RORERE/PALETTES"}) remove(f);
    const std::string mounts = read("/proc/mounts");
    // Lists only the root file system. The data disk's folder can still exist then, but writing to
    // it would land on the card instead.
    box()->writeFile("/proc/mounts", "/dev/root / ext4 rw,noatime 0 0\n");
    restoreControlFiles();
    saveControlFiles();
    // Put back before the checks, so a failed one cannot leave the sandbox without its mounts.
    box()->writeFile("/proc/mounts", mounts);
    // Both paths of this copy are in the home folder, so it does not depend on the disk.
    EXPECT_EQ(calls(), (std::vector<std::string>{"cp -r /home/mirovane/qvtron /home/mirovane/qvtron.bk"}));
    for (const char* f : {kIndex, kBand, kCpf, "/home/mirovane/RORERE/PALETTES",
                          "/home/mirovane/RORERE/EXTRACTIONS"})
        EXPECT_FALSE(exists(f)) << f;
    EXPECT_TRUE(exists("/home/mirovane/bandinfo.txt")) << "the home copies stay";
}

TEST_F(HomeCopies, RestoreLeavesFilesThatAreThere) {
    // Files on the disk may be newer than their home copies: only the missing one comes back.
    write(kSettings, settingsText(4));
    // Far too short to be accepted by a watcher pass, yet it stays: a restore asks only whether a
    // file exists, not whether it is good.
    write(kIndex, "NDVI,a,b,c,d,default\n");
    write(kCpf, "1\n");
    write(kCron, "2 2 * * * /bin/true\n");
    write("/home/mirovane/RORERE/PALETTES/ndvigreen.pal", "3\n");
    remove(kBand);
    restoreControlFiles();
    // One missing file gives one copy, followed by the folder command.
    EXPECT_EQ(calls(), (std::vector<std::string>{kRestore[1], kRestore.back()}));
    EXPECT_EQ(read(kBand), read("/home/mirovane/bandinfo.txt"));
    EXPECT_EQ(read(kSettings), settingsText(4));
    EXPECT_EQ(read(kIndex), "NDVI,a,b,c,d,default\n");
    EXPECT_EQ(read(kCpf), "1\n");
    EXPECT_EQ(read(kCron), "2 2 * * * /bin/true\n");
    EXPECT_EQ(read("/home/mirovane/RORERE/PALETTES/ndvigreen.pal"), "3\n");
}

TEST_F(HomeCopies, RestorePutsTheHomeCopiesBack) {
    for (const char* f : {kIndex, kBand, kCpf, "/home/mirovane/RORERE/PALETTES"})
        remove(f);
    remove(kCron);
    write("/home/mirovane/qvtron.bk", "1 1 * * * /bin/true\n");
    restoreControlFiles();
    // The complete list, settings included, though this test removes no settings file: the sandbox
    // starts without one.
    EXPECT_EQ(calls(), kRestore);
    EXPECT_EQ(read(kIndex), read("/home/mirovane/indices.txt"));
    EXPECT_EQ(read(kBand), read("/home/mirovane/bandinfo.txt"));
    EXPECT_EQ(read(kCpf), read("/home/mirovane/bayer.cpf"));
    EXPECT_EQ(read(kCron), "1 1 * * * /bin/true\n");
    EXPECT_EQ(read("/home/mirovane/RORERE/PALETTES/ndvigreen.pal"),
              read("/home/mirovane/PALETTES/ndvigreen.pal"));
    EXPECT_TRUE(exists("/home/mirovane/RORERE/EXTRACTIONS"));

    // With nothing missing only the extraction folder is asked for.
    write(kSettings, settingsText(4));
    // Clears the commands of the first restore, which would otherwise be counted with the second.
    box()->writeFile("/sim/calls.log", "");
    restoreControlFiles();
    EXPECT_EQ(calls(), std::vector<std::string>{kRestore.back()});

    StderrCapture err;
    {
        // The folder command is the only one left to start, so taking mkdir away gives exactly one
        // failure message.
        MissingProgram noMkdir("mkdir");
        restoreControlFiles();
    }
    EXPECT_EQ(err.count("\rControl File restore failed\n"), 1);
}

} // namespace
