// zelproc's command line: options, their checks and the help text.
#include "zelproc.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

// The text is one literal that ProcUsage hands out. The limits it describes are enforced
// separately in ParseProcOptions, so a changed option or range has to be edited in both places.
const char kUsage[] =
    "Usage: zelproc DISK_DIR OUTPUT... [OPTION]...\n"
    "       zelproc CAPTURE... OUTPUT... [OPTION]...\n"
    "Processes a flight's captures on a workstation: DISK_DIR is a copy of the camera's data\n"
    "disk (settings.txt, indices.txt, bandinfo.txt, bayer.cpf, PALETTES, and the captures in\n"
    "ZELJPGS); or name capture files (QVR/QVA files with their raw and metadata blocks) and\n"
    "give the control files with the options below. Inputs are only read.\n"
    "\n"
    "Outputs (at least one; each folder is made when missing):\n"
    "  --extract DIR      the camera's extraction file of each capture (QVX00012.TIF), byte for\n"
    "                     byte as the camera writes it for the same settings and control files\n"
    "  --survey DIR       one 16-bit single-band TIFF per band and capture (near-infrared, red,\n"
    "                     green: QVS00012_1_NIR.TIF, _2_Red, _3_Green) with EXIF, GPS and an XMP\n"
    "                     packet (BandName, CentralWavelength, CaptureUUID, ...) for survey tools\n"
    "  --map DIR          captures.geojson and captures.kml: where each capture was taken;\n"
    "                     footprints.geojson and footprints.kml: its footprint on the ground\n"
    "\n"
    "Inputs (default: the files of DISK_DIR; without them, the camera's built-in ones):\n"
    "  --settings FILE    settings.txt\n"
    "  --indices FILE     indices.txt (index recipes)\n"
    "  --palettes DIR     the folder of the recipes' palette files\n"
    "  --bandinfo FILE    bandinfo.txt (line 1 near-infrared, 2 red, 3 green: flattening and\n"
    "                     the bands' \"CENTRE-WIDTH\" labels in nm)\n"
    "  --cpf FILE         bayer.cpf (colour factors)\n"
    "\n"
    "Processing (default: the settings file's):\n"
    "  --planes N         picture size, m_alignPlanes: 1 full size, 2 half, 3 a quarter, 4 and\n"
    "                     up smaller still (settings with processing off give full size)\n"
    "  --reflectance N    0 off, 1 exposure-normalised, 2 ratio-based\n"
    "  --ground-altitude M  height of the ground above sea level in metres, for the footprints\n"
    "                     of captures whose position has no height above home (default 0)\n"
    "\n"
    "Running:\n"
    "  --jobs N           captures processed at once (default: one per processor)\n"
    "  --force            replace existing output files (never done without it)\n"
    "  --verbose          the camera pipeline's own messages on standard error\n"
    "  --help             this text\n"
    "\n"
    "A progress line is shown when standard error is a terminal. A capture that cannot be\n"
    "processed is named with the reason and the others go on; the summary follows at the end.\n"
    "Exit status: 0 all done, 1 a capture failed, 2 nothing could be done (bad arguments).\n"
    "Dates are the capture's time in the local time zone (TZ), as the camera writes them: run\n"
    "with the camera's zone (TZ=UTC for a camera left on UTC) for files equal to the camera's.\n";

