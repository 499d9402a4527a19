// zelhalt: lights both status LEDs, red and green together, the camera's stopped state.
#include "zelio.h"
#include "zelplatform.h"

#include <cstdio>
#include <string>

#define MAX_BUF 64

int gpioExport(unsigned int gpio) {
    char buf[MAX_BUF];
    int len = snprintf(buf, sizeof(buf), "%u", ZelGpioNumber(gpio));
    ssize_t written = 0;
    int fd = ZelGpioWrite("/sys/class/gpio/export", buf, (size_t)len, &written);
    if (fd < 0) {
        printf("gpioExport:Error opening %d\n", gpio);
        return fd;
    }
    // The camera program leaves both LED lines exported: then this fails and the rest still works.
    if (written < len) printf("gpioExport:Error writing to %d\n", gpio);
    return 0;
}

int gpioSetDir(unsigned int gpio, unsigned int dir) {
    std::string path = ZelGpioLinePath(gpio, "direction");
    ssize_t written = 0;
    int fd = dir ? ZelGpioWrite(path.c_str(), "out", 4, &written) : ZelGpioWrite(path.c_str(), "in", 3, &written);
    if (fd < 0) return fd;
    if (written != (dir ? 4 : 3)) puts("Zelhalt: error writing gpio Direction cmd");
    return 0;
}

int gpioSetValue(unsigned int gpio, unsigned int val) {
    ssize_t written = 0;
    int fd = ZelGpioWrite(ZelGpioLinePath(gpio, "value").c_str(), val ? "1" : "0", 2, &written);
    if (fd < 0) return fd;
    if (written != 2) puts("Zelhalt: error writing gpio Value cmd");
    return 0;
}

int main() {
    gpioExport(QVT_REDLED);
    gpioExport(QVT_GREENLED);
    gpioSetDir(QVT_REDLED, 1);
    gpioSetDir(QVT_GREENLED, 1);
    gpioSetValue(QVT_REDLED, 1);
    gpioSetValue(QVT_GREENLED, 1);
    return 0;
}
