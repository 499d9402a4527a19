// Fuzz target: the metadata block at the end of a capture file, parsed for the light readings
// and turned into reflectance factors, which must stay finite and above 0.
#include "qvtdebug.h"
#include "qvtprocs.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DebugLevel = 0;
    // The first 24 bytes give calibration values (TheCPF 17..22), the rest fills the block.
    int cpf[26] = {};
    for (size_t i = 0; i < 6 && 4 * i + 4 <= size; ++i)
        std::memcpy(&cpf[17 + i], data + 4 * i, 4);
    const size_t skip = size < 24 ? size : 24;
    char block[METADATASIZE];
    std::memset(block, 0, sizeof block);
    std::memcpy(block, data + skip, size - skip < sizeof block ? size - skip : sizeof block);
    IlsReadings r;
    getIlsValues(block, &r);
    for (int mode = 1; mode <= 2; ++mode) {
        float s[3];
        computeIlsScales(mode, block, cpf, s);
        for (float f : s)
            if (!std::isfinite(f) || !(f > 0.0f)) std::abort();
    }
    return 0;
}
