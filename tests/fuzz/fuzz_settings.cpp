// Fuzz target: settings text as the web front end or the console may send it.
#include "zelsettings.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QVTSettings s;
    memset(&s, 0, sizeof(s));
    UnpackSettings(&s, reinterpret_cast<const char*>(data), (int)(size > 8192 ? 8192 : size));
    return 0;
}
