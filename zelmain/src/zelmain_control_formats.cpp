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
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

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

typedef char FileBuf[CONTROL_FILE_MAX + 1];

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

// A whole number in `s` and nothing else but blanks (a line's carriage return included), within
// the range of an int.
bool isWholeNumber(const char* s) {
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(s, &end, 10);
    if (end == s || errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
    return *end == '\0';
}

// A number in `s` and nothing else but blanks ("nan" and "inf" read, and count as 0 later).
bool isNumber(const char* s) {
    char* end = nullptr;
    strtod(s, &end);
    if (end == s) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
    return *end == '\0';
}

std::string lineReason(int line, const char* what) {
    return "line " + std::to_string(line) + " " + what;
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

// The lines of a small file of one value a line (bayer.cpf, a palette file), at most `most`
// of them, each without its line feed; "" when they read as such, else why not. A line keeps
// its first LINE_CHARS characters, as the loaders read it; a longer one is not a value.
std::string readValueLines(const std::string& file, int most, std::vector<std::string>* lines) {
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) return strerror(errno);
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        return "not a file";
    }
    if (st.st_size == 0 || st.st_size > CONTROL_FILE_MAX) {
        fclose(f);
        return st.st_size == 0 ? "empty" : "longer than 2048 bytes";
    }
    FileBuf data;
    size_t len = readSmallFile(f, st.st_size, data);
    for (size_t pos = 0; pos < len && (int)lines->size() < most;) {
        const char* nl = (const char*)memchr(data + pos, '\n', len - pos);
        size_t end = nl ? (size_t)(nl - data) : len;
        std::string line(data + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const int number = (int)lines->size() + 1;
        if (line.size() > LINE_CHARS) return lineReason(number, "is too long");
        for (char c : line)
            if ((unsigned char)c < ' ' && c != '\t') return lineReason(number, "holds a control character");
        lines->push_back(line);
        pos = end + 1;
    }
    return lines->empty() ? "empty" : "";
}

// The comma-separated fields of one line (a line feed or the end of the data ends it); a field
// also ends at an apostrophe, which no field may contain. Missing fields are empty.
struct Fields {
    std::string text[BAND_FIELDS];
    const char* operator[](int i) const { return text[i].c_str(); }
};

// Splits the line at `pos`; returns the position after its line feed, or 0 when the data end first.
// `fields` gets how many fields the line has.
size_t splitLine(const char* data, size_t len, size_t pos, int count, Fields& out,
                 int* fields = nullptr) {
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
    if (fields) *fields = field + 1;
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

} // namespace

std::string ReadPaletteFile(const std::string& file, ChrPal* out) {
    std::vector<std::string> lines;
    std::string why = readValueLines(file, PALETTE_LINES, &lines);
    // The colours must be numbers; a limit line that is none reads as 0, as it always did.
    for (size_t i = 0; why.empty() && i < lines.size() && i < PALETTE_COLOURS; ++i)
        if (!isWholeNumber(lines[i].c_str())) why = lineReason((int)i + 1, "is not a whole number");
    if (!why.empty()) return why;
    out->intPalette[PALETTE_COLOURS] = -1;
    out->intPalette[PALETTE_COLOURS + 1] = -1;
    for (size_t i = 0; i < lines.size(); ++i)
        out->intPalette[i] = i < PALETTE_COLOURS ? toInt(lines[i].c_str()) : paletteLimit(lines[i].c_str());
    return "";
}

namespace {

// Reads palette `name` of `folder` over `out`, which holds the starting colours; false when it
// cannot be opened. Only a plain name in the palette folder is taken (the name comes from
// outside). A palette that does not read as one is named, and its copy in `lastGood` (a folder,
// "" for none) is read instead when that one does.
bool readPaletteFile(const std::string& folder, const char* name, ChrPal& out,
                     const std::string& lastGood) {
    if (!usablePaletteName(name)) return false;
    const std::string shownAs = std::string("PALETTES/") + name;
    ChrPal loaded = out;
    std::string why = ReadPaletteFile(folder + "/" + name, &loaded);
    if (why.empty()) {
        out = loaded;
        ControlFileGood(shownAs.c_str());
        return true;
    }
    if (why == strerror(ENOENT)) return false; // a missing palette: the built-in one, as always
    bool home = !lastGood.empty() && ReadPaletteFile(lastGood + "/" + name, &loaded).empty();
    ControlFileBroken(shownAs.c_str(), why, home ? "its home copy is in use" : "the built-in palette is in use");
    if (home) out = loaded;
    return home;
}

// Stores one recipe line in its slot; the slot changes under the palette lock.
void loadRecipe(int slot, const Fields& fields, const std::string& paletteFolder,
                const std::string& lastGoodPalettes) {
    QVTIndexInfo& recipe = IndexArray[slot];
    char palette[FIELD_CHARS + 1];
    copyText(palette, sizeof(palette), fields[5], FIELD_CHARS);
    noLineFeeds(palette);

    bool builtIn = strncmp(palette, "default", 7) == 0;
    // A reused palette starts from its old colours, a new one from the built-in palette.
    ChrPal loaded = recipe.palData ? *recipe.palData : DefaultPalette;
    bool opened = !builtIn && readPaletteFile(paletteFolder, palette, loaded, lastGoodPalettes);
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

namespace {

// Why the line at `pos` is not a recipe line ("" when it is): six fields, no apostrophe, and no
// control character before the palette field (which ends at its first one).
std::string recipeLineReason(const char* data, size_t len, size_t pos, int line) {
    int commas = 0;
    bool inPalette = false;
    for (; pos < len && data[pos] != '\n'; ++pos) {
        const unsigned char c = (unsigned char)data[pos];
        if (c == ',') {
            if (++commas == INDEX_FIELDS - 1) inPalette = true;
        } else if (c == '\'') {
            return lineReason(line, "holds an apostrophe");
        } else if (c < ' ' && !inPalette) {
            return lineReason(line, "holds a control character");
        }
    }
    if (commas != INDEX_FIELDS - 1) return lineReason(line, "does not have 6 fields");
    return "";
}

std::string sizeReason(off_t size) {
    return size <= 0 ? "empty" : "longer than 2048 bytes";
}

} // namespace

BOOL LoadIndexFormFrom(const std::string& file, const std::string& paletteFolder, off_t size,
                       std::string* why, const std::string& lastGoodPalettes) {
    std::string unused;
    std::string& reason = why ? *why : unused;
    reason.clear();
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) {
        reason = strerror(errno);
        return TRUE;
    }
    FileBuf data;
    size_t len = readSmallFile(f, size, data);
    if (len == 0) {
        reason = sizeReason(size);
        return TRUE;
    }
    size_t pos = 0;
    for (int slot = 0; slot < MAX_INDEX_PROCS; ++slot) {
        if (pos >= len) {
            reason = std::to_string(slot) + " recipe lines, not 8";
            return TRUE;
        }
        // The recipes before a broken line keep their new content, as those of a short file do.
        reason = recipeLineReason(data, len, pos, slot + 1);
        if (!reason.empty()) return TRUE;
        Fields fields;
        pos = splitLine(data, len, pos, INDEX_FIELDS, fields);
        loadRecipe(slot, fields, paletteFolder, lastGoodPalettes);
        if (pos == 0) {
            reason = "it ends before its eighth line feed";
            return TRUE;
        }
    }
    return FALSE;
}

BOOL initAlignmentTable(struct stat* theStat, std::string* why) {
    QVTSettings* settings = QVTCamGetSettings();
    if (LoadBandTableFrom(ZelPath(BANDALIGN_FILE), BANDALIGN_FILE, theStat ? theStat->st_size : 0,
                          settings->m_kexBands, why))
        return TRUE;
    RebuildFlattening();
    return FALSE;
}

void RebuildFlattening() {
    QVTSettings* settings = QVTCamGetSettings();
    ImagerInfo* info = QVTImagerGetInfo();
    U16 cols = info->fullWidth, rows = info->fullHeight;
    if (settings->m_resFactor != 0) {
        cols /= 2;
        rows /= 2;
    }
    InitFlatten(cols, rows, TRUE);
    DebugMsg(3, "\rAlignments Read\n");
}

namespace {

// One band line read into `band`; "" when it reads as one, else why not: nine or ten fields,
// whole numbers for the offsets and the last five, numbers for strength and exponent, a label.
std::string readBandLine(const Fields& f, int fields, int line, QVTBandData* band) {
    if (fields < BAND_FIELDS - 1 || fields > BAND_FIELDS)
        return lineReason(line, "does not have 9 or 10 fields");
    for (int i : {0, 1, 5, 6, 7, 8, 9}) {
        if (i == 9 && fields == BAND_FIELDS - 1) continue;
        if (!isWholeNumber(f[i])) return lineReason(line, "has a field that is not a whole number");
    }
    if (!isNumber(f[2]) || !isNumber(f[3])) return lineReason(line, "has a factor that is not a number");
    if (f.text[4].empty()) return lineReason(line, "has no band label");
    for (char c : f.text[4])
        if ((unsigned char)c < ' ') return lineReason(line, "holds a control character");
    char label[sizeof(band->bandInfo)];
    copyText(label, sizeof(label), f[4], sizeof(label) - 1);
    *band = {};
    band->xOffset = toInt(f[0]);
    band->yOffset = toInt(f[1]);
    band->rotateBy = toFloat(f[2]);
    band->scaleBy = toFloat(f[3]);
    memcpy(band->bandInfo, label, sizeof(label));
    band->expPercent = toInt(f[5]);
    band->ILSCalExp = toInt(f[6]);
    band->ILSCalValue = toInt(f[7]);
    band->spare1 = toInt(f[8]);
    band->spare2 = toInt(f[9]); // a missing tenth field counts as 0
    return "";
}

} // namespace

namespace {

// Reads the first `bands` band lines into `read` (`count` of them); TRUE when the file does not
// read as a band description.
BOOL readBandTable(const std::string& file, const char* shownAs, off_t size, int bands,
                   QVTBandData read[MAX_BANDS], int* count, std::string& reason) {
    reason.clear();
    *count = 0;
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) {
        reason = strerror(errno);
        if (shownAs) DebugMsg(2, "\rCould not open %s\n", shownAs);
        return TRUE;
    }
    FileBuf data;
    size_t len = readSmallFile(f, size, data);
    if (len == 0) {
        reason = sizeReason(size);
        if (shownAs) DebugMsg(2, "\rbad align data in %s\n", shownAs);
        return TRUE;
    }
    if (bands < 0) bands = 0;
    if (bands > MAX_BANDS) bands = MAX_BANDS;
    size_t pos = 0;
    for (int b = 0; b < bands && pos < len; ++b) {
        Fields f;
        int fields = 0;
        size_t next = splitLine(data, len, pos, BAND_FIELDS, f, &fields);
        reason = readBandLine(f, fields, b + 1, &read[b]);
        if (!reason.empty()) return TRUE;
        ++*count;
        if (shownAs) DebugMsg(3, "\r%s %s %s %s %s\n", f[0], f[1], f[2], f[3], f[4]);
        if (next == 0) break;
        pos = next;
    }
    return FALSE;
}

} // namespace

BOOL LoadBandTableFrom(const std::string& file, const char* shownAs, off_t size, int bands,
                       std::string* why) {
    std::string unused;
    // Every line is read before any is taken: a broken file leaves the table as it was.
    QVTBandData read[MAX_BANDS];
    int count = 0;
    if (readBandTable(file, shownAs, size, bands, read, &count, why ? *why : unused)) return TRUE;
    for (int b = 0; b < count; ++b) CameraBandData[b] = read[b];
    return FALSE;
}

void loadCPFValues() {
    LoadCPFValuesFrom(ZelPath(CPF_FILE));
}

namespace {

std::string readCPFLines(const std::string& file, std::vector<std::string>* lines) {
    std::string reason = readValueLines(file, NUM_CPF, lines);
    for (size_t i = 0; reason.empty() && i < lines->size(); ++i)
        if (!isWholeNumber((*lines)[i].c_str())) reason = lineReason((int)i + 1, "is not a whole number");
    return reason;
}

// Why indices.txt does not read as eight recipe lines ("" when it does); nothing is loaded.
std::string indexFormReason(const std::string& file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return strerror(errno);
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) return strerror(errno);
    FileBuf data;
    size_t len = readSmallFile(f, st.st_size, data);
    if (len == 0) return sizeReason(st.st_size);
    size_t pos = 0;
    for (int line = 1; line <= MAX_INDEX_PROCS; ++line) {
        if (pos >= len) return std::to_string(line - 1) + " recipe lines, not 8";
        std::string why = recipeLineReason(data, len, pos, line);
        if (!why.empty()) return why;
        const char* nl = (const char*)memchr(data + pos, '\n', len - pos);
        if (!nl) return "it ends before its eighth line feed";
        pos = (size_t)(nl - data) + 1;
    }
    return "";
}

} // namespace

