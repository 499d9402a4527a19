// The host layer's file writes: durable saves (fsync), moves that never replace a file, and the
// sandbox's fault seam that makes a named file's writes, its flush or a program start fail.
#include "zelplatform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------- fault rules (sandbox only)

struct WriteFault {
    // An fnmatch pattern for the camera path. It is read as one blank-separated word, so it cannot
    // contain a blank itself.
    std::string pattern;
    int error;
    // For write rules, the bytes a stream may still store before it fails: 0 fails the first
    // write.
    long long after;
};

struct Faults {
    std::vector<WriteFault> writes;
    std::vector<WriteFault> renames;
    std::vector<WriteFault> slow; // `after` holds the microseconds each write takes
    std::vector<std::string> syncs;
    std::vector<std::string> starts;
};

// Guards the rules together with the stamp and size below, which tell whether the rules are still
// current.
std::mutex faultLock;
Faults faults;
// No existing file has size -1, so the first look at an existing config always parses it.
struct timespec faultStamp = {-1, -1};
off_t faultSize = -1;

// An unknown name counts as EIO, so a misspelt rule still causes a failure.
int errorNamed(const std::string& name) {
    if (name == "ENOSPC") return ENOSPC;
    if (name == "EIO") return EIO;
    if (name == "EDQUOT") return EDQUOT;
    return EIO;
}

void parseFaults(const std::string& text) {
    // The old rules are dropped as a whole, so a line removed from the config stops working at the
    // next parse.
    faults = Faults();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        // Lines without '=' are skipped, and so are keys not listed below. Keys are compared
        // exactly, blanks included.
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::istringstream words(line.substr(eq + 1));
        if (key == "fail_write" || key == "fail_rename") {
            WriteFault f;
            std::string err;
            f.after = 0;
            if (words >> f.pattern >> err) {
                // The byte count is optional: "fail_write=*.jpg ENOSPC 4096" fails after 4096
                // bytes, while without the number `after` is 0.
                words >> f.after;
                f.error = errorNamed(err);
                (key == "fail_write" ? faults.writes : faults.renames).push_back(f);
            }
        } else if (key == "slow_write") {
            WriteFault f = {"", 0, 0};
            if (words >> f.pattern >> f.after) faults.slow.push_back(f);
        } else if (key == "fail_fsync" || key == "fail_start") {
            std::string pattern;
            if (words >> pattern) (key == "fail_fsync" ? faults.syncs : faults.starts).push_back(pattern);
        }
    }
}

// The rules of DIR/sim/config, read again whenever the file changed. The caller holds faultLock.
const Faults& currentFaults() {
    std::string path = ZelRoot() + "/sim/config";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // Forgetting stamp and size as well makes a config that appears later be read, even if it
        // has the same date as the one removed.
        faults = Faults();
        faultStamp = {-1, -1};
        faultSize = -1;
        return faults;
    }
    // Size is compared beside the date, so a rewrite within one clock step of the file system is
    // still noticed when the length changes.
    if (st.st_mtim.tv_sec != faultStamp.tv_sec || st.st_mtim.tv_nsec != faultStamp.tv_nsec ||
        st.st_size != faultSize) {
        std::ifstream f(path);
        std::ostringstream text;
        text << f.rdbuf();
        parseFaults(text.str());
        // The stamp was taken before the text was read. If the file changes in between, the next
        // call sees a different stamp and reads again.
        faultStamp = st.st_mtim;
        faultSize = st.st_size;
    }
    return faults;
}

// The camera path of a path as opened (the sandbox root taken off).
std::string cameraPathOf(const std::string& path) {
    const std::string& root = ZelRoot();
    // With the root "/tmp/box", "/tmp/box/mnt/a.jpg" becomes "/mnt/a.jpg", so rules are written
    // with the paths the camera uses.
    if (!root.empty() && path.compare(0, root.size(), root) == 0) return path.substr(root.size());
    return path;
}

// Without FNM_PATHNAME a '*' also spans slashes: "*.jpg" matches "/mnt/x/a.jpg".
bool matches(const std::string& pattern, const std::string& path) {
    return fnmatch(pattern.c_str(), cameraPathOf(path).c_str(), 0) == 0;
}

enum FaultKind { WRITE_FAULT, RENAME_FAULT, SLOW_WRITE };

