// zelproc on a folder of full-size captures with one worker and with two: the wall-clock time of
// a whole run (the work is done in the worker processes), extraction and survey files written.
#include "simcapture.h"
#include "simcontrol.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kCaptures = 6;

// A temporary folder, removed with what is in it when the program ends.
struct TempFolder {
    std::string path;
    TempFolder() {
        char tmpl[] = "/tmp/zelbench-XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// A disk copy with kCaptures full-size captures, made once; its path.
const std::string& Disk() {
    static TempFolder folder;
    static const std::string disk = [] {
        const std::string root = folder.path;
        SimWriteControlFiles(root, true);
        const std::string d = root + "/home/mirovane/RORERE";
        mkdir((d + "/ZELJPGS").c_str(), 0755);
        // The camera's settings with processing off, as for a flight at short intervals.
        std::ofstream settings(d + "/settings.txt");
        for (int tag = 256; tag <= 298; ++tag)
            settings << tag << "     " << (tag == 257 ? 260001 : tag == 259 ? 115200 : 0) << "\n";
        settings << "500\n";
        for (int n = 0; n < kCaptures; ++n) {
            SimCaptureOptions opt;
            opt.seed = (unsigned)n + 1;
            opt.exposureUs = kSimAutoExposureUs;
            std::vector<uint8_t> bytes = MakeSimCapture(opt);
            std::string block = ">TIME:1700000000.ILS:005200 005900 006400 007000.TEMP:000072."
                                "EXPOSURE:00008000 Ticks.SERIAL:260001 EOT\n";
            block.resize(1024, '\0');
            char name[64];
            snprintf(name, sizeof name, "/ZELJPGS/QVR%05d.JPG", n + 2);
            std::ofstream f(d + name, std::ios::binary);
            f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
            f.write(block.data(), (std::streamsize)block.size());
        }
        return d;
    }();
    return disk;
}

// zelproc beside this program.
std::string Zelproc() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, (size_t)n) : "zelbench";
    return path.substr(0, path.rfind('/') + 1) + "zelproc";
}

// One run; its exit status.
int RunOnce(int jobs) {
    const std::string out = Disk() + "/../bench-out";
    std::vector<std::string> args = {
        Zelproc(),  Disk(), "--extract", out + "/x",           "--survey", out + "/s",
        "--planes", "1",    "--jobs",    std::to_string(jobs), "--force"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // zelproc works on the disk copy's own paths: not inside the other benchmarks' sandbox root.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "ZEL_ROOT=", 9) != 0) env.push_back(*e);
    env.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Processor seconds of the programs this one has waited for.
double ChildCpuSeconds() {
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
}

void BM_ZelprocFolder(benchmark::State& state) {
    const int jobs = (int)state.range(0);
    Disk();
    const double cpuBefore = ChildCpuSeconds();
    for (auto _ : state)
        if (RunOnce(jobs) != 0) state.SkipWithError("zelproc failed");
    const double captures = (double)state.iterations() * kCaptures;
    state.counters["captures/s"] = benchmark::Counter(captures, benchmark::Counter::kIsRate);
    // The work itself, whatever else the machine runs: processor seconds a capture takes.
    state.counters["cpu_s/capture"] = (ChildCpuSeconds() - cpuBefore) / captures;
}
BENCHMARK(BM_ZelprocFolder)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace
