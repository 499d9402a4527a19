// Fuzz target: bayer.cpf, the colour factors, as the share may leave it.
#include "fuzzroot.h"
#include "zelglobals.h"
#include "zelmain_control.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzroot::Root();
    fuzzroot::Put(CPF_FILE, data, size);
    loadCPFValues();
    return 0;
}
