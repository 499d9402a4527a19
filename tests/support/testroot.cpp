// Test helper for unit tests: a private ZEL_ROOT folder and file helpers below it.
#include "testroot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives the tests one temporary folder tree per process and file access below it. The first
// TestRoot() call constructs the static RootFolder, which creates the folder, sets ZEL_ROOT and
// ZEL_SHM_KEY and writes the mount table. The file helpers get their paths from TestRoot(), so any
// of them can start this set-up. At normal process exit the destructor removes the shared-memory
// segments and then the tree.
struct RootFolder {
    std::string path;
    key_t shmBase = 0;
    RootFolder() {
        std::string base = std::filesystem::temp_directory_path().string() + "/zelunit-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer that ends in a null
        // byte.
        std::vector<char> t(base.begin(), base.end());
        t.push_back('\0');
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
        path = t.data();
        setenv("ZEL_ROOT", path.c_str(), 1);
        // Segment keys of this process only (the sandboxes' range starts at 0x20000000).
        shmBase = (key_t)(0x28000000 + ((getpid() & 0xffff) << 4));
        // The shift by four leaves sixteen keys for each pid value: pid 0x1234 gives base
        // 0x28012340, handed on as decimal text.
        setenv("ZEL_SHM_KEY", std::to_string(shmBase).c_str(), 1);
        for (const char* d : {"/sim", "/proc", "/home/mirovane/RORERE/ZELJPGS",
                              "/home/mirovane/RORERE/EXTRACTIONS", "/home/mirovane/QVTRDISK"})
            std::filesystem::create_directories(path + d);
        std::ofstream(path + "/proc/mounts") << "/dev/root / ext4 rw 0 0\n"
                                                "/dev/mmcblk0p3 /home/mirovane/RORERE ext4 rw 0 0\n";
    }
    ~RootFolder() {
        for (int i = 0; i < 6; ++i) {
            // Without IPC_CREAT this only looks a segment up; a key that was never used gives -1
            // and is skipped.
            int id = shmget(shmBase + i, 0, 0);
            if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        }
        std::error_code ec;
        if (!getenv("ZEL_KEEP_SANDBOX")) std::filesystem::remove_all(path, ec);
    }
};

} // namespace

const std::string& TestRoot() {
    static RootFolder root;
    return root.path;
}

void TestWrite(const std::string& cameraPath, const std::string& text) {
    std::string p = TestRoot() + cameraPath;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

std::string TestRead(const std::string& cameraPath) {
    std::ifstream f(TestRoot() + cameraPath, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool TestExists(const std::string& cameraPath) {
    return access((TestRoot() + cameraPath).c_str(), F_OK) == 0;
}

void TestRemove(const std::string& cameraPath) {
    std::error_code ec;
    std::filesystem::remove_all(TestRoot() + cameraPath, ec);
}

void TestResetFolder(const std::string& cameraPath) {
    TestRemove(cameraPath);
    std::filesystem::create_directories(TestRoot() + cameraPath);
}
