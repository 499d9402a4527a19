// zelproc's inputs: the captures to process and the settings and control files they are
// processed with, loaded into the camera pipeline's own tables by the camera's own loaders.
#include "zelproc.h"

#include "imager.h"
#include "pinoir.h"
#include "qvtdebug.h"
#include "qvtimagelist.h"
#include "qvtindexproc.h"
#include "qvtprocs.h"
#include "zelfuncs.h"
#include "zelmain_control.h"
#include "zelsettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The number of a camera name (QVR00012.JPG, QVA00012_1.JPG: 12), -1 for any other name.
int captureNumber(const std::string& name) {
    if (name.size() < 8 || name.compare(0, 2, "QV") != 0) return -1;
    for (size_t i = 3; i < 8; ++i)
        if (name[i] < '0' || name[i] > '9') return -1;
    return atoi(name.substr(3, 5).c_str());
}

// A control file: the one named by its option, else the disk copy's. `required` when an option
// named it (then it must be readable).
struct ControlFile {
    std::string path;
    bool required;
};

ControlFile controlFile(const ProcOptions& o, const std::string& option, const char* onDisk) {
    if (!option.empty()) return {option, true};
    if (!o.diskDir.empty()) return {o.diskDir + "/" + onDisk, false};
    return {"", false};
}

// The file's size; FALSE with the reason when it cannot be read.
BOOL readableSize(const std::string& path, off_t* size, std::string* why) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *why = path + ": " + strerror(errno);
        return FALSE;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = path + ": not a file";
        return FALSE;
    }
    *size = st.st_size;
    return TRUE;
}

// Handles a file that cannot be read: an error for one named by an option, a notice otherwise.
BOOL missing(const ControlFile& f, const std::string& reason, const char* fallback,
             std::vector<std::string>* notes, std::string* why) {
    if (f.required) {
        *why = reason;
        return FALSE;
    }
    notes->push_back(reason + "; " + fallback);
    return TRUE;
}

BOOL loadSettings(const ProcOptions& o, std::vector<std::string>* notes, std::string* why) {
    QVTSettings* s = QVTCamGetSettings();
    SetDefaultSettings(s);
    const ControlFile f = controlFile(o, o.settingsFile, "settings.txt");
    if (!f.path.empty()) {
        off_t size;
        std::string reason;
        if (!readableSize(f.path, &size, &reason) || !ReadSettingsFrom(s, f.path)) {
            if (reason.empty()) reason = f.path + ": not a settings file (empty or too long)";
            if (!missing(f, reason, "the camera's default settings are used", notes, why))
                return FALSE;
        }
    }
    if (o.alignPlanes >= 0) s->m_alignPlanes = (S16)o.alignPlanes;
    // Processing switched off on the camera: the whole picture.
    if (s->m_alignPlanes <= 0) s->m_alignPlanes = 1;
    if (o.reflectance >= 0) s->m_reflectanceCalc = (BOOL)o.reflectance;
    return TRUE;
}

BOOL loadRecipes(const ProcOptions& o, std::vector<std::string>* notes, std::string* why) {
    const ControlFile f = controlFile(o, o.indicesFile, "indices.txt");
    if (f.path.empty()) return TRUE;
    std::string palettes = o.paletteDir;
    if (palettes.empty() && !o.diskDir.empty()) palettes = o.diskDir + "/PALETTES";
    off_t size;
    std::string reason;
    if (!readableSize(f.path, &size, &reason))
        return missing(f, reason, "the camera's built-in recipes are used", notes, why);
    if (LoadIndexFormFrom(f.path, palettes, size, &reason))
        notes->push_back(f.path + ": " + reason + "; the recipes before it are read, the others keep the built-in ones");
    return TRUE;
}

