// The data disk pulled out and put back: the mount table's line and the folder's contents.
#include "simdisk.h"

#include "simcommon.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdio.h>
#include <string>

namespace {

// Plays the removal and return of the data disk by changing three things in the sandbox: the disk
// setting, the mount table and the folder's contents. SimDiskTool runs these steps in one order
// for "gone" and in the reverse order for "back", and stops at the first that fails. The two text
// files are rebuilt beside the old ones and renamed over them, so a reader finds either the old or
// the new text whole.
const char* const kMountPoint = "/home/mirovane/RORERE";

int usage() {
    fprintf(stderr, "usage: zelsim disk DIR gone|back\n");
    return 2;
}

// Reads the config below the given DIR, not below SimRoot; a missing file or key gives an empty
// string.
std::string configValue(const std::string& dir, const std::string& key) {
    std::string text;
    SimReadFile(dir + "/sim/config", text);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "";
}

// The mount table with or without the data disk's line, replaced whole.
bool writeMounts(const std::string& dir, bool withDisk) {
    std::string table, kept;
    SimReadFile(dir + "/proc/mounts", table);
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string device, folder;
        words >> device >> folder;
        // The disk's old line is dropped even when it is wanted, so a repeated "back" still leaves
        // just one.
        if (folder != kMountPoint) kept += line + "\n";
    }
    const std::string device = configValue(dir, "cpus") == "1" ? "/dev/mmcblk0p8" : "/dev/mmcblk0p3";
    if (withDisk) kept += device + " " + kMountPoint + " ext4 rw,relatime 0 0\n";
    const std::string part = dir + "/proc/.mounts.part";
    return SimWriteFile(part, kept) && rename(part.c_str(), (dir + "/proc/mounts").c_str()) == 0;
}

// The sandbox's "disk" setting, which the simulated mount follows: a disk that is out cannot be
// mounted.
bool setDiskThere(const std::string& dir, bool there) {
    std::string text, kept;
    SimReadFile(dir + "/sim/config", text);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, 5, "disk=") != 0) kept += line + "\n";
    // The setting moves to the end of the file; other lines keep their order.
    kept += std::string("disk=") + (there ? "1" : "0") + "\n";
    const std::string part = dir + "/sim/.config.part";
    return SimWriteFile(part, kept) && rename(part.c_str(), (dir + "/sim/config").c_str()) == 0;
}

bool swapFolders(const std::string& dir) {
    const std::string other = dir + "/sim/RORERE.other";
    // RENAME_EXCHANGE needs both folders to exist; on first use this makes the empty one.
    SimMakeDirs(other);
    if (renameat2(AT_FDCWD, (dir + kMountPoint).c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    fprintf(stderr, "zelsim disk: exchanging %s: %s\n", other.c_str(), strerror(errno));
    return false;
}

} // namespace

int SimDiskTool(int argc, char** argv) {
    if (argc != 2) return usage();
    const std::string dir = argv[0], what = argv[1];
    if (what == "gone")
        return setDiskThere(dir, false) && writeMounts(dir, false) && swapFolders(dir) ? 0 : 1;
    if (what == "back")
        return swapFolders(dir) && writeMounts(dir, true) && setDiskThere(dir, true) ? 0 : 1;
    return usage();
}
