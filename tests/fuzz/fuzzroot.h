// Fuzz helper: a sandbox root of the fuzzer's own for the loaders that read camera paths.
#ifndef FUZZROOT_H
#define FUZZROOT_H

#include "qvtdebug.h"
#include "zelplatform.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzzroot {

inline std::string& RootDir() {
    static std::string dir;
    return dir;
}

inline void RemoveRoot() {
    std::error_code ec;
    if (RootDir().size() > 8) std::filesystem::remove_all(RootDir(), ec);
}

// Creates the root (with the data disk's folders) and sets ZEL_ROOT, once, before any path is
// asked for; quiet from then on. It lies in memory where there is a memory file system: the
// loaders flush what they write, which on a disk would slow every run down. Removed at exit.
inline const std::string& Root() {
    static const std::string root = [] {
        char shm[] = "/dev/shm/zelfuzz-XXXXXX", tmp[] = "/tmp/zelfuzz-XXXXXX";
        const char* made = mkdtemp(shm);
        if (!made) made = mkdtemp(tmp);
        std::string dir = made ? made : "/tmp";
        RootDir() = dir;
        atexit(RemoveRoot);
        setenv("ZEL_ROOT", dir.c_str(), 1);
        for (const char* sub : {"/home", "/home/mirovane", "/home/mirovane/RORERE",
                                "/home/mirovane/RORERE/PALETTES", "/home/mirovane/RORERE/ZELJPGS",
                                "/home/mirovane/RORERE/EXTRACTIONS", "/home/mirovane/QVTRDISK"})
            mkdir((dir + sub).c_str(), 0755);
        DebugLevel = 0;
        return dir;
    }();
    return root;
}

// Writes the bytes to a camera path below the root.
inline void Put(const char* cameraPath, const void* data, size_t size) {
    FILE* f = fopen((Root() + cameraPath).c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

inline struct stat StatOf(const char* cameraPath) {
    struct stat st = {};
    stat((Root() + cameraPath).c_str(), &st);
    return st;
}

} // namespace fuzzroot

#endif
