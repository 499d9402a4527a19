// The host layer's sysfs GPIO access, with the kernel's behaviour played in a sandbox.
#include "zelio.h"
#include "zelplatform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string gpioFolder = "/sys/class/gpio";

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// The line number written to export/unexport, or -1 when the text is not one.
int parseLine(const void* data, size_t length) {
    std::string text((const char*)data, strnlen((const char*)data, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return atoi(text.c_str());
}

std::string linePath(int gpio) { return ZelPath(gpioFolder + "/gpio" + std::to_string(gpio)); }

// The labels of the header's pin controller: Pi 1 to 3 and Zero, Pi 4, Pi 5's RP1.
const char* const headerLabels[] = {"pinctrl-bcm2835", "pinctrl-bcm2711", "pinctrl-rp1"};

// A small sysfs attribute's text without its line end; FALSE when it cannot be read.
bool readAttribute(const std::string& path, std::string* text) {
    Fd f;
    if ((f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) return false;
    char buf[128];
    ssize_t got = read(f.fd, buf, sizeof(buf));
    if (got < 0) return false;
    text->assign(buf, (size_t)got);
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    return true;
}

// A decimal attribute (a chip's base or line count); -1 when unreadable or not a number.
int readNumber(const std::string& path) {
    std::string text;
    if (!readAttribute(path, &text) || text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return atoi(text.c_str());
}

// The N of a folder entry named gpiochipN; -1 for any other name.
int chipNumber(const char* entry) {
    const char prefix[] = "gpiochip";
    if (strncmp(entry, prefix, sizeof(prefix) - 1) != 0) return -1;
    std::string digits = entry + sizeof(prefix) - 1;
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return atoi(digits.c_str());
}

// The gpiochipN entries of a folder, by N.
std::vector<int> chipNumbers(const std::string& folder) {
    std::vector<int> numbers;
    DIR* d = opendir(folder.c_str());
    if (!d) return numbers;
    while (struct dirent* e = readdir(d))
        if (chipNumber(e->d_name) >= 0) numbers.push_back(chipNumber(e->d_name));
    closedir(d);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// As the kernel does: a number no chip of the sandbox owns cannot be exported. A sandbox
// without chip folders owns every number.
bool sandboxOwnsNumber(int gpio) {
    std::string folder = ZelPath(gpioFolder);
    std::vector<int> chips = chipNumbers(folder);
    for (int n : chips) {
        std::string chip = folder + "/gpiochip" + std::to_string(n);
        int base = readNumber(chip + "/base"), lines = readNumber(chip + "/ngpio");
        if (base >= 0 && lines >= 0 && gpio >= base && gpio < base + lines) return true;
    }
    return chips.empty();
}

bool storeFile(const std::string& path, const std::string& text, int flags) {
    Fd f;
    if ((f.fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, 0644)) < 0) return false;
    return write(f.fd, text.data(), text.size()) == (ssize_t)text.size();
}

// The switch lines are pulled up: released until the world (a test) writes 0.
const char* initialValue(int gpio) {
    int line = gpio - ZelHeaderGpioChip().base;
    return line == QVTSW_TAKEPIC || line == QVTSW_SELECT ? "1\n" : "0\n";
}

ssize_t sandboxExport(int gpio) {
    std::string dir = linePath(gpio);
    if (gpio < 0 || !sandboxOwnsNumber(gpio)) {
        errno = EINVAL;
        return -1;
    }
    if (mkdir(dir.c_str(), 0755) != 0) {
        if (errno == EEXIST) errno = EBUSY;
        return -1;
    }
    if (!storeFile(dir + "/direction", "in\n", O_CREAT | O_TRUNC) ||
        !storeFile(dir + "/value", initialValue(gpio), O_CREAT | O_TRUNC))
        return -1;
    return 0;
}

ssize_t sandboxUnexport(int gpio) {
    std::string dir = linePath(gpio);
    struct stat st;
    if (gpio < 0 || stat(dir.c_str(), &st) != 0) {
        errno = EINVAL;
        return -1;
    }
    unlink((dir + "/direction").c_str());
    unlink((dir + "/value").c_str());
    return rmdir(dir.c_str()) == 0 ? 0 : -1;
}

// Writes to gpioN/direction and gpioN/value keep what the kernel would show when read back.
ssize_t sandboxLineWrite(int fd, const std::string& folder, const std::string& file,
                         const void* data, size_t length) {
    std::string text((const char*)data, strnlen((const char*)data, length));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::string stored, value;
    if (file == "value") {
        if (text != "0" && text != "1") {
            errno = EINVAL;
            return -1;
        }
        stored = text + "\n";
    } else {
        if (text == "in" || text == "out") stored = text + "\n";
        else if (text == "low" || text == "high") stored = "out\n";
        else {
            errno = EINVAL;
            return -1;
        }
        // Making a line an output drives it: low, unless "high" was asked for.
        if (stored == "out\n") value = text == "high" ? "1\n" : "0\n";
    }
    // Written in place, then cut to length: a reader never sees an empty file.
    if (pwrite(fd, stored.data(), stored.size(), 0) != (ssize_t)stored.size() ||
        ftruncate(fd, (off_t)stored.size()) != 0)
        return -1;
    if (!value.empty() && !storeFile(folder + "/value", value, 0)) return -1;
    return (ssize_t)length;
}

} // namespace

ZelGpioChip ZelFindGpioChip(const std::string& folder) {
    for (int n : chipNumbers(folder)) {
        ZelGpioChip chip;
        chip.name = "gpiochip" + std::to_string(n);
        std::string at = folder + "/" + chip.name;
        if (!readAttribute(at + "/label", &chip.label)) continue;
        bool header = false;
        for (const char* label : headerLabels) header = header || chip.label == label;
        if (!header || (chip.base = readNumber(at + "/base")) < 0) continue;
        chip.found = TRUE;
        return chip;
    }
    return ZelGpioChip();
}

const ZelGpioChip& ZelHeaderGpioChip() {
    // The chips are the board's: they do not change while a program runs.
    static const ZelGpioChip chip = ZelFindGpioChip(ZelPath(gpioFolder));
    return chip;
}

unsigned ZelGpioNumber(unsigned line) { return line + (unsigned)ZelHeaderGpioChip().base; }

std::string ZelGpioLinePath(unsigned line, const char* file) {
    return gpioFolder + "/gpio" + std::to_string(ZelGpioNumber(line)) + "/" + file;
}

int ZelGpioWrite(const char* cameraPath, const void* data, size_t length, ssize_t* written) {
    ssize_t dummy;
    if (!written) written = &dummy;
    std::string path = ZelPath(cameraPath);
    Fd f;
    if ((f.fd = open(path.c_str(), O_WRONLY | O_CLOEXEC)) < 0) return f.fd;
    if (!ZelInSandbox()) {
        *written = write(f.fd, data, length);
        return 0;
    }
    std::string camera = cameraPath;
    std::string name = camera.substr(camera.rfind('/') + 1);
    std::string folder = path.substr(0, path.rfind('/'));
    if (camera == gpioFolder + "/export" || camera == gpioFolder + "/unexport") {
        int gpio = parseLine(data, length);
        ssize_t rc = name == "export" ? sandboxExport(gpio) : sandboxUnexport(gpio);
        *written = rc < 0 ? -1 : (ssize_t)length;
    } else if (camera.compare(0, gpioFolder.size() + 5, gpioFolder + "/gpio") == 0 &&
               (name == "value" || name == "direction")) {
        *written = sandboxLineWrite(f.fd, folder, name, data, length);
    } else {
        *written = write(f.fd, data, length);
    }
    return 0;
}

int ZelGpioRead(const char* cameraPath, void* buffer, size_t length, ssize_t* got) {
    ssize_t dummy;
    if (!got) got = &dummy;
    Fd f;
    if ((f.fd = open(ZelPath(cameraPath).c_str(), O_RDONLY | O_CLOEXEC)) < 0) return f.fd;
    *got = read(f.fd, buffer, length);
    return 0;
}