BOOL loadBands(const ProcOptions& o, std::vector<std::string>* notes, std::string* why) {
    const ControlFile f = controlFile(o, o.bandinfoFile, "bandinfo.txt");
    if (f.path.empty()) return TRUE;
    const char* fallback = "the camera's built-in band description is used";
    off_t size;
    std::string reason;
    if (!readableSize(f.path, &size, &reason)) return missing(f, reason, fallback, notes, why);
    // Three lines: the near-infrared band (the flattening) and the red and green bands' labels.
    if (LoadBandTableFrom(f.path, f.path.c_str(), size, 3, &reason))
        return missing(f, f.path + ": not a band description (" + reason + ")", fallback, notes, why);
    return TRUE;
}

BOOL loadColourFactors(const ProcOptions& o, std::vector<std::string>* notes, std::string* why) {
    const ControlFile f = controlFile(o, o.cpfFile, "bayer.cpf");
    if (f.path.empty()) return TRUE;
    off_t size;
    std::string reason;
    std::string bad;
    if (!readableSize(f.path, &size, &reason) || LoadCPFValuesFrom(f.path, &bad)) {
        if (reason.empty()) reason = f.path + ": " + (bad.empty() ? strerror(errno) : bad);
        return missing(f, reason, "the camera's built-in colour factors are used", notes, why);
    }
    return TRUE;
}

// TRUE when a recipe puts an image into the extraction file.
BOOL recipesMakeAnImage() {
    RecipeCopy recipes[MAX_INDEX_PROCS];
    CopyRecipes(recipes);
    for (const RecipeCopy& r : recipes) {
        const IXT k = IndexKindOf(r.indexID);
        if (strncmp(r.indexID, "OFF", 3) != 0 && k != NO_INDEX && k != ZIZA_SAVI) return TRUE;
    }
    return FALSE;
}

} // namespace

BOOL ListCaptures(const ProcOptions& o, std::vector<CaptureInput>* out, std::string* why) {
    out->clear();
    if (o.diskDir.empty()) {
        for (const std::string& p : o.captures) {
            const std::string name = baseName(p);
            out->push_back({p, name, captureNumber(name)});
        }
        return TRUE;
    }
    const std::string folder = o.diskDir + "/ZELJPGS";
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        *why = folder + ": " + strerror(errno);
        return FALSE;
    }
    while (struct dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        const bool camera = name.compare(0, 3, "QVR") == 0 || name.compare(0, 3, "QVA") == 0;
        if (camera && isValidFileType(name.c_str()) == JPG_TYPE)
            out->push_back({folder + "/" + name, name, captureNumber(name)});
    }
    closedir(dir);
    std::sort(out->begin(), out->end(), [](const CaptureInput& a, const CaptureInput& b) {
        return a.number != b.number ? a.number < b.number : a.name < b.name;
    });
    if (out->empty()) {
        *why = "no captures in " + folder;
        return FALSE;
    }
    return TRUE;
}

BOOL LoadProcInputs(const ProcOptions& o, std::vector<std::string>* notes, std::string* why) {
    DebugLevel = o.verbose ? 3 : 0;
    // A workstation tool: no pauses for a camera's other threads, no web link.
    SetProcYields(FALSE);
    SharedMemoryOff();
    if (!loadSettings(o, notes, why)) return FALSE;
    QVTSettings* s = QVTCamGetSettings();
    DescribeImager(QVTImagerGetInfo(), s);
    if (!loadRecipes(o, notes, why) || !loadBands(o, notes, why) ||
        !loadColourFactors(o, notes, why))
        return FALSE;
    if (!o.extractDir.empty() && !recipesMakeAnImage()) {
        *why = "the index recipes make no image, so there is no extraction file to write";
        return FALSE;
    }
    // The flattening table of this sensor, built once and shared by the workers.
    const ImagerInfo* info = QVTImagerGetInfo();
    const bool half = s->m_resFactor != 0;
    InitFlatten(half ? info->fullWidth / 2 : info->fullWidth,
                half ? info->fullHeight / 2 : info->fullHeight, TRUE);
    return TRUE;
}