// stat follows symbolic links, so a link to a folder counts as one. A path that does not exist
// gives false, and ParseProcOptions then lists it as a capture file without complaint.
bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes a decimal number only if it fills the whole text: "4" passes, "4x" stops at the x and
// fails, and an empty text fails because no digit was read. On failure *out keeps its earlier
// value.
bool readInt(const char* text, long lo, long hi, int* out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    const long v = strtol(text, &end, 10);
    // The range is checked while the value is still a long, so the cast to int below cannot cut it
    // short as long as lo and hi fit an int.
    if (end == text || *end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
    *out = (int)v;
    return true;
}

// Like readInt, but for fractions and without a range. The finite check is needed because strtod
// accepts "nan" and "inf", and turns "1e999" into infinity.
bool readReal(const char* text, double* out) {
    char* end = nullptr;
    const double v = strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

} // namespace

const char* ProcUsage() {
    return kUsage;
}

// Fills *o from left to right, a repeated option replacing its earlier value, then checks that
// there is an output and an input. On FALSE, *why has the reason and *o may be partly filled. TRUE
// with o->help set skips those final checks, so the caller must look at help before using the
// rest.
BOOL ParseProcOptions(int argc, char** argv, ProcOptions* o, std::string* why) {
    std::vector<std::string> positional;
    struct Text {
        const char* name;
        std::string* value;
    } texts[] = {{"--extract", &o->extractDir},
                 {"--survey", &o->surveyDir},
                 {"--map", &o->mapDir},
                 {"--settings", &o->settingsFile},
                 {"--indices", &o->indicesFile},
                 {"--palettes", &o->paletteDir},
                 {"--bandinfo", &o->bandinfoFile},
                 {"--cpf", &o->cpfFile}};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            o->help = true;
            return TRUE;
        }
        if (a == "--force") {
            o->force = true;
            continue;
        }
        if (a == "--verbose") {
            o->verbose = true;
            continue;
        }
        // Words after a bare "--" are all inputs, which allows a capture whose name itself begins
        // with two dashes.
        if (a == "--") {
            for (++i; i < argc; ++i)
                positional.push_back(argv[i]);
            break;
        }
        // Only two dashes mark an option here, so a word such as "-x" is taken as an input path.
        if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
            positional.push_back(a);
            continue;
        }
        // Every other option takes a value, as the next word or after '='.
        std::string name = a, value;
        // Only the first '=' splits, so "--map=a=b" gives the name "--map" and the value "a=b".
        const size_t eq = a.find('=');
        bool haveValue = eq != std::string::npos;
        if (haveValue) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        } else if (i + 1 < argc) {
            // The next word is taken whatever it starts with, so "--ground-altitude -12" works.
            // Advancing i keeps the loop from reading it again as an input.
            value = argv[++i];
            haveValue = true;
        }
        bool known = false;
        for (const Text& t : texts)
            if (name == t.name) {
                known = true;
                // An empty value, as in "--map=", is refused because an empty string in *o stands
                // for an option not given.
                if (!haveValue || value.empty()) {
                    *why = name + " needs a value";
                    return FALSE;
                }
                *t.value = value;
            }
        if (known) continue;
        const bool number = name == "--jobs" || name == "--planes" || name == "--reflectance";
        // Tested before the missing value, so a misspelt last option is reported as unknown.
        if (!number && name != "--ground-altitude") {
            *why = "unknown option " + name;
            return FALSE;
        }
        if (!haveValue) {
            *why = name + " needs a value";
            return FALSE;
        }
        // At most one of the four names matches. "--jobs=" gets this far with an empty value and
        // is refused by readInt.
        bool ok = true;
        if (name == "--jobs") ok = readInt(value.c_str(), 1, 1024, &o->jobs);
        if (name == "--planes") ok = readInt(value.c_str(), 1, 18, &o->alignPlanes);
        if (name == "--reflectance") ok = readInt(value.c_str(), 0, 2, &o->reflectance);
        if (name == "--ground-altitude") ok = readReal(value.c_str(), &o->groundAltitude);
        if (!ok) {
            *why = name + ": \"" + value + "\" is not a value it takes (see --help)";
            return FALSE;
        }
    }
    if (o->extractDir.empty() && o->surveyDir.empty() && o->mapDir.empty()) {
        *why = "no output asked for: give --extract, --survey or --map (see --help)";
        return FALSE;
    }
    if (positional.empty()) {
        *why = "no input: give a copy of the data disk or capture files (see --help)";
        return FALSE;
    }
    // A folder is accepted only as the sole input; then o->captures stays empty and o->diskDir
    // tells the two forms of the command apart.
    if (positional.size() == 1 && isFolder(positional[0])) {
        o->diskDir = positional[0];
        return TRUE;
    }
    for (const std::string& p : positional) {
        if (isFolder(p)) {
            *why = p + " is a folder: give one copy of the data disk, or capture files";
            return FALSE;
        }
        o->captures.push_back(p);
    }
    return TRUE;
}
