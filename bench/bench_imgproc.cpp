// Image pipeline on a full-size simulated capture, without the yields: unpack and flatten, the
// vignetting table, the colour conversion.
#include "qvtprocs.h"
#include "simcapture.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelsettings.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Times three stages separately on one shared 3280 x 2464 capture. Each benchmark calls Setup
// first, which changes process-wide settings, and then prepares its stage's input outside the
// timed loop: InitFlatten comes before a load, and a load before the colour conversion.
constexpr U16 kCols = 3280, kRows = 2464;

// The capture as a file, made once.
FILE* CaptureFile() {
    // The initialiser runs once per process, so every load shares one stream and its file
    // position.
    static FILE* f = [] {
        SimCaptureOptions opt;
        opt.exposureUs = 5000;
        std::vector<uint8_t> bytes = MakeSimCapture(opt);
        // The image is followed by METADATASIZE zero bytes, a metadata block without text.
        bytes.resize(bytes.size() + METADATASIZE, 0);
        FILE* t = tmpfile();
        if (t) fwrite(bytes.data(), 1, bytes.size(), t);
        return t;
    }();
    return f;
}

void Setup() {
    SetProcYields(FALSE);
    AllocWorkBuffer();
    CameraBandData[0].rotateBy = 35.0f;
    CameraBandData[0].scaleBy = 2.5f;
    QVTCamGetSettings()->m_reflectanceCalc = 0;
}

// The plane setting is global and must be stored before the load; callers take 0 as success.
S16 LoadFull(S16 alignPlanes) {
    QVTCamGetSettings()->m_alignPlanes = alignPlanes;
    return loadPiRawData(CaptureFile(), const_cast<char*>("QVR00001.JPG"));
}

void BM_UnpackAndFlatten(benchmark::State& state) {
    Setup();
    const S16 alignPlanes = static_cast<S16>(state.range(0));
    InitFlatten(kCols, kRows, TRUE);
    for (auto _ : state)
        if (LoadFull(alignPlanes) != 0) state.SkipWithError("load failed");
    // Read after the loop, so the rate counts pixels of the geometry in force after the last load.
    state.SetItemsProcessed(state.iterations() * theGeometry.width * theGeometry.height);
}
BENCHMARK(BM_UnpackAndFlatten)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_VignettingTable(benchmark::State& state) {
    Setup();
    for (auto _ : state)
        InitFlatten(kCols, kRows, TRUE);
    state.SetItemsProcessed(state.iterations() * kCols * kRows);
}
BENCHMARK(BM_VignettingTable)->Unit(benchmark::kMillisecond);

void BM_ColourConversion(benchmark::State& state) {
    Setup();
    InitFlatten(kCols, kRows, TRUE);
    if (LoadFull(1) != 0) {
        state.SkipWithError("load failed");
        return;
    }
    const size_t n = static_cast<size_t>(kCols) * kRows;
    // The conversion reads a copy of the loaded frame, 3280 x 2464 = 8,081,920 samples, rather
    // than the work buffer itself.
    std::vector<U16> mosaic(GetWorkBuffer(), GetWorkBuffer() + n);
    std::vector<U16> red(n), green(n), blue(n);
    void *r = red.data(), *g = green.data(), *b = blue.data();
    rgbGeometry geo = {1, kCols, kRows, FALSE};
    for (auto _ : state)
        if (!GetRGBPlanes(&r, &g, &b, mosaic.data(), TheCPF, &geo))
            state.SkipWithError("conversion failed");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_ColourConversion)->Unit(benchmark::kMillisecond);

} // namespace
