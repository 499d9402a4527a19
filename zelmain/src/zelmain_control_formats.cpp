// Control-file formats: index recipes with their palette files, band description, colour factors.
#include "zelmain_control.h"

#include "imager.h"
#include "qvtdebug.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#define FIELD_CHARS 19 // recipe texts are stored with at most 19 characters
#define LINE_CHARS 19  // palette and factor lines are read with at most 19 characters
#define PALETTE_LINES 19
#define PALETTE_COLOURS 17
#define INDEX_FIELDS 6
#define BAND_FIELDS 10

void noLineFeeds(char* s) {
    for (; *s; ++s) {
        if ((unsigned char)*s <= 31) {
            *s = '\0';
            return;
        }
    }
}

namespace {

typedef char LineBuf[LINE_CHARS + 1];
typedef char FileBuf[CONTROL_FILE_MAX + 1];

// The next line of `f`, its first LINE_CHARS characters kept; false at the end of the file.
bool readLine(FILE* f, LineBuf buf) {
    int c;
    size_t n = 0;
    bool any = false;
    while ((c = fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (n < LINE_CHARS) buf[n++] = (char)c;
    }
    buf[n] = '\0';
    return any;
}

int toInt(const char* s) {
    long v = strtol(s, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

// Outside input: a value that is not a finite number counts as 0.
float toFloat(const char* s) {
    float v = strtof(s, nullptr);
    return std::isfinite(v) ? v : 0.0f;
}

// A palette limit: the fraction v (-1 to +1) as (v + 1) x 128, truncated, limited to 1..255.
S32 paletteLimit(const char* s) {
    double x = (strtod(s, nullptr) + 1.0) * 128.0;
    if (!(x >= 1.0)) return 1; // also catches a value that is not a number
    if (x > 255.0) return 255;
    return (S32)x;
}

// Reads a whole control file of `size` bytes (its status record's size) and closes it; 0 when
// the size is unusable.
size_t readSmallFile(FILE* f, off_t size, FileBuf data) {
    size_t got = 0;
    if (size > 0 && size <= CONTROL_FILE_MAX) got = fread(data, 1, (size_t)size, f);
    fclose(f);
    data[got] = '\0';
    return got;
}

// The comma-separated fields of one line (a line feed or the end of the data ends it); a field
// also ends at an apostrophe, which no field may contain. Missing fields are empty.
struct Fields {
    std::string text[BAND_FIELDS];
    const char* operator[](int i) const { return text[i].c_str(); }
};

// Splits the line at `pos`; returns the position after its line feed, or 0 when the data end first.
size_t splitLine(const char* data, size_t len, size_t pos, int count, Fields& out) {
    int field = 0;
    bool cut = false;
    for (; pos < len && data[pos] != '\n'; ++pos) {
        char c = data[pos];
        if (c == ',') {
            ++field;
            cut = false;
        } else if (c == '\'') {
            cut = true;
        } else if (field < count && !cut) {
            out.text[field] += c;
        }
    }
    return pos < len ? pos + 1 : 0;
}

// Copies at most `chars` characters of `src` into the buffer, zero-filled.
void copyText(char* dst, size_t size, const char* src, size_t chars) {
    memset(dst, 0, size);
    strncpy(dst, src, chars < size - 1 ? chars : size - 1);
}

BOOL usablePaletteName(const char* name) {
    return name[0] && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// Reads palette file `name` of `folder` over `out`, which holds the starting colours; false when
// it cannot be opened. Only a plain name in the palette folder is taken (the name comes from
// outside).
bool readPaletteFile(const std::string& folder, const char* name, ChrPal& out) {
    if (!usablePaletteName(name)) return false;
    FILE* f = fopen((folder + "/" + name).c_str(), "r");
    if (!f) return false;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        return false;
    }
    out.intPalette[PALETTE_COLOURS] = -1;
    out.intPalette[PALETTE_COLOURS + 1] = -1;
    LineBuf line;
    for (int i = 0; i < PALETTE_LINES && readLine(f, line); ++i) {
        noLineFeeds(line);
        out.intPalette[i] = i < PALETTE_COLOURS ? toInt(line) : paletteLimit(line);
    }
    fclose(f);
    return true;
}

// Stores one recipe line in its slot; the slot changes under the palette lock.
void loadRecipe(int slot, const Fields& fields, const std::string& paletteFolder) {
    QVTIndexInfo& recipe = IndexArray[slot];
    char palette[FIELD_CHARS + 1];
    copyText(palette, sizeof(palette), fields[5], FIELD_CHARS);
    noLineFeeds(palette);

    bool builtIn = strncmp(palette, "default", 7) == 0;
    // A reused palette starts from its old colours, a new one from the built-in palette.
    ChrPal loaded = recipe.palData ? *recipe.palData : DefaultPalette;
    bool opened = !builtIn && readPaletteFile(paletteFolder, palette, loaded);
    {
        std::lock_guard<std::mutex> g(PaletteLock);
        copyText(recipe.indexID, sizeof(recipe.indexID), fields[0], FIELD_CHARS);
        copyText(recipe.bandOne, sizeof(recipe.bandOne), fields[1], FIELD_CHARS);
        copyText(recipe.bandTwo, sizeof(recipe.bandTwo), fields[2], FIELD_CHARS);
        copyText(recipe.bandThree, sizeof(recipe.bandThree), fields[3], FIELD_CHARS);
        copyText(recipe.bandFour, sizeof(recipe.bandFour), fields[4], FIELD_CHARS);
        if (opened) {
            if (!recipe.palData) recipe.palData = new (std::nothrow) ChrPal;
            if (recipe.palData) *recipe.palData = loaded;
        } else {
            // The built-in palette, chosen or as the fallback: the old buffer is released.
            delete recipe.palData;
            recipe.palData = nullptr;
        }
    }
    if (builtIn || opened)
        DebugMsg(3, "\r%s %s %s %s %s %s\n", recipe.indexID, recipe.bandOne, recipe.bandTwo,
                 recipe.bandThree, recipe.bandFour, palette);
}

} // namespace

BOOL initIndexForm(struct stat theStat) {
    return LoadIndexFormFrom(ZelPath(INDEX_FILE), ZelPath(PALETTE_FOLDER), theStat.st_size);
}

BOOL LoadIndexFormFrom(const std::string& file, const std::string& paletteFolder, off_t size) {
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) return TRUE;
    FileBuf data;
    size_t len = readSmallFile(f, size, data);
    if (len == 0) return TRUE;
    size_t pos = 0;
    for (int slot = 0; slot < MAX_INDEX_PROCS; ++slot) {
        if (pos >= len) return TRUE;
        Fields fields;
        pos = splitLine(data, len, pos, INDEX_FIELDS, fields);
        loadRecipe(slot, fields, paletteFolder);
        if (pos == 0) return TRUE;
    }
    return FALSE;
}

BOOL initAlignmentTable(struct stat* theStat) {
    QVTSettings* settings = QVTCamGetSettings();
    if (LoadBandTableFrom(ZelPath(BANDALIGN_FILE), BANDALIGN_FILE, theStat ? theStat->st_size : 0,
                          settings->m_kexBands))
        return TRUE;
    ImagerInfo* info = QVTImagerGetInfo();
    U16 cols = info->fullWidth, rows = info->fullHeight;
    if (settings->m_resFactor != 0) {
        cols /= 2;
        rows /= 2;
    }
    InitFlatten(cols, rows, TRUE);
    DebugMsg(3, "\rAlignments Read\n");
    return FALSE;
}

BOOL LoadBandTableFrom(const std::string& file, const char* shownAs, off_t size, int bands) {
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) {
        DebugMsg(2, "\rCould not open %s\n", shownAs);
        return TRUE;
    }
    FileBuf data;
    size_t len = readSmallFile(f, size, data);
    if (len == 0) {
        DebugMsg(2, "\rbad align data in %s\n", shownAs);
        return TRUE;
    }
    if (bands < 0) bands = 0;
    if (bands > MAX_BANDS) bands = MAX_BANDS;
    size_t pos = 0;
    for (int b = 0; b < bands && pos < len; ++b) {
        Fields f;
        size_t next = splitLine(data, len, pos, BAND_FIELDS, f);
        QVTBandData band = {};
        band.xOffset = toInt(f[0]);
        band.yOffset = toInt(f[1]);
        band.rotateBy = toFloat(f[2]);
        band.scaleBy = toFloat(f[3]);
        copyText(band.bandInfo, sizeof(band.bandInfo), f[4], sizeof(band.bandInfo) - 1);
        noLineFeeds(band.bandInfo);
        band.expPercent = toInt(f[5]);
        band.ILSCalExp = toInt(f[6]);
        band.ILSCalValue = toInt(f[7]);
        band.spare1 = toInt(f[8]);
        band.spare2 = toInt(f[9]); // a missing tenth field counts as 0
        CameraBandData[b] = band;
        DebugMsg(3, "\r%s %s %s %s %s\n", f[0], f[1], f[2], f[3], f[4]);
        if (next == 0) break;
        pos = next;
    }
    return FALSE;
}

void loadCPFValues() {
    LoadCPFValuesFrom(ZelPath(CPF_FILE));
}

BOOL LoadCPFValuesFrom(const std::string& file) {
    FILE* f = fopen(file.c_str(), "r");
    if (!f) return TRUE;
    LineBuf line;
    for (int n = 0; n < NUM_CPF && readLine(f, line); ++n) {
        noLineFeeds(line);
        TheCPF[n] = toInt(line);
    }
    fclose(f);
    return FALSE;
}
