// Control-file tables: index recipes, the built-in palette, the band description, colour factors.
#include "zelglobals.h"

QVTIndexInfo IndexArray[MAX_INDEX_PROCS] = {
    {"NDVI", "720-10", "900-20", "*", "*", nullptr}, {"OFF", "720-10", "900-20", "*", "*", nullptr},
    {"OFF", "720-10", "900-20", "*", "*", nullptr},  {"OFF", "720-10", "900-20", "*", "*", nullptr},
    {"OFF", "720-10", "900-20", "*", "*", nullptr},  {"OFF", "720-10", "900-20", "*", "*", nullptr},
    {"OFF", "720-10", "900-20", "*", "*", nullptr},  {"OFF", "720-10", "900-20", "*", "*", nullptr},
};

ChrPal DefaultPalette = {.intPalette = {4210704, 4202512, 4210720, 4202528, 4202560, 4198464, 1065024,
                                        2113600, 4210752, 11822120, 10516520, 10526740, 5283880,
                                        7915560, 2662460, 51320, 65280, 255, 1}};

QVTBandData CameraBandData[MAX_BANDS] = {{0, 0, 0.0f, 9.0f, "800-10", 0, 0, 0, 0, 0}};

int TheCPF[NUM_CPF] = {0, 0, 220, 112, -37, -90, -10, 118, -90, 1, 124, 227, 248};
