// What an idle camera, a full disk and the yields cost: the search for the next capture with a
// short and a long image list (the cost must not grow with the list), reading the list of a
// folder of 20 000 pictures at start-up and deleting one of them, and what a 10 or 50 us yield of
// the processing thread really lasts, with the kernel's default timer slack, with precise
// sleeps, and with the pauses that make up for the wake-up delay.
#include "benchroot.h"
#include "qvtbgprocs.h"
#include "qvtimagelist.h"
#include "zelglobals.h"
#include "zelplatform.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A list of `n` processed captures (no files needed: the search reads names and marks only).
void ListProcessed(int n) {
    QVTListDelete(FALSE);
    char name[32];
    for (int i = 1; i <= n; ++i) {
        snprintf(name, sizeof name, "QVA%05d.JPG", i);
        QVTListSetBusy(QVTListAddNode(name), FALSE);
    }
}

void BM_NextCaptureIdle(benchmark::State& state) {
    ListProcessed(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(getNextRawNode());
    QVTListDelete(FALSE);
}
BENCHMARK(BM_NextCaptureIdle)->Arg(20)->Arg(20000);

// A folder of `n` processed captures (empty files) for the list to read.
std::string ProcessedFolder(int n) {
    const std::string folder = std::string(RAWFILES) + "-list" + std::to_string(n);
    const std::string path = BenchRoot() + folder;
    std::filesystem::create_directories(path);
    char name[32];
    for (int i = 1; i <= n; ++i) {
        snprintf(name, sizeof name, "/QVA%05d.JPG", i);
        int fd = open((path + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
    return folder;
}

// Start-up's list read (QVTListInit) of a folder of processed captures, with the camera's
// default diagnostics going to a file as the launcher sends them; `delete_ms` is one delete by
// position from the middle of the list, file included (made again outside the timing).
void BM_ListInit(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    static std::string folder;
    folder = ProcessedFolder(n);
    const char* const kept = TheRoot.imageFolder;
    TheRoot.imageFolder = folder.c_str();
    fflush(stderr);
    const int savedErr = dup(2);
    const int log =
        open((BenchRoot() + "/zel.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    dup2(log, 2);
    double deleteMs = 0;
    for (auto _ : state) {
        if (!QVTListInit() || TheRoot.FileTotalCount != n) {
            state.SkipWithError("the list was not read");
            break;
        }
        state.PauseTiming();
        QVTImageInfo info;
        QVTListGetImageInfo(n / 2, &info);
        const auto t0 = std::chrono::steady_clock::now();
        QVTListDeleteByIndex(n / 2, TRUE);
        deleteMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        int fd = open(ZelPath(folder + "/" + info.fileName).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC,
                      0644);
        if (fd >= 0) close(fd);
        state.ResumeTiming();
    }
    dup2(savedErr, 2);
    close(savedErr);
    close(log);
    QVTListDelete(FALSE);
    TheRoot.imageFolder = kept;
    state.counters["delete_ms"] = deleteMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ListInit)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5);

// How the yields sleep: plain sleeps with the default timer slack, with precise sleeps, and
// precise pauses that make up for the wake-up delay (what the processing thread does).
enum YieldKind { kDefaultSlack, kPrecise, kPaced };

struct YieldRun {
    U32 us;
    int kind;
    int count;
    double meanUs;
    std::atomic<bool> done{false};
};

void* yieldBody(void* p) {
    auto* run = static_cast<YieldRun*>(p);
    if (run->kind != kDefaultSlack) ZelPreciseSleeps();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < run->count; ++i)
        run->kind == kPaced ? ZelPauseUs(run->us) : ZelSleepUs(run->us);
    const auto t1 = std::chrono::steady_clock::now();
    run->meanUs = std::chrono::duration<double, std::micro>(t1 - t0).count() / run->count;
    run->done = true;
    return nullptr;
}

// The sleeps run on a thread of the host layer, as the processing thread's yields do.
void BM_Yield(benchmark::State& state) {
    YieldRun run;
    run.us = static_cast<U32>(state.range(0));
    run.kind = static_cast<int>(state.range(1));
    run.count = 2000;
    double sum = 0;
    for (auto _ : state) {
        run.done = false;
        pthread_t t;
        if (ZelThreadCreate(&t, yieldBody, &run) != 0) {
            state.SkipWithError("no thread");
            return;
        }
        // A stop request would end the sleeps early: the run ends by itself first.
        while (!run.done)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ZelThreadStop(t, 60000);
        sum += run.meanUs;
    }
    state.counters["us_per_sleep"] = sum / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Yield)
    ->ArgNames({"us", "kind"})
    ->Args({10, kDefaultSlack})
    ->Args({10, kPrecise})
    ->Args({10, kPaced})
    ->Args({50, kDefaultSlack})
    ->Args({50, kPrecise})
    ->Args({50, kPaced})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
