// Test helper: driving the camera in a sandbox as a user does.
#include "camera.h"

#include "simprocs.h"
#include "zelio.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <thread>

namespace {
// A full-size capture's raw block; a complete capture holds it and the metadata block.
const size_t kRawBlock = 10270208;
const size_t kBlock = 1024;
} // namespace

std::string StillProgramOf(const Sandbox& sb) {
    const std::string config = "\n" + sb.readFile("/sim/config");
    return config.find("\nstack=libcamera\n") != std::string::npos ? "rpicam-still" : "raspistill";
}

bool StartCamera(Sandbox& sb, std::string* why) {
    sb.start();
    if (!sb.waitConsole("OK")) {
        if (why) *why = "no greeting: " + sb.stderrText();
        return false;
    }
    const std::string still = StillProgramOf(sb);
    if (!Sandbox::waitFor([&] { return SandboxProgramWaits(sb.dir(), still); })) {
        if (why) *why = still + " not ready: " + sb.readFile("/sim/calls.log");
        return false;
    }
    return true;
}

void PressShutter(Sandbox& sb) {
    const std::string shutter = sb.gpioFile(QVTSW_TAKEPIC, "value");
    Sandbox::waitFor([&] { return sb.exists(shutter); });
    // Pressed and released, each long enough for the 500 us polling to see it (and far below
    // the 3 s power-off hold), so presses in a row are never seen as one.
    sb.writeFile(shutter, "0\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    sb.writeFile(shutter, "1\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

int QuitCamera(Sandbox& sb) {
    sb.signal(SIGTERM);
    int status = -1;
    if (!sb.waitExit(&status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CapturePath(int number, char kind) {
    char name[64];
    snprintf(name, sizeof(name), "/home/mirovane/RORERE/ZELJPGS/QV%c%05d.JPG", kind, number);
    return name;
}

bool WaitCapture(const Sandbox& sb, int number, int timeoutMs) {
    std::string path = CapturePath(number);
    return sb.waitStderr("Stillcapture: finished capture for " + path, timeoutMs) &&
           Sandbox::waitFor([&] { return sb.readFile(path).size() > kRawBlock + kBlock; });
}

std::string CaptureBlock(const Sandbox& sb, int number) {
    std::string file = sb.readFile(CapturePath(number));
    return file.size() < kBlock ? "" : file.substr(file.size() - kBlock);
}
