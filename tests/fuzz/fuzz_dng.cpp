// Fuzz target: the DNG reader given arbitrary file bytes. Whatever it accepts, every row of the
// frame it found is read (from the strips it checked), and the raw block is made from it.
#include "dng.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy: a read past the end is the sanitizer's to see.
    std::vector<uint8_t> file(data, data + size);
    DngRaw raw;
    if (!DngFindRaw(file.data(), file.size(), &raw, nullptr)) return 0;
    std::vector<U16> row(raw.width);
    unsigned sum = 0;
    for (U32 y = 0; y < raw.height; ++y) {
        DngReadRow(file.data(), raw, y, row.data());
        sum += row[raw.width - 1];
    }
    std::vector<U8> block;
    if (DngToRawBlock(file.data(), file.size(), &block, nullptr) && block.size() < 32768) abort();
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
