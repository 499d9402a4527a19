// Simulated system programs: they do what the camera relies on, inside the sandbox only.
#include "simtools.h"

#include "simcamera.h"
#include "simcommon.h"
#include "zelplatform.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace {

// Reads the sandbox's mount table afresh on each call and compares the first two fields of each
// line. An empty argument matches anything: isMounted("", folder) asks whether the folder has any
// mount, isMounted(device, "") whether the device is mounted anywhere.
bool isMounted(const std::string& device, const std::string& mountPoint) {
    std::string table;
    SimReadFile(SimPath("/proc/mounts"), table);
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string dev, mp;
        f >> dev >> mp;
        if ((device.empty() || dev == device) && (mountPoint.empty() || mp == mountPoint)) return true;
    }
    return false;
}

// mount -t TYPE -o OPTIONS DEVICE FOLDER: the data disk mounts only when the sandbox has one.
int simMount(const std::vector<std::string>& argv) {
    std::string type, options;
    std::vector<std::string> pos;
    for (size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == "-t" && i + 1 < argv.size()) type = argv[++i];
        else if (argv[i] == "-o" && i + 1 < argv.size()) options = argv[++i];
        else pos.push_back(argv[i]);
    }
    if (pos.size() != 2) {
        fprintf(stderr, "mount: bad usage\n");
        return 1;
    }
    // The table names folders without the sandbox's root, so the root is taken off before
    // comparing and writing.
    std::string device = pos[0], folder = SimStripRoot(pos[1]);
    // A disk is refused on a folder that has any mount. A tmpfs is refused only when the same
    // device is already there, so it may go on top of another mount. 32 is mount's own exit code
    // for a failed mount.
    if (isMounted("", folder) && (type != "tmpfs" || isMounted(device, folder))) {
        fprintf(stderr, "mount: %s: %s already mounted.\n", folder.c_str(), device.c_str());
        return 32;
    }
    if (type != "tmpfs" && (device != SimDiskDevice() || SimConfig("disk") != "1")) {
        fprintf(stderr, "mount: %s: special device %s does not exist.\n", folder.c_str(),
                device.c_str());
        return 32;
    }
    SimMakeDirs(SimPath(folder));
    // A mount is just a line in the table, which later isMounted calls find. Without -t and -o it
    // reads "ext4 rw".
    SimWriteFile(SimPath("/proc/mounts"),
                 device + " " + folder + " " + (type.empty() ? "ext4" : type) + " " +
                     (options.empty() ? "rw" : options) + " 0 0\n",
                 true);
    return 0;
}

// mkfs on the unmounted data disk empties it.
int simMkfs(const std::vector<std::string>& argv) {
    // The device is taken from the last argument, whatever options stand before it.
    std::string device = argv.empty() ? "" : argv.back();
    if (device != SimDiskDevice() || SimConfig("disk") != "1") return 1;
    if (isMounted(device, "")) {
        fprintf(stderr, "mkfs: %s is mounted; will not make a filesystem here!\n", device.c_str());
        return 1;
    }
    // With an error code, a folder that cannot be opened gives an empty loop instead of an
    // exception. The folder itself stays; only its entries go.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(SimPath("/home/mirovane/RORERE"), ec))
        std::filesystem::remove_all(entry.path(), ec);
    return 0;
}

// Follows lscpu's layout with the sandbox's processor count: 4 gives the range "0-3", 1 gives a
// plain "0".
int simLscpu(const std::vector<std::string>&) {
    std::string cpus = SimConfig("cpus", "4");
    int n = atoi(cpus.c_str());
    printf("Architecture:                    aarch64\n"
           "CPU op-mode(s):                  32-bit, 64-bit\n"
           "Byte Order:                      Little Endian\n"
           "CPU(s):                          %d\n"
           "On-line CPU(s) list:             0%s\n"
           "Vendor ID:                       ARM\n"
           "Model name:                      Cortex-A53\n"
           "Thread(s) per core:              1\n"
           "Core(s) per cluster:             %d\n"
           "NUMA node0 CPU(s):               0%s\n",
           n, n > 1 ? ("-" + std::to_string(n - 1)).c_str() : "", n,
           n > 1 ? ("-" + std::to_string(n - 1)).c_str() : "");
    return 0;
}

