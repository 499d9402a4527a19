// The simulator's shared helpers: sandbox root, configuration file, calls log, small file tools.
#include "simcommon.h"

#include "zelplatform.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// Maps camera paths into the sandbox and keeps the settings and the calls log there. Lookups and
// logging go through SimPath, which puts the root in front; SimStripRoot takes it out again before
// a call is logged. SimConfig reads the settings file anew at each lookup, so a changed setting
// counts from the next call on.
const std::string& SimRoot() { return ZelRoot(); }

std::string SimPath(const std::string& cameraPath) { return SimRoot() + cameraPath; }

std::string SimStripRoot(const std::string& text) {
    const std::string& root = SimRoot();
    // An empty root would be found at position 0 for ever, as erasing nothing leaves the text
    // unchanged.
    if (root.empty()) return text;
    std::string out = text;
    for (size_t pos; (pos = out.find(root)) != std::string::npos;) out.erase(pos, root.size());
    return out;
}

std::string SimConfig(const std::string& key, const std::string& fallback) {
    std::ifstream f(SimPath("/sim/config"));
    std::string line;
    // The first line with the key wins, and only its first = splits: a=b=c gives b=c for a.
    while (std::getline(f, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos && line.compare(0, eq, key) == 0 && eq == key.size())
            return line.substr(eq + 1);
    }
    return fallback;
}

void SimWriteConfig(const std::string& dir,
                    const std::vector<std::pair<std::string, std::string>>& kv) {
    std::ostringstream text;
    for (const auto& p : kv) text << p.first << "=" << p.second << "\n";
    SimWriteFile(dir + "/sim/config", text.str());
}

void SimLogCall(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); ++i) line += (i ? " " : "") + SimStripRoot(argv[i]);
    line += "\n";
    // One write of one line on an O_APPEND descriptor: lines of parallel calls never mix.
    int fd = open(SimPath("/sim/calls.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // A log that cannot be opened is passed over, and the caller is not told.
    if (fd < 0) return;
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
}

// On false, out keeps its old content; an empty file gives true and an empty string.
bool SimReadFile(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

bool SimWriteFile(const std::string& path, const std::string& text, bool append) {
    std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    f << text;
    return bool(f);
}

bool SimMakeDirs(const std::string& path) {
    // Each parent is made before its child: /a/b makes /a at position 2, then /a/b at 4. Starting
    // at 1 passes over the leading slash.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string SimDiskDevice() {
    return SimConfig("cpus", "4") == "1" ? "/dev/mmcblk0p8" : "/dev/mmcblk0p3";
}
