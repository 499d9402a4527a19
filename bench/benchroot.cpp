// The benchmarks' sandbox root, shared by every benchmark of the process.
#include "benchroot.h"

#include "zelglobals.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

const std::string& BenchRoot() {
    static const std::string root = [] {
        char tmpl[] = "/tmp/zelbench.XXXXXX";
        std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp/zelbench";
        setenv("ZEL_ROOT", dir.c_str(), 1);
        static const std::string made = dir;
        std::atexit([] { std::filesystem::remove_all(made); });
        namespace fs = std::filesystem;
        fs::create_directories(dir + RAWFILES);
        fs::create_directories(dir + INDEX_FOLDER);
        fs::create_directories(dir + CAPFILES);
        return dir;
    }();
    return root;
}

namespace {
// Made before any benchmark runs: the host layer reads ZEL_ROOT once, at its first path.
const std::string& madeAtStart = BenchRoot();
} // namespace
