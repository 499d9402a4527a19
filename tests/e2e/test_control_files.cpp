// The control files seen from outside: the camera in a sandbox, its calls, files and messages.
#include "controlfiles.h"
#include "sandbox.h"
#include "webpage.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

using namespace controlfiles;

namespace {


const std::vector<std::string> kSave = {
    "cp -r /home/mirovane/RORERE/settings.txt /home/mirovane/settings.txt",
    "cp -r /home/mirovane/RORERE/bandinfo.txt /home/mirovane/bandinfo.txt",
    "cp -r /home/mirovane/RORERE/indices.txt /home/mirovane/indices.txt",
    "cp -r /home/mirovane/qvtron /home/mirovane/qvtron.bk",
    "cp -r /home/mirovane/RORERE/bayer.cpf /home/mirovane/bayer.cpf",
    "cp -r /home/mirovane/RORERE/PALETTES /home/mirovane",
};
const std::vector<std::string> kRestoreAfterFormat = {
    "cp -r /home/mirovane/settings.txt /home/mirovane/RORERE/settings.txt",
    "cp -r /home/mirovane/bandinfo.txt /home/mirovane/RORERE/bandinfo.txt",
    "cp -r /home/mirovane/indices.txt /home/mirovane/RORERE/indices.txt",
    "cp -r /home/mirovane/bayer.cpf /home/mirovane/RORERE/bayer.cpf",
    "cp -r /home/mirovane/PALETTES /home/mirovane/RORERE",
    "mkdir /home/mirovane/RORERE/EXTRACTIONS",
};

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

int countCalls(const Sandbox& box, const std::string& line) {
    int n = 0;
    for (const auto& c : box.calls())
        n += c == line;
    return n;
}

// True when `want` appears in `calls` in this order (other lines may come between).
bool inOrder(const std::vector<std::string>& calls, const std::vector<std::string>& want,
             size_t from = 0) {
    size_t w = 0;
    for (size_t i = from; i < calls.size() && w < want.size(); ++i)
        if (calls[i] == want[w]) ++w;
    return w == want.size();
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One erase request carried out. The command loop looks at the control files before each
// message, so after two of these at least one whole watcher pass began after the call.
void pass(const Sandbox& box) {
    int before = count(box.stderrText(), "Fifo In message E");
    box.signal(SIGUSR2);
    ASSERT_TRUE(
        Sandbox::waitFor([&] { return count(box.stderrText(), "Fifo In message E") > before; }));
}

void fullPass(const Sandbox& box) {
    pass(box);
    pass(box);
}

int threadCount(pid_t pid) {
    int n = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

mode_t modeOf(const Sandbox& box, const std::string& cameraPath) {
    struct stat st = {};
    stat(box.path(cameraPath).c_str(), &st);
    return st.st_mode & 07777;
}

const int kStartReads = 3;

void startCamera(Sandbox& box) {
    // A settings file on the data disk, which the camera rewrites in full at start-up.
    box.writeFile(kSettings, "269     5\n500\n");
    box.start();
    ASSERT_TRUE(box.waitStderr("Zelmain Application Version"));
    // Start-up reads the settings three times: the first pass, the console thread's reload, and
    // the watcher's reload of the file the console thread saved.
    ASSERT_TRUE(Sandbox::waitFor(
        [&] { return count(box.stderrText(), "Read Settings File success") == kStartReads; }))
        << box.stderrText();
    fullPass(box);
}

void quitCamera(Sandbox& box) {
    box.signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(box.waitExit(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ControlFiles, HotReloadOfTheDataDiskFiles) {
    Sandbox box;
    ASSERT_NO_FATAL_FAILURE(startCamera(box));
    // Start-up loaded every file and did not install the unchanged schedule.
    EXPECT_EQ(countCalls(box, kCrontabInstall[0]), 0);
    EXPECT_EQ(count(box.stderrText(), "Read Settings File success"), kStartReads);
    EXPECT_EQ(count(box.stderrText(), "Reading new"), 0);
    const std::string settings = box.readFile(kSettings);
    ASSERT_GE(settings.size(), 300u);

    // A changed schedule becomes the crontab.
    const std::string schedule = "0 4 * * * /home/mirovane/logroll\n";
    writeNew(box, kCron, schedule);
    EXPECT_TRUE(Sandbox::waitFor(
        [&] { return box.readFile(kCrontab) == schedule && modeOf(box, kCrontab) == 0600; }));
    EXPECT_TRUE(inOrder(box.calls(), kCrontabInstall));
    EXPECT_EQ(count(box.stderrText(), "\rReading new cron file\n"), 1);

    // A settings file of 250 bytes holds the watcher up: neither it nor the schedule is read.
    const std::string schedule2 = "30 4 * * * /home/mirovane/logroll\n";
    writeNew(box, kSettings, settings.substr(0, 250));
    writeNew(box, kCron, schedule2);
    fullPass(box);
    EXPECT_EQ(count(box.stderrText(), "Read Settings File success"), kStartReads);
    EXPECT_EQ(countCalls(box, kCrontabInstall[0]), 1);
    EXPECT_EQ(box.readFile(kCrontab), schedule);

    // Complete again: the settings are read and the schedule is installed.
    writeNew(box, kSettings, settings);
    EXPECT_TRUE(box.waitStderr("Read Settings File success", 20000,
                               box.stderrText().rfind("Read Settings File success") + 1));
    EXPECT_TRUE(Sandbox::waitFor([&] { return box.readFile(kCrontab) == schedule2; }));

    // A deleted bandinfo.txt comes back from the home copy and is read.
    const std::string bandHome = box.readFile("/home/mirovane/bandinfo.txt");
    box.remove(kBand);
    EXPECT_TRUE(box.waitStderr("\rReading new Alignment file\n"));
    EXPECT_EQ(box.readFile(kBand), bandHome);
    EXPECT_EQ(
        countCalls(box, "cp -r /home/mirovane/bandinfo.txt /home/mirovane/RORERE/bandinfo.txt"), 1);
    EXPECT_EQ(countCalls(box, "mkdir /home/mirovane/RORERE/EXTRACTIONS"), 1);
    // The files that are there stay as they are, the schedule too.
    EXPECT_EQ(countCalls(box, "cp -r /home/mirovane/qvtron.bk /home/mirovane/qvtron"), 0);
    EXPECT_EQ(countCalls(box, "cp -r /home/mirovane/indices.txt /home/mirovane/RORERE/indices.txt"),
              0);
    EXPECT_EQ(box.readFile(kCron), schedule2);
    EXPECT_EQ(count(box.stderrText(), "Corrupt"), 0);

    // Quitting saves the six pairs, last of all.
    box.writeFile("/home/mirovane/RORERE/PALETTES/extra.pal", "65280\n");
    writeNew(box, kBand, "3,3,20.0,9.0,850-40,0,0,0,0,0\n");
    ASSERT_NO_FATAL_FAILURE(quitCamera(box));
    std::vector<std::string> calls = box.calls();
    ASSERT_GE(calls.size(), kSave.size());
    EXPECT_EQ(std::vector<std::string>(calls.end() - kSave.size(), calls.end()), kSave);
    EXPECT_EQ(box.readFile("/home/mirovane/bandinfo.txt"), "3,3,20.0,9.0,850-40,0,0,0,0,0\n");
    EXPECT_EQ(box.readFile("/home/mirovane/PALETTES/extra.pal"), "65280\n");
    EXPECT_EQ(box.readFile("/home/mirovane/qvtron.bk"), schedule2);
    EXPECT_EQ(box.readFile("/home/mirovane/settings.txt"), box.readFile(kSettings));
}

// What a share can leave in a control file: noise, nothing, or one line of 10 MB.
std::vector<std::pair<std::string, std::string>> badTexts() {
    std::string noise;
    uint32_t x = 2024;
    for (int i = 0; i < 1500; ++i) {
        x = x * 1103515245u + 12345u;
        noise += (char)(x >> 23);
    }
    return {{"noise", noise}, {"empty", ""}, {"10 MB line", std::string(10 << 20, '7') + "\n"}};
}

TEST(ControlFiles, BrokenFilesAreNamedAndNeverReplaceTheirHomeCopies) {
    ASSERT_TRUE(Page::available()) << "php-cli is needed (tools/install-deps.sh test)";
    const std::vector<std::string> homes = {
        "/home/mirovane/settings.txt", "/home/mirovane/bandinfo.txt", "/home/mirovane/bayer.cpf",
        "/home/mirovane/indices.txt", "/home/mirovane/PALETTES/ndvigreen.pal"};
    const char* const palette = "/home/mirovane/RORERE/PALETTES/ndvigreen.pal";
    for (const auto& bad : badTexts()) {
        SCOPED_TRACE(bad.first);
        Sandbox box;
        ASSERT_NO_FATAL_FAILURE(startCamera(box));
        Page page(box);
        const std::string settings = box.readFile(kSettings);
        std::vector<std::string> before;
        for (const auto& h : homes) before.push_back(box.readFile(h));

        for (const char* f : {kBand, kCpf, palette, kIndex}) writeNew(box, f, bad.second);
        for (const char* name : {"bandinfo.txt", "bayer.cpf", "PALETTES/ndvigreen.pal", "indices.txt"})
            EXPECT_TRUE(box.waitStderr(std::string("\rBroken control file ") + name + " ("))
                << name << box.stderrText();
        std::string status;
        EXPECT_TRUE(Sandbox::waitFor([&] {
            status = page.out({"status"});
            return status.find("Broken: PALETTES/ndvigreen.pal bandinfo.txt bayer.cpf indices.txt<BR>") !=
                   std::string::npos;
        })) << status;
        // The recipes' home copy took the broken one's place on the disk.
        EXPECT_EQ(box.readFile(kIndex), before[3]);
        writeNew(box, kSettings, bad.second);
        EXPECT_TRUE(box.waitStderr("\rBroken control file settings.txt (")) << box.stderrText();
        EXPECT_EQ(count(box.stderrText(), "\rBroken control file "), 5) << "each said once";

        ASSERT_NO_FATAL_FAILURE(quitCamera(box));
        for (size_t i = 0; i < homes.size(); ++i)
            EXPECT_EQ(box.readFile(homes[i]), before[i]) << homes[i];
        // The settings in use were saved over the broken file, and from there home.
        EXPECT_EQ(box.readFile(kSettings), settings);
        for (const char* f : {"bandinfo.txt", "bayer.cpf"})
            EXPECT_EQ(countCalls(box, std::string("cp -r /home/mirovane/RORERE/") + f + " /home/mirovane/" + f), 0);
    }
}

TEST(ControlFiles, FormatKeepsTheControlFiles) {
    Sandbox box;
    ASSERT_NO_FATAL_FAILURE(startCamera(box));
    std::string form = "NDVI-M,720-10,900-20,*,*,default\nNDVI,720-10,900-20,*,*,mine.pal\n";
    for (int i = 0; i < 6; ++i)
        form += "OFF,720-10,900-20,*,*,default\n";
    const std::string palette = "65280\n255\n16711680\n";
    writeNew(box, "/home/mirovane/RORERE/PALETTES/mine.pal", palette);
    writeNew(box, kIndex, form);
    ASSERT_TRUE(box.waitStderr("\rReading new Index Form\n"));
    fullPass(box);
    const int threads = threadCount(box.pid());
    const std::string bandinfo = box.readFile(kBand),
                      cpf = box.readFile("/home/mirovane/RORERE/bayer.cpf");
    const size_t callsBefore = box.calls().size();

    box.signal(SIGTRAP);
    // The restored files are new to the watcher, which reads them on its next pass.
    ASSERT_TRUE(Sandbox::waitFor(
        [&] { return count(box.stderrText(), "\rReading new Index Form\n") == 2; }));
    fullPass(box);

    EXPECT_TRUE(
        inOrder(box.calls(),
                concat({kSave,
                        {"service smbd stop", "mkfs -t ext4 /dev/mmcblk0p3",
                         "tune2fs -o journal_data_writeback /dev/mmcblk0p3",
                         "tune2fs -O ^has_journal /dev/mmcblk0p3", "e2fsck -f /dev/mmcblk0p3",
                         "e2label /dev/mmcblk0p3 ZEL_DISK",
                         "mount -t ext4 -o rw,auto,user,exec /dev/mmcblk0p3 /home/mirovane/RORERE",
                         "chmod a=rwx /home/mirovane/RORERE"},
                        // qvtron lives on the system disk and stays as it is
                        kRestoreAfterFormat,
                        {"service smbd start", "chmod -R a+w /home/mirovane/RORERE"}}),
                callsBefore));
    EXPECT_EQ(box.readFile(kIndex), form);
    EXPECT_EQ(box.readFile("/home/mirovane/RORERE/PALETTES/mine.pal"), palette);
    EXPECT_EQ(box.readFile(kBand), bandinfo);
    EXPECT_EQ(box.readFile("/home/mirovane/RORERE/bayer.cpf"), cpf);
    EXPECT_TRUE(box.exists("/home/mirovane/RORERE/EXTRACTIONS"));
    EXPECT_GE(box.readFile(kSettings).size(), 300u);
    // The disk threads came back once and the polling thread was left alone: as many as before.
    EXPECT_EQ(threadCount(box.pid()), threads);
    ASSERT_NO_FATAL_FAILURE(quitCamera(box));
}

} // namespace