std::string ControlFileReason(const std::string& file, const char* cameraPath) {
    std::string why;
    if (strcmp(cameraPath, BANDALIGN_FILE) == 0) {
        struct stat st;
        if (stat(file.c_str(), &st) != 0) return strerror(errno);
        QVTBandData read[MAX_BANDS];
        int count = 0;
        readBandTable(file, nullptr, st.st_size, QVTCamGetSettings()->m_kexBands, read, &count, why);
    } else if (strcmp(cameraPath, CPF_FILE) == 0) {
        std::vector<std::string> lines;
        why = readCPFLines(file, &lines);
    } else if (strcmp(cameraPath, INDEX_FILE) == 0) {
        why = indexFormReason(file);
    } else if (strcmp(cameraPath, SETTINGS_FILE) == 0) {
        QVTSettings scratch = *QVTCamGetSettings();
        ReadSettingsFrom(&scratch, file, nullptr, nullptr, &why);
    } else if (strncmp(cameraPath, PALETTE_FOLDER "/", strlen(PALETTE_FOLDER) + 1) == 0) {
        ChrPal scratch = DefaultPalette;
        why = ReadPaletteFile(file, &scratch);
    }
    return why;
}

BOOL LoadCPFValuesFrom(const std::string& file, std::string* why) {
    std::string unused;
    std::string& reason = why ? *why : unused;
    std::vector<std::string> lines;
    reason = readCPFLines(file, &lines);
    if (!reason.empty()) return TRUE;
    for (size_t i = 0; i < lines.size(); ++i) TheCPF[i] = toInt(lines[i].c_str());
    return FALSE;
}
