// Unit-test helper: a private camera root below a temporary folder.
#include "unitroot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Keeps one temporary camera root per process; a non-empty rootDir marks the set-up as done.
// UseUnitRoot() creates the tree on its first call, sets ZEL_ROOT and registers the removal for
// process exit. The read, write and reset helpers go through it, so any of them can start the
// set-up.
std::string rootDir;

void removeRoot() {
    std::error_code ec;
    if (!rootDir.empty() && !getenv("ZEL_KEEP_SANDBOX")) fs::remove_all(rootDir, ec);
}

} // namespace

const std::string& UseUnitRoot() {
    if (!rootDir.empty()) return rootDir;
    std::string base = (fs::temp_directory_path() / "zelunit-XXXXXX").string();
    std::vector<char> tmpl(base.begin(), base.end());
    tmpl.push_back('\0');
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    rootDir = tmpl.data();
    setenv("ZEL_ROOT", rootDir.c_str(), 1);
    // A handler registered after rootDir's construction runs before its destruction, so the path
    // can still be read there.
    atexit(removeRoot);
    for (const char* d : {"/sim", "/proc", "/home/mirovane/RORERE/ZELJPGS",
                          "/home/mirovane/RORERE/EXTRACTIONS", "/home/mirovane/QVTRDISK"})
        fs::create_directories(rootDir + d);
    // This calls back into UseUnitRoot(), which returns at once because rootDir is already set;
    // with rootDir still empty it would start a second set-up.
    WriteRootFile("/proc/mounts", "/dev/root / ext4 rw 0 0\n"
                                  "/dev/mmcblk0p3 /home/mirovane/RORERE ext4 rw 0 0\n");
    return rootDir;
}

void WriteRootFile(const std::string& cameraPath, const std::string& text) {
    fs::path p = UseUnitRoot() + cameraPath;
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

std::string ReadRootFile(const std::string& cameraPath) {
    std::ifstream f(UseUnitRoot() + cameraPath, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void ResetRootFolder(const std::string& cameraPath) {
    std::error_code ec;
    fs::remove_all(UseUnitRoot() + cameraPath, ec);
    fs::create_directories(UseUnitRoot() + cameraPath);
}
