// Fuzz target: indices.txt as the web front end or the share may leave it, with a palette file.
// The input is the recipe text, then (after a line "@@") the palette file that every palette
// name of the sandbox's recipes ("ndvigreen.pal") reads.
#include "fuzzroot.h"
#include "zelglobals.h"
#include "zelmain_control.h"

#include <cstdint>
#include <cstring>
#include <mutex>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzroot::Root();
    const char* text = reinterpret_cast<const char*>(data);
    const char* sep = static_cast<const char*>(memmem(text, size, "\n@@\n", 4));
    size_t recipes = sep ? (size_t)(sep - text) + 1 : size;
    fuzzroot::Put(INDEX_FILE, data, recipes);
    if (sep) fuzzroot::Put(PALETTE_FOLDER "/ndvigreen.pal", sep + 4, size - recipes - 3);
    initIndexForm(fuzzroot::StatOf(INDEX_FILE));
    // Every slot holds terminated texts and a palette with its limits in range.
    std::lock_guard<std::mutex> g(PaletteLock);
    for (const QVTIndexInfo& r : IndexArray) {
        if (strnlen(r.indexID, sizeof r.indexID) == sizeof r.indexID) abort();
        if (r.palData)
            for (int i = 17; i < 19; ++i) {
                int v = r.palData->intPalette[i];
                if (v != -1 && (v < 1 || v > 255)) abort();
            }
    }
    return 0;
}
