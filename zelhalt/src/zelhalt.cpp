// zelhalt: lights both status LEDs, red and green together, the camera's stopped state.
#include "zelio.h"
#include "zelplatform.h"

#include <cstdio>

#define MAX_BUF 64

int gpioExport(unsigned int gpio) {
    char buf[MAX_BUF];
    int len = snprintf(buf, sizeof(buf), "%d", gpio);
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
    char path[MAX_BUF];
    snprintf(path, sizeof(path), "/sys/class/gpio/gpio%d/direction", gpio);
    ssize_t written = 0;
    int fd = dir ? ZelGpioWrite(path, "out", 4, &written) : ZelGpioWrite(path, "in", 3, &written);
    if (fd < 0) return fd;
    if (written != (dir ? 4 : 3)) puts("Zelhalt: error writing gpio Direction cmd");
    return 0;
}

int gpioSetValue(unsigned int gpio, unsigned int val) {
    char path[MAX_BUF];
    snprintf(path, sizeof(path), "/sys/class/gpio/gpio%d/value", gpio);
    ssize_t written = 0;
    int fd = ZelGpioWrite(path, val ? "1" : "0", 2, &written);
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
