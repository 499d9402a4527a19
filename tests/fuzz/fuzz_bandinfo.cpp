// Fuzz target: bandinfo.txt as the web front end or the share may leave it; the table it gives
// builds the lens-flattening table, and flattened samples must stay in their range whatever
// the gains (a broken file may give infinite or NaN gains).
#include "fuzzroot.h"
#include "imager.h"
#include "qvtprocs.h"
#include "zelglobals.h"
#include "zelmain_control.h"
#include "zelsettings.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzroot::Root();
    static bool once = [] {
        // A small sensor keeps each table build quick.
        QVTCamGetSettings()->m_kexBands = 1;
        QVTCamGetSettings()->m_resFactor = 0;
        QVTImagerGetInfo()->fullWidth = 64;
        QVTImagerGetInfo()->fullHeight = 48;
        SetProcYields(FALSE);
        return true;
    }();
    (void)once;
    fuzzroot::Put(BANDALIGN_FILE, data, size);
    struct stat st = fuzzroot::StatOf(BANDALIGN_FILE);
    if (initAlignmentTable(&st)) return 0;
    if (strnlen(CameraBandData[0].bandInfo, sizeof CameraBandData[0].bandInfo) ==
        sizeof CameraBandData[0].bandInfo)
        abort();
    U16 row[64];
    for (U16 r = 0; r < 48; r += 7) {
        for (U16 c = 0; c < 64; ++c) row[c] = (U16)((c * 97 + r * 13) % 1024);
        flattenLens(row, 64, r);
        for (U16 v : row)
            if (v > VIGRANGE) abort();
    }
    return 0;
}
