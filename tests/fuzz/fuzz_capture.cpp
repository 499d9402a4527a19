// Fuzz target: the capture loader given arbitrary file bytes. The input is the end of a capture
// file (the metadata block and the raw rows before it, the part the loader reads); what it does
// not cover is zeros, so every input reaches the size classes, the unpacking and the flattening.
// The first byte picks the size (half size, or too short), the reduction and the RAM-disk copy.
// Full-size files take the same steps with other constants; they are left out because each change
// of size rebuilds the eight-million-entry flattening table, which would starve the fuzzer.
#include "fuzzroot.h"
#include "imager.h"
#include "qvtprocs.h"
#include "zelglobals.h"
#include "zelsettings.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzroot::Root();
    static U16* work = [] {
        SetProcYields(FALSE);
        return AllocWorkBuffer();
    }();
    if (!work || size == 0) return 0;
    const U8 mode = data[0];
    ++data;
    --size;
    // Half size (with a JPEG part of some length), or one byte short of the half-size class.
    const long sizes[4] = {V2HALFSIZE + 60000L, V2HALFSIZE + 2596864L - 2542848L, V2HALFSIZE + 8000L,
                           V2HALFSIZE - 1L};
    const long fileSize = sizes[mode & 3];
    static std::vector<uint8_t> file;
    file.assign((size_t)fileSize, 0);
    const size_t tail = size < file.size() ? size : file.size();
    memcpy(file.data() + file.size() - tail, data, tail);
    FILE* f = fmemopen(file.data(), file.size(), "rb");
    if (!f) return 0;
    QVTCamGetSettings()->m_alignPlanes = (S16)((mode >> 2) & 7);
    doDelete = (mode & 0x20) ? TRUE : FALSE;
    char name[] = "QVR00001.JPG";
    const S16 loaded = loadPiRawData(f, name);
    fclose(f);
    doDelete = FALSE;
    if (loaded < 0) return 0;
    if (theGeometry.width > NUMCOLS_8M || theGeometry.height > NUMROWS_8M) abort();
    const size_t n = (size_t)theGeometry.width * theGeometry.height;
    for (size_t i = 0; i < n; i += 997)
        if (work[i] > VIGRANGE) abort();
    // The collapse of the larger reductions works on what was loaded.
    const S16 align = (S16)(4 + ((mode >> 6) & 3));
    U16 factor = CollapseFactorFor(align, &theGeometry);
    if (factor > 1) collapseRawData(factor, &theGeometry);
    return 0;
}