// sudo COMMAND...: runs the command inside the sandbox, its program found as the camera's runner
// finds it; a path that is already inside the sandbox is taken as it is.
int simSudo(const std::vector<std::string>& argv) {
    if (argv.size() < 2) {
        fprintf(stderr, "usage: sudo command [args]\n");
        return 1;
    }
    // Must come before the path is chosen: with no root, `inside` would be just "/" and every
    // absolute path would run as it stands.
    if (SimRoot().empty()) {
        fprintf(stderr, "sudo: runs only inside a sandbox (ZEL_ROOT)\n");
        return 1;
    }
    // The slash at the end keeps /tmp/box2/x from counting as inside /tmp/box.
    std::string program = argv[1], inside = SimRoot() + "/";
    std::string path = program.compare(0, inside.size(), inside) == 0 ? program : ZelProgramPath(program);
    if (path.empty() || access(path.c_str(), X_OK) != 0) {
        fprintf(stderr, "sudo: %s: command not found\n", SimStripRoot(program).c_str());
        return 1;
    }
    std::vector<char*> args;
    // The command's own name becomes argv[0], because main chooses the simulated program by it.
    // The pointers borrow argv's strings, which outlive the execv call.
    for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
    args.push_back(nullptr);
    // Replaces this process, so the lines after it run only on failure. A command that links back
    // to this binary is then logged by main as a call of its own, after the sudo call.
    execv(path.c_str(), args.data());
    perror("sudo");
    return 1;
}

struct Entry {
    const char* name;
    SimTool tool;
};

// Programs with a behaviour of their own. A linked name without a row here, such as e2fsck or
// reboot, is logged by main and ends with 0.
const Entry tools[] = {
    {"mount", simMount},
    {"mkfs", simMkfs},
    {"lscpu", simLscpu},
    {"raspistill", SimRaspistill},
    {"rpicam-still", SimRpicamStill},
    {"libcamera-still", SimRpicamStill},
    {"mjpg_streamer", SimMjpgStreamer},
    {"killall", SimKillall},
    {"sudo", simSudo},
};

} // namespace

// main asks SimIsRealTool before SimFindTool, so a name both here and in `tools` would run the
// machine's program.
const std::vector<std::string> SimRealTools = {"cp",   "mkdir", "chmod",    "touch",  "yes",
                                               "grep", "stty",  "identify", "convert"};
const std::vector<std::string> SimPlayedTools = {
    "raspistill", "killall", "mount", "e2fsck",      "mkfs",  "tune2fs", "e2label", "service",
    "shutdown",   "reboot",  "lscpu", "cpufreq-set", "chown", "chgrp",   "sudo"};
// SimSetup links these into /home/mirovane instead of bin.
const std::vector<std::string> SimHomeTools = {"mjpg_streamer", "updater", "logroll"};

bool SimIsRealTool(const std::string& name) {
    for (const auto& t : SimRealTools)
        if (name == t) return true;
    return false;
}

SimTool SimFindTool(const std::string& name) {
    for (const auto& e : tools)
        if (name == e.name) return e.tool;
    return nullptr;
}

int SimRunReal(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Only the system's own folders: the sandbox's bin must never find itself again.
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        // Needs a bare program name in argv[0]; main has already cut off any folder.
        std::string path = std::string(dir) + argv[0];
        // execv comes back only when it fails, and then the next folder is tried.
        if (access(path.c_str(), X_OK) == 0) execv(path.c_str(), args.data());
    }
    fprintf(stderr, "%s: not found\n", argv[0].c_str());
    // The shell's code for a command not found.
    return 127;
}
