// `zelsim setup DIR`: builds a sandbox in which the camera programs run with no hardware.
#include "simsetup.h"

#include "simcommon.h"
#include "simcontrol.h"
#include "simhardware.h"
#include "simtools.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Path of the running binary, which the program links in the sandbox point to. Empty when
// /proc/self/exe cannot be read.
std::string selfPath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "";
    // readlink adds no terminator; the byte held back from the buffer size leaves room for this
    // one.
    buf[n] = '\0';
    return buf;
}

// symlink fails when the name exists, so the old one goes first and setup can run again on the
// same folder. A failure is printed but does not stop SimSetup.
void link(const std::string& target, const std::string& at) {
    unlink(at.c_str());
    if (symlink(target.c_str(), at.c_str()) != 0) perror(at.c_str());
}

// A chip base: a few decimal digits.
bool isCount(const char* text) {
    // At most five digits, so the atoi in SimSetup cannot overflow. "512" passes; "", "-1" and
    // "123456" do not.
    size_t n = strlen(text);
    return n > 0 && n < 6 && strspn(text, "0123456789") == n;
}

int usage() {
    fprintf(stderr, "usage: zelsim setup DIR [--cpus N] [--no-disk] [--imu bno055|lsm9ds0|lsm9ds0-2|lsm9ds1|none] "
                    "[--no-rtc] [--gpio-base N] [--gpio-label LABEL] [--stack legacy|libcamera]\n");
    return 2;
}

} // namespace

int SimSetup(int argc, char** argv) {
    if (argc < 1) return usage();
    std::string dir = argv[0];
    std::string cpus = "4", imu = "none";
    std::string stack = "legacy";
    bool disk = true, rtc = true;
    SimGpioChip chip;
    bool chipGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option without its value, or a base that isCount refuses, falls through the chain to
        // usage().
        if (a == "--cpus" && i + 1 < argc) cpus = argv[++i];
        else if (a == "--gpio-base" && i + 1 < argc && isCount(argv[i + 1])) chip.base = atoi(argv[++i]), chipGiven = true;
        else if (a == "--gpio-label" && i + 1 < argc && *argv[i + 1]) chip.label = argv[++i], chipGiven = true;
        else if (a == "--imu" && i + 1 < argc) imu = argv[++i];
        else if (a == "--stack" && i + 1 < argc) stack = argv[++i];
        else if (a == "--no-disk") disk = false;
        else if (a == "--no-rtc") rtc = false;
        else return usage();
    }
    // Checked before anything is written, so a wrong stack name leaves the folder untouched.
    if (stack != "legacy" && stack != "libcamera") return usage();
    // A current system's kernel numbers the header's lines from its chip's base (a Pi 4's).
    if (stack == "libcamera" && !chipGiven) chip = SimGpioChip{512, "pinctrl-bcm2711"};
    // realpath resolves only what exists, so the folder is made first.
    char real[PATH_MAX];
    if (!SimMakeDirs(dir) || !realpath(dir.c_str(), real)) {
        perror(dir.c_str());
        return 1;
    }
    dir = real;

    const char* folders[] = {"/bin", "/sim", "/proc", "/dev", "/home/mirovane/RORERE",
                             "/home/mirovane/QVTRDISK", "/var/www/html/image",
                             "/var/spool/cron/crontabs"};
    for (const char* f : folders) SimMakeDirs(dir + f);

    // `--cpus 1` puts the data disk on partition 8, any other value on partition 3. With --no-disk
    // the table holds the root line alone.
    std::string device = cpus == "1" ? "/dev/mmcblk0p8" : "/dev/mmcblk0p3";
    std::string mounts = "/dev/root / ext4 rw,noatime 0 0\n";
    if (disk) mounts += device + " /home/mirovane/RORERE ext4 rw,relatime 0 0\n";
    SimWriteFile(dir + "/proc/mounts", mounts);
    // The simulated tools read these back by key: simLscpu takes cpus, simMount and simMkfs take
    // disk.
    SimWriteConfig(dir, {{"cpus", cpus}, {"disk", disk ? "1" : "0"}, {"rtc", rtc ? "1" : "0"},
                         {"imu", imu}, {"stack", stack}});
    SimWriteFile(dir + "/sim/calls.log", "");
    // An unknown unit name ends the setup here, before any program is linked.
    if (!SimWriteHardware(dir, rtc, imu) || !SimWriteGpioChip(dir, chip)) return 1;
    SimWriteControlFiles(dir, disk);

    std::string self = selfPath();
    // Each program is a link to this one binary; main picks the behaviour from the name it was
    // started under.
    for (const auto& t : SimRealTools) link(self, dir + "/bin/" + t);
    // Today's system has rpicam-still and neither raspistill nor the streamer's camera input.
    const bool libcamera = stack == "libcamera";
    for (const auto& t : SimPlayedTools)
        if (!(libcamera && t == "raspistill")) link(self, dir + "/bin/" + t);
    if (libcamera) link(self, dir + "/bin/rpicam-still");
    for (const auto& t : SimHomeTools)
        if (!(libcamera && t == "mjpg_streamer")) link(self, dir + "/home/mirovane/" + t);
    // zelmain is looked for beside this binary: /x/zelsim gives /x/zelmain. symlink does not check
    // its target, so zelmain need not exist yet.
    std::string binDir = self.substr(0, self.rfind('/'));
    link(binDir + "/zelmain", dir + "/home/mirovane/zelmain");
    return 0;
}
