// The whole processing of one full-size capture as the background thread does it, without its
// yields: load and flatten, colour planes, every page of the sandbox's recipes (NDVI, NDVI with a
// palette file, RGB), the raw plane, the file written and flushed. Reports the process's CPU
// time per capture and its ratio to the figure recorded for the pipeline before it was made
// faster (6201c52, on the 2-core development machine); `make bench-compare` measures both side
// by side instead.
#include "benchroot.h"
#include "qvtbgprocs.h"
#include "qvtimagelist.h"
#include "qvtindexproc.h"
#include "qvtprocs.h"
#include "simcapture.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// CPU milliseconds of one capture at 6201c52 on the 2-core development machine, measured with this
// benchmark (median of 17 runs, side by side with the later code; see docs/PERFORMANCE.md). On
// another machine the ratio is only indicative: make bench-compare measures both there.
constexpr double kBaselineCpuMs = 277.0;

const char* const kName = "QVR00001.JPG";

double ProcessCpuMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The sandbox root with one full-size capture; made once, before anything asks for a path.
std::string Root() {
    static const std::string root = [] {
        const std::string& dir = BenchRoot();
        SimCaptureOptions opt;
        opt.exposureUs = 5000;
        opt.seed = 2;
        std::vector<uint8_t> bytes = MakeSimCapture(opt);
        std::string block = ">TIME:1797408298.ILS:000380 000520 000430 000300.TEMP:000072."
                            "EXPOSURE:00005000 Ticks.SERIAL:260001 EOT\n";
        block.resize(METADATASIZE, '\0');
        bytes.insert(bytes.end(), block.begin(), block.end());
        FILE* f = fopen((dir + RAWFILES + "/" + kName).c_str(), "wb");
        if (f) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        return dir;
    }();
    return root;
}

// The sandbox's control files: recipes, palette file, lens and colour factors.
void SandboxSettings() {
    static ChrPal greens = DefaultPalette;
    static const S32 ramp[17] = {0x004B00, 0x006400, 0x1A7F1A, 0x2E9B2E, 0x4CB84C, 0x7FCC3F,
                                 0xA6D936, 0xCCE62E, 0xF2F226, 0xF2D21E, 0xF2B21A, 0xEB8C14,
                                 0xE0660F, 0xCC400A, 0xB32405, 0x8C1400, 0x640A00};
    for (int i = 0; i < 17; ++i)
        greens.intPalette[i] = ramp[i];
    greens.intPalette[17] = 242;
    greens.intPalette[18] = 102;
    const char* ids[MAX_INDEX_PROCS] = {"NDVI", "NDVI", "RGB", "OFF", "OFF", "OFF", "OFF", "OFF"};
    for (int i = 0; i < MAX_INDEX_PROCS; ++i) {
        snprintf(IndexArray[i].indexID, sizeof IndexArray[i].indexID, "%s", ids[i]);
        IndexArray[i].palData = i == 1 ? &greens : nullptr;
    }
    const int cpf[13] = {0, 0, 220, 112, -37, -90, -10, 118, -90, 1, 124, 227, 248};
    std::memcpy(TheCPF, cpf, sizeof cpf);
    CameraBandData[0].rotateBy = 25.0f;
    CameraBandData[0].scaleBy = 9.0f;
    QVTSettings* s = QVTCamGetSettings();
    s->m_alignPlanes = 1;
    s->m_reflectanceCalc = 0;
    s->m_disableRawData = 0;
    SetProcYields(FALSE);
}

void BM_WholeCapture(benchmark::State& state) {
    const std::string root = Root();
    SandboxSettings();
    QVTImageNode node;
    std::memset(&node, 0, sizeof node);
    const std::string part = ZelPartPath(ExtractionPath(kName));
    // One whole capture before timing: the camera builds the vignetting table and maps its work
    // area and page buffers while it waits for its first capture, not per capture.
    std::snprintf(node.fileName, sizeof node.fileName, "%s", kName);
    if (generateRGBBuffers(node.fileName) < 0 || !ExtractIndexImages(&node, &theGeometry, FALSE)) {
        state.SkipWithError("processing failed");
        return;
    }
    unlink(part.c_str());
    double cpu = 0;
    for (auto _ : state) {
        std::snprintf(node.fileName, sizeof node.fileName, "%s", kName);
        const double t0 = ProcessCpuMs();
        if (generateRGBBuffers(node.fileName) < 0 ||
            !ExtractIndexImages(&node, &theGeometry, FALSE)) {
            state.SkipWithError("processing failed");
            break;
        }
        cpu += ProcessCpuMs() - t0;
        state.PauseTiming();
        unlink(part.c_str());
        state.ResumeTiming();
    }
    if (state.iterations() == 0) return;
    const double perCapture = cpu / static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = perCapture;
    state.counters["cpu_vs_6201c52"] = perCapture / kBaselineCpuMs;
}
BENCHMARK(BM_WholeCapture)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(4);

} // namespace
