// Test helper: disk copies with captures, and zelproc run on them.
#include "diskcopy.h"

#include "sandbox.h"
#include "simcapture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Builds captures that carry a metadata block, runs zelproc and fingerprints directory trees.
// MetaBlock makes the 1024-byte block that WriteCapture puts behind a simulated picture. zelproc
// runs either through RunPeer or on a pseudo-terminal, and both ways give a PeerResult. Two
// TreeSnapshot strings of the same directory, taken in one process, differ when a file's content,
// size, mode or modification time changed between them.
std::string MetaBlock(const std::string& text, long long unixTime, const int light[4],
                      unsigned exposureUs, int serial) {
    char fixed[256];
    snprintf(fixed, sizeof fixed,
             ">TIME:%010lld.ILS:%06d %06d %06d %06d.TEMP:%06d.EXPOSURE:%08u Ticks.SERIAL:%6d EOT\n",
             unixTime, light[0], light[1], light[2], light[3], 72, exposureUs, serial);
    std::string block = text + fixed;
    // Brings the block to exactly 1024 bytes: 300 bytes of text and fields get 724 NULs, while a
    // longer block loses its end, where the fixed fields stand.
    block.resize(1024, '\0');
    return block;
}

bool WriteCapture(const std::string& path, const std::string& block, unsigned seed, bool full) {
    SimCaptureOptions opt;
    opt.halfSize = !full;
    opt.seed = seed;
    opt.exposureUs = kSimAutoExposureUs;
    const std::vector<uint8_t> bytes = MakeSimCapture(opt);
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    // The block goes last because CaptureBlock takes a file's final 1024 bytes as its metadata.
    f.write(block.data(), (std::streamsize)block.size());
    return (bool)f;
}

PeerResult RunZelproc(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BinPath("zelproc")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunPeer(argv);
}

PeerResult RunZelprocOnTerminal(const std::vector<std::string>& args) {
    PeerResult r;
    std::vector<std::string> argv = {BinPath("zelproc")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    // These pointers reach into argv's strings, so argv must not change before execv.
    for (std::string& a : argv)
        cargs.push_back(&a[0]);
    cargs.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return r;
    if (pid == 0) {
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    char buf[4096];
    for (;;) {
        struct pollfd p = {master, POLLIN, 0};
        // The 120 s limit silence, not the whole run: each piece of output starts the wait again.
        // A killed program ends with exit code -1.
        const int ready = poll(&p, 1, 120000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        const ssize_t got = read(master, buf, sizeof buf);
        if (got <= 0) break; // EIO once the program has ended
        r.out.append(buf, (size_t)got);
    }
    close(master);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string TreeSnapshot(const std::string& dir) {
    std::vector<std::string> lines;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st;
        // lstat describes a symbolic link itself, not its target; an entry that has vanished is
        // left out.
        if (lstat(e.path().c_str(), &st) != 0) continue;
        std::string line = e.path().string() + " " + std::to_string(st.st_mode) + " " +
                           std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
                           "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) {
            std::ifstream f(e.path(), std::ios::binary);
            std::ostringstream s;
            s << f.rdbuf();
            line += " " + std::to_string(std::hash<std::string>()(s.str()));
        }
        lines.push_back(line);
    }
    // Directory iteration has no specified order, so unsorted lines could differ for an unchanged
    // tree.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}