// The first matching rule in config order wins, and *out is left untouched when none matches.
// Outside a sandbox neither the lock nor the config is touched.
bool findFault(FaultKind kind, const std::string& path, WriteFault* out) {
    if (!ZelInSandbox()) return false;
    // Held for the whole search, because currentFaults returns a reference to the shared rules,
    // which another thread could otherwise replace during the loop.
    std::lock_guard<std::mutex> g(faultLock);
    const Faults& all = currentFaults();
    for (const WriteFault& f : kind == WRITE_FAULT ? all.writes : kind == RENAME_FAULT ? all.renames : all.slow)
        if (matches(f.pattern, path)) {
            *out = f;
            return true;
        }
    return false;
}

bool syncFails(const std::string& path) {
    if (!ZelInSandbox()) return false;
    std::lock_guard<std::mutex> g(faultLock);
    for (const std::string& p : currentFaults().syncs)
        if (matches(p, path)) return true;
    return false;
}

// ---------------------------------------------------------------- a stream whose writes fail

struct FaultyFile {
    // Owned by this object; faultyClose closes it and frees the object.
    int fd;
    long long written;
    bool fails;
    // Holds a rule only when `fails` is true.
    WriteFault fault;
    // Slept once per call of faultyWrite, which is once per buffer the stream hands down, not once
    // per fwrite.
    long long delayUs;
};

// A short count is how a stream learns of a failed write (it must never be negative).
ssize_t faultyWrite(void* cookie, const char* buf, size_t size) {
    FaultyFile* f = static_cast<FaultyFile*>(cookie);
    if (f->delayUs > 0) usleep((useconds_t)f->delayUs); // a slow card
    // With `after` 10 and two writes of 8 bytes, the first has room 10 and is stored whole. The
    // second has room 2, stores 2 bytes and reports a short count, and later ones store nothing.
    long long room = f->fails ? f->fault.after - f->written : (long long)size;
    if (room <= 0) {
        errno = f->fault.error;
        return 0;
    }
    size_t want = (long long)size > room ? (size_t)room : size;
    ssize_t n = write(f->fd, buf, want);
    if (n < 0) return 0;
    f->written += n;
    if ((size_t)n < size) errno = f->fault.error;
    return n;
}

ssize_t faultyRead(void* cookie, char* buf, size_t size) {
    return read(static_cast<FaultyFile*>(cookie)->fd, buf, size);
}

// The stream library expects the new position in *offset and 0 as the result, unlike lseek, which
// returns the position.
int faultySeek(void* cookie, off64_t* offset, int whence) {
    off_t at = lseek(static_cast<FaultyFile*>(cookie)->fd, (off_t)*offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

int faultyClose(void* cookie) {
    FaultyFile* f = static_cast<FaultyFile*>(cookie);
    int rc = close(f->fd);
    delete f;
    return rc;
}

// Gives the open(2) flags for fopen's r, w and a modes with or without '+', or -1 for another
// first letter.
int openFlags(const char* mode) {
    bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': return plus ? O_RDWR : O_RDONLY;
    case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default: return -1;
    }
}

// The file and path flushes below all end here, so one fail_fsync rule covers streams, files and
// folders alike.
BOOL syncDescriptor(int fd, const std::string& path) {
    if (syncFails(path)) {
        errno = EIO;
        return FALSE;
    }
    return fsync(fd) == 0 ? TRUE : FALSE;
}

} // namespace

FILE* ZelOpenFile(const std::string& path, const char* mode) {
    WriteFault fault, slow;
    // Write and delay rules are fixed when the file is opened; a later config change does not
    // reach a stream already open. Flush rules are looked up at each flush.
    bool fails = findFault(WRITE_FAULT, path, &fault);
    bool slowed = findFault(SLOW_WRITE, path, &slow);
    if (!fails && !slowed) return fopen(path.c_str(), mode);
    int flags = openFlags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FaultyFile* cookie = new FaultyFile{fd, 0, fails, fault, slowed ? slow.after : 0};
    cookie_io_functions_t io = {faultyRead, faultyWrite, faultySeek, faultyClose};
    FILE* f = fopencookie(cookie, mode, io);
    // No stream exists to close the descriptor and free the cookie, so both are released here.
    if (!f) faultyClose(cookie);
    return f;
}

