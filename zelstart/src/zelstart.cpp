// zelstart: the boot launcher: RS-232 line, update check, abort window, then zelmain forever.
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#define MAX_BUF 256
#define ABORT_WINDOW_S 5
#define UPDATE_ARCHIVE "/home/mirovane/RORERE/ZELUPDATE.tar.gz"
#define UPDATER "/home/mirovane/updater"
#define LOGROLL "/home/mirovane/logroll"
#define ZELMAIN "/home/mirovane/zelmain"

char FATDISK[128];
BOOL preventAbort = FALSE;

// ---------------------------------------------------------------- GPIO lines

int gpioExport(unsigned int gpio) {
    char buf[MAX_BUF];
    int len = snprintf(buf, sizeof(buf), "%u", ZelGpioNumber(gpio));
    return ZelGpioWrite("/sys/class/gpio/export", buf, (size_t)len, nullptr);
}

int gpioUnexport(unsigned int gpio) {
    char buf[MAX_BUF];
    int len = snprintf(buf, sizeof(buf), "%u", ZelGpioNumber(gpio));
    return ZelGpioWrite("/sys/class/gpio/unexport", buf, (size_t)len, nullptr);
}

int gpioSetDir(unsigned int gpio, unsigned int dir) {
    std::string path = ZelGpioLinePath(gpio, "direction");
    return dir ? ZelGpioWrite(path.c_str(), "out", 4, nullptr) : ZelGpioWrite(path.c_str(), "in", 3, nullptr);
}

int gpioSetValue(unsigned int gpio, unsigned int val) {
    return ZelGpioWrite(ZelGpioLinePath(gpio, "value").c_str(), val ? "1" : "0", 2, nullptr);
}

int gpioGetValue(unsigned int gpio) {
    char text[4] = "";
    ssize_t got = 0;
    int fd = ZelGpioRead(ZelGpioLinePath(gpio, "value").c_str(), text, 3, &got);
    if (fd < 0) return fd;
    text[got > 0 ? got : 0] = '\0';
    return atoi(text);
}

// ---------------------------------------------------------------- console

// 1 when a byte can be read from the console without waiting; the byte stays to be read.
int kbhit() {
    struct termios saved, once;
    bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // One key counts, without waiting for a line end and without echo.
        once = saved;
        once.c_lflag &= (tcflag_t) ~(ICANON | ECHO);
        once.c_cc[VMIN] = 0;
        once.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &once);
    }
    int flags = fcntl(STDIN_FILENO, F_GETFL);
    fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    unsigned char c = 0;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    fcntl(STDIN_FILENO, F_SETFL, flags);
    if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (n != 1) return 0;
    ungetc(c, stdin);
    return 1;
}

// ---------------------------------------------------------------- data disk and update

BOOL fatIsMounted() {
    std::string cpus = ZelPath(CPUS_FILE);
    fflush(stdout);
    RunCommandLine("lscpu | grep 'CPU(s):' > %s", {cpus});
    int count = 0;
    if (FILE* f = fopen(cpus.c_str(), "r")) {
        char word[64];
        if (fscanf(f, "%63s %d", word, &count) != 2) count = 0;
        fclose(f);
    }
    snprintf(FATDISK, sizeof(FATDISK), "%s", count == 1 ? FATDISK0 : FATDISK3);

    FILE* mounts = fopen(ZelPath(MOUNTS_FILE).c_str(), "r");
    if (!mounts) return FALSE;
    char line[512];
    BOOL found = FALSE;
    while (!found && fgets(line, sizeof(line), mounts)) {
        char device[256];
        if (sscanf(line, "%255s", device) == 1 && strcmp(device, FATDISK) == 0) found = TRUE;
    }
    fclose(mounts);
    return found;
}

void checkForUpdates() {
    if (!fatIsMounted())
        RunCommandLine("mount -t ext4 -o rw,auto,user,exec %s %s", {FATDISK, ZelPath(QVTDISK)});
    struct stat st;
    if (stat(ZelPath(UPDATE_ARCHIVE).c_str(), &st) != 0) return;
    puts("Zel Update has started.");
    fflush(stdout);
    RunCommandLine("sudo " UPDATER);
    puts("Zel Update is finished.");
    fflush(stdout);
    RunCommandLine("sudo service apache2 restart");
    // Keys struck while the update ran do not count in the abort window.
    if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
    fflush(stdout);
}

// Says which camera stack the system has, as the camera chooses when its settings leave it
// free: raspistill where installed, else rpicam-still (libcamera-still on early Bookworm).
void tellCameraStack() {
    const char* still = ZelHaveProgram("raspistill")        ? "raspistill"
                        : ZelHaveProgram("rpicam-still")    ? "rpicam-still"
                        : ZelHaveProgram("libcamera-still") ? "libcamera-still"
                                                            : nullptr;
    if (!still) puts("Camera stack: no camera program found.");
    else printf("Camera stack: %s (%s)\n", strcmp(still, "raspistill") == 0 ? "legacy" : "libcamera", still);
    fflush(stdout);
}

// ---------------------------------------------------------------- main

int main(int, char**) {
    // On the monotonic clock: the system may set the clock at boot, and a clock set back must
    // not hold the camera in the abort window.
    const uint64_t start = ZelMonotonicMs();
    BOOL aborted = FALSE;
    gpioExport(ZEL_RS232_ON);
    gpioSetDir(ZEL_RS232_ON, 1);
    gpioSetValue(ZEL_RS232_ON, 0);
    const uint64_t end = start + ABORT_WINDOW_S * 1000ull;
    checkForUpdates();
    tellCameraStack();

    puts("Strike a # key to abort camera startup.");
    fflush(stdout);
    for (uint64_t now = start; now < end;) {
        if (kbhit()) {
            if (getchar() == '#') aborted = TRUE;
            else preventAbort = TRUE;
        }
        now = ZelMonotonicMs();
        putchar('.');
        sleep(1);
        fflush(stdout);
    }
    if (aborted && !preventAbort) {
        puts("\nzelmain aborted by user\n");
        return 0;
    }

    // Programs are named by their camera paths (the runner finds them); files go through ZelPath.
    std::string log = ZelPath(ERROR_LOG);
    for (;;) {
        fflush(stdout);
        RunCommandLine(LOGROLL);
        RunCommandLine("sudo touch %s", {log});
        RunCommandLine("sudo chmod a=rw %s", {log});
        RunCommandLine("sudo " ZELMAIN " 2>%s", {log});
    }
}