BOOL ZelSyncFile(FILE* f, const std::string& path) {
    // A write that failed earlier counts too, even when nothing is left to flush.
    if (fflush(f) != 0 || ferror(f)) return FALSE;
    int fd = fileno(f);
    if (fd >= 0) return syncDescriptor(fd, path);
    // A stream of the fault seam has no descriptor of its own: the file's data are flushed
    // through another descriptor of it.
    int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (other < 0) return FALSE;
    BOOL ok = syncDescriptor(other, path);
    close(other);
    return ok;
}

BOOL ZelCloseDurably(FILE* f, const std::string& path) {
    // The stream is closed even when the flush failed, so the caller must not use it again
    // whatever the result.
    BOOL ok = ZelSyncFile(f, path);
    if (fclose(f) != 0) ok = FALSE;
    return ok;
}

// Works for folders too: flushing a folder makes the names created or moved in it durable.
BOOL ZelSyncPath(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FALSE;
    BOOL ok = syncDescriptor(fd, path);
    close(fd);
    return ok;
}

// A failure does not stop the remaining flushes; it only turns the result FALSE. In a folder, only
// the regular files directly inside are flushed, and subfolders are not entered.
BOOL ZelSyncCopy(const std::string& path) {
    BOOL ok = TRUE;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FALSE;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (struct dirent* e = readdir(dir)) {
                std::string entry = path + "/" + e->d_name;
                struct stat es;
                if (stat(entry.c_str(), &es) == 0 && S_ISREG(es.st_mode) && !ZelSyncPath(entry))
                    ok = FALSE;
            }
            closedir(dir);
        }
    }
    if (!ZelSyncPath(path)) ok = FALSE;
    // The parent folder holds the entry for the copy itself, which could be lost in a power cut
    // without this flush.
    if (!ZelSyncPath(ZelFolderOf(path))) ok = FALSE;
    return ok;
}

// "/mnt/a.jpg" gives "/mnt", "/a.jpg" gives "/", and a bare "a.jpg" gives ".".
std::string ZelFolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "/mnt/a.jpg" becomes "/mnt/.a.jpg.part". Staying in the same folder keeps the later move within
// one file system.
std::string ZelPartPath(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    return folder + "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".part";
}

BOOL ZelIsPartName(const char* name) {
    size_t n = strlen(name);
    // The shortest accepted name is 7 characters, such as ".a.part"; "..part", with nothing
    // between dot and ending, is refused.
    return name[0] == '.' && n > 6 && strcmp(name + n - 5, ".part") == 0 ? TRUE : FALSE;
}

int ZelRenameNoReplace(const std::string& from, const std::string& to) {
    WriteFault fault;
    // Rules are matched against the target name, not the source.
    if (findFault(RENAME_FAULT, to, &fault)) {
        errno = fault.error;
        return -1;
    }
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only these two errors mean that the flag or the call is unsupported. Others, EEXIST among
    // them, go to the caller, and ZelPublishFile relies on that.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a link never replaces, then the old name goes.
    if (link(from.c_str(), to.c_str()) != 0) return -1;
    unlink(from.c_str());
    return 0;
}

std::string ZelNameBeside(const std::string& path, int n) {
    if (n == 0) return path;
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot in a folder name is no extension: "/x.d/p" with n 1 gives "/x.d/p_1", while "/x/p.jpg"
    // gives "/x/p_1.jpg".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
    return path.substr(0, dot) + "_" + std::to_string(n) + path.substr(dot);
}

// Tries the wanted name, then _1 to _99, moving on only when a name is taken. Letting the move
// itself detect that leaves no gap between a check and the move.
int ZelPublishFile(const std::string& from, const std::string& path, std::string* named) {
    for (int n = 0; n < 100; ++n) {
        std::string target = ZelNameBeside(path, n);
        if (ZelRenameNoReplace(from, target) != 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (named) *named = target;
        // -2 means the file already has its final name, reported in *named, but the folder flush
        // failed. After -1 the file was not published.
        return ZelSyncPath(ZelFolderOf(target)) ? 0 : -2;
    }
    errno = EEXIST;
    return -1;
}

BOOL ZelStartFails(const std::string& program) {
    if (!ZelInSandbox()) return FALSE;
    // For a bare name rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    std::string base = program.substr(program.rfind('/') + 1);
    std::lock_guard<std::mutex> g(faultLock);
    for (const std::string& p : currentFaults().starts)
        if (fnmatch(p.c_str(), base.c_str(), 0) == 0 || fnmatch(p.c_str(), program.c_str(), 0) == 0)
            return TRUE;
    return FALSE;
}
