// Control files: their tables, the watcher that reloads them, home copies and the crontab.
#include "zelmain_control.h"

#include "pinoir.h"
#include "qvtdebug.h"
#include "qvtimagelist.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <map>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------- tables

QVTIndexInfo IndexArray[MAX_INDEX_PROCS] = {
    {"NDVI", "720-10", "900-20", "*", "*", nullptr}, {"OFF", "720-10", "900-20", "*", "*", nullptr},
    {"OFF", "720-10", "900-20", "*", "*", nullptr},  {"OFF", "720-10", "900-20", "*", "*", nullptr},
    {"OFF", "720-10", "900-20", "*", "*", nullptr},  {"OFF", "720-10", "900-20", "*", "*", nullptr},
    {"OFF", "720-10", "900-20", "*", "*", nullptr},  {"OFF", "720-10", "900-20", "*", "*", nullptr},
};

ChrPal DefaultPalette = {.intPalette = {4210704, 4202512, 4210720, 4202528, 4202560, 4198464,
                                        1065024, 2113600, 4210752, 11822120, 10516520, 10526740,
                                        5283880, 7915560, 2662460, 51320, 65280, 255, 1}};

QVTBandData CameraBandData[MAX_BANDS] = {{0, 0, 0.0f, 9.0f, "800-10", 0, 0, 0, 0, 0}};

int TheCPF[NUM_CPF] = {0, 0, 220, 112, -37, -90, -10, 118, -90, 1, 124, 227, 248};

std::mutex PaletteLock;

namespace {

// Broken control files by name, with why; read by the status report on the console thread.
std::mutex brokenLock;
std::map<std::string, std::string> brokenFiles;

} // namespace

void ControlFileBroken(const char* name, const std::string& why, const char* inUse) {
    {
        std::lock_guard<std::mutex> g(brokenLock);
        auto known = brokenFiles.find(name);
        if (known != brokenFiles.end() && known->second == why) return; // said already
        brokenFiles[name] = why;
    }
    DebugMsg(0, "\rBroken control file %s (%s): %s\n", name, why.c_str(), inUse);
}

void ControlFileGood(const char* name) {
    std::lock_guard<std::mutex> g(brokenLock);
    brokenFiles.erase(name);
}

std::string BrokenControlFiles() {
    std::lock_guard<std::mutex> g(brokenLock);
    std::string names;
    for (const auto& f : brokenFiles) names += (names.empty() ? "" : " ") + f.first;
    return names;
}

const char* const filesToSave[NUMCONTROLFILES] = {
    SETTINGS_FILE, SETTINGS_BACKUP,   BANDALIGN_FILE, BANDALIGN_BACKUP,
    INDEX_FILE,    INDEX_FILE_BACKUP, CRON_FILE,      CRON_FILE_BACKUP,
    CPF_FILE,      CPF_BACKUP,        PALETTE_FOLDER, HOMEDIR,
};

namespace {

// The initial tables, kept for the tests' fresh start.
struct Tables {
    QVTIndexInfo index[MAX_INDEX_PROCS];
    QVTBandData bands[MAX_BANDS];
    int cpf[NUM_CPF];
};

Tables snapshotTables() {
    Tables t;
    memcpy(t.index, IndexArray, sizeof(t.index));
    memcpy(t.bands, CameraBandData, sizeof(t.bands));
    memcpy(t.cpf, TheCPF, sizeof(t.cpf));
    return t;
}

const Tables initialTables = snapshotTables();

// ---------------------------------------------------------------- watcher state

// Modification times of the files when last loaded; zero = not loaded yet. The full time
// (seconds and nanoseconds) is kept so an edit within the second of the last load is seen.
struct timespec lastSettingsStat, lastAlignStat, lastCronStat, lastIndexStat, lastCPFStat;
QVTSettings oldSettings;

// Whether this run has taken a good copy of bandinfo.txt and bayer.cpf: a broken file then leaves
// that one in use, else the home copy (when it reads) or the built-in values.
bool bandsLoaded, cpfLoaded;

BOOL statFile(const char* cameraPath, struct stat* st) {
    return stat(ZelPath(cameraPath).c_str(), st) == 0 ? TRUE : FALSE;
}

BOOL notLoaded(const struct timespec& t) {
    return t.tv_sec == 0 && t.tv_nsec == 0;
}

BOOL changed(const struct timespec& t, const struct stat& st) {
    return t.tv_sec != st.st_mtim.tv_sec || t.tv_nsec != st.st_mtim.tv_nsec;
}

BOOL loadIndices(const struct stat& st, std::string* why) {
    return LoadIndexFormFrom(ZelPath(INDEX_FILE), ZelPath(PALETTE_FOLDER), st.st_size, why,
                             ZelPath(PALETTE_BACKUP));
}

// indices.txt: a file that does not read as eight recipe lines is said, replaced by the home
// copy and read again; `st` follows the file that was read, and its time is remembered.
void loadIndexForm(struct stat& st) {
    std::string why;
    if (!loadIndices(st, &why)) {
        ControlFileGood("indices.txt");
    } else {
        ControlFileBroken("indices.txt", why, "its home copy takes its place");
        if (RunCommandLine("cp %s %s", {ZelPath(INDEX_FILE_BACKUP), ZelPath(INDEX_FILE)}) != 0)
            DebugMsg(2, "\rFailed to restore %s\n", INDEX_FILE);
        // The copy's own size, so the whole home copy is read.
        statFile(INDEX_FILE, &st);
        if (loadIndices(st, &why)) {
            DebugMsg(2, "\rCorrupt indices.txt files!\n");
            ControlFileBroken("indices.txt", why, "the recipes read so far are in use");
        }
    }
    lastIndexStat = st.st_mtim;
}

// bandinfo.txt: TRUE when the data disk's file does not read. It is said; this run's last good
// table stays, or at the first load the home copy is read (when it reads), else the built-in one.
BOOL loadBandTable(struct stat* st) {
    std::string why;
    QVTSettings* settings = QVTCamGetSettings();
    if (!initAlignmentTable(st, &why)) {
        ControlFileGood("bandinfo.txt");
        bandsLoaded = true;
        return FALSE;
    }
    struct stat home;
    const char* inUse = "the last good table stays in use";
    if (!bandsLoaded) {
        bool took = statFile(BANDALIGN_BACKUP, &home) &&
                    !LoadBandTableFrom(ZelPath(BANDALIGN_BACKUP), BANDALIGN_BACKUP, home.st_size,
                                       settings->m_kexBands);
        if (took) RebuildFlattening();
        inUse = took ? "its home copy is in use" : "the built-in table is in use";
    }
    ControlFileBroken("bandinfo.txt", why, inUse);
    return TRUE;
}

// bayer.cpf, in the same way.
void loadColourFactors() {
    std::string why;
    if (!LoadCPFValuesFrom(ZelPath(CPF_FILE), &why)) {
        ControlFileGood("bayer.cpf");
        cpfLoaded = true;
        return;
    }
    const char* inUse = "the last good factors stay in use";
    if (!cpfLoaded)
        inUse = LoadCPFValuesFrom(ZelPath(CPF_BACKUP)) ? "the built-in factors are in use"
                                                        : "its home copy is in use";
    ControlFileBroken("bayer.cpf", why, inUse);
}

} // namespace

// ---------------------------------------------------------------- copies

void copyCronTab() {
    std::string cron = ZelPath(CRON_FILE), crontab = ZelPath(CRONDIR_FILE);
    chmod(cron.c_str(), 0666);
    chmod(crontab.c_str(), 0666);
    if (RunCommandLine("cp %s %s", {cron, crontab}) < 0) DebugMsg(2, "\rCrontab copy failed \n");
    RunCommandLine("chown mirovane %s", {crontab});
    RunCommandLine("chgrp crontab %s", {crontab});
    chmod(crontab.c_str(), 0600);
}

namespace {

// "cp -r FROM TO", and the copy flushed to the card before it counts as saved. FALSE when the
// copy could not be made.
BOOL copyDurably(const std::string& from, const std::string& to) {
    if (RunCommandLine("cp -r %s %s", {from, to}) != 0) return FALSE;
    struct stat src, dst;
    // A folder copied into a folder lands inside it.
    const bool intoFolder = stat(from.c_str(), &src) == 0 && S_ISDIR(src.st_mode) &&
                            stat(to.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode);
    const std::string landed = intoFolder ? to + from.substr(from.rfind('/')) : to;
    if (access(landed.c_str(), F_OK) == 0 && !ZelSyncCopy(landed))
        DebugMsg(2, "\rerror %d flushing %s\n", errno, landed.c_str());
    return TRUE;
}

const char* shortName(const char* cameraPath) {
    return strncmp(cameraPath, QVTDISK "/", strlen(QVTDISK) + 1) == 0 ? cameraPath + strlen(QVTDISK) + 1
                                                                       : cameraPath;
}

// TRUE when a data-disk control file reads as its kind; a broken one is said and kept from
// its home copy.
BOOL fitToSave(const char* cameraPath, const std::string& file) {
    std::string why = ControlFileReason(file, cameraPath);
    // A missing file is left to the copy, which then fails and says so.
    if (why.empty() || why == strerror(ENOENT)) return TRUE;
    ControlFileBroken(shortName(cameraPath), why, "its home copy is kept");
    return FALSE;
}

// The palette files, each only when it reads as one: the whole folder in one copy when every
// file does, else file by file.
void savePalettes() {
    const std::string folder = ZelPath(PALETTE_FOLDER), home = ZelPath(PALETTE_BACKUP);
    std::vector<std::string> good;
    bool allGood = true;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(dir)) {
            const std::string name = e->d_name, file = folder + "/" + name;
            struct stat st;
            if (name[0] == '.' || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (fitToSave((std::string(PALETTE_FOLDER) + "/" + name).c_str(), file))
                good.push_back(name);
            else
                allGood = false;
        }
        closedir(dir);
    }
    if (allGood) {
        if (!copyDurably(folder, ZelPath(HOMEDIR))) DebugMsg(2, "\rFailed to save %s\n", PALETTE_FOLDER);
        return;
    }
    mkdir(home.c_str(), 0775);
    for (const std::string& name : good)
        if (!copyDurably(folder + "/" + name, home + "/" + name))
            DebugMsg(2, "\rFailed to save %s/%s\n", PALETTE_FOLDER, name.c_str());
}

} // namespace

// Only files that read as their kind replace their home copies, and nothing is taken from a
// data disk that is not mounted (its folder is then the system card's).
void saveControlFiles() {
    QVTSettings* settings = QVTCamGetSettings();
    settings->m_fileIndex = TheRoot.nextFileNameIndex;
    WriteBufferedLogMessages(TRUE);
    const BOOL disk = DataDiskMounted();
    for (int i = 0; i < NUMCONTROLFILES; i += 2) {
        const char* file = filesToSave[i];
        const bool onDisk = strncmp(file, QVTDISK "/", strlen(QVTDISK) + 1) == 0;
        if (onDisk && !disk) continue;
        if (strcmp(file, PALETTE_FOLDER) == 0) {
            savePalettes();
            continue;
        }
        const std::string from = ZelPath(file);
        if (strcmp(file, CRON_FILE) != 0 && !fitToSave(file, from)) continue;
        if (!copyDurably(from, ZelPath(filesToSave[i + 1]))) DebugMsg(2, "\rFailed to save %s\n", file);
    }
}

// Only what is missing comes back: a file still on the disk may hold edits newer than its copy.
// Nothing is written to the data disk's folder while it is not mounted: it is then the system
// card's own folder.
void restoreControlFiles() {
    struct stat st;
    const BOOL disk = DataDiskMounted();
    for (int i = 0; i < NUMCONTROLFILES - 2; i += 2) {
        const bool onDisk = strncmp(filesToSave[i], QVTDISK "/", strlen(QVTDISK) + 1) == 0;
        if ((onDisk && !disk) || statFile(filesToSave[i], &st)) continue;
        if (!copyDurably(ZelPath(filesToSave[i + 1]), ZelPath(filesToSave[i])))
            DebugMsg(2, "\rFailed to restore %s\n", filesToSave[i]);
    }
    if (!disk) return;
    if (!statFile(PALETTE_FOLDER, &st) && !copyDurably(ZelPath(PALETTE_BACKUP), ZelPath(QVTDISK)))
        DebugMsg(2, "\rFailed to restore %s\n", PALETTE_FOLDER);
    if (RunCommandLine("mkdir %s", {ZelPath(INDEX_FOLDER)}) < 0)
        DebugMsg(2, "\rControl File restore failed\n");
}

void updateHardwareChanges(QVTSettings* oldValues, QVTSettings* newValues) {
    (void)oldValues;
    (void)newValues;
    CameraState state = CamState;
    if (state == LIVEVIEW_RUNNING || state == LIVEVIEW_NO_FAT)
        QVTImagerLiveViewInit((ViewType)currentLiveBand);
    else
        StartStillStream(TRUE);
    ILSInit();
}

// ---------------------------------------------------------------- watcher

void checkFileUpdates() {
    QVTSettings* settings = QVTCamGetSettings();
    oldSettings = *settings;
    struct stat setStat, alignStat, cronStat, indexStat, cpfStat;
    BOOL haveSet = statFile(SETTINGS_FILE, &setStat);
    BOOL haveAlign = statFile(BANDALIGN_FILE, &alignStat);
    BOOL haveCron = statFile(CRON_FILE, &cronStat);
    BOOL haveIndex = statFile(INDEX_FILE, &indexStat);
    BOOL haveCpf = statFile(CPF_FILE, &cpfStat);

    if (!haveAlign || !haveCron || !haveIndex) {
        restoreControlFiles();
        // indices.txt and bayer.cpf keep their first result until the next pass.
        haveSet = statFile(SETTINGS_FILE, &setStat);
        haveAlign = statFile(BANDALIGN_FILE, &alignStat);
        haveCron = statFile(CRON_FILE, &cronStat);
    }

    // First loads; qvtron is only remembered, its crontab is not installed at start-up.
    if (haveSet && notLoaded(lastSettingsStat)) {
        settings->GetSettings(settings);
        lastSettingsStat = setStat.st_mtim;
        updateHardwareChanges(&oldSettings, settings);
        calculatePicSpace();
    }
    if (haveAlign && notLoaded(lastAlignStat) && !loadBandTable(&alignStat))
        lastAlignStat = alignStat.st_mtim;
    if (haveCpf && notLoaded(lastCPFStat)) {
        lastCPFStat = cpfStat.st_mtim;
        loadColourFactors();
    }
    if (haveCron && notLoaded(lastCronStat)) lastCronStat = cronStat.st_mtim;
    if (haveIndex && notLoaded(lastIndexStat)) loadIndexForm(indexStat);

    // Changes. A settings file still being written (too short) ends the pass.
    if (haveSet && changed(lastSettingsStat, setStat)) {
        if (setStat.st_size < APACHE_SIZE) {
            // It may still be being written; an empty one is said all the same, as it may stay so.
            if (setStat.st_size == 0)
                ControlFileBroken("settings.txt", "empty", "the settings in use stay until it is whole");
            return;
        }
        usleep(100000);
        settings->GetSettings(settings);
        WriteSysSettings(settings);
        if (!statFile(SETTINGS_FILE, &setStat)) {
            lastSettingsStat = {0, 0};
        } else {
            lastSettingsStat = setStat.st_mtim;
            updateHardwareChanges(&oldSettings, settings);
            calculatePicSpace();
        }
    }
    // A bandinfo.txt whose first load failed counts as changed and is tried once more.
    if (haveAlign && changed(lastAlignStat, alignStat)) {
        DebugMsg(2, "\rReading new Alignment file\n");
        if (loadBandTable(&alignStat))
            DebugMsg(2, "\rCorrupt bandinfo.txt found.\n");
        else
            updateHardwareChanges(&oldSettings, settings);
        lastAlignStat = alignStat.st_mtim;
    }
    if (haveCron && changed(lastCronStat, cronStat)) {
        DebugMsg(2, "\rReading new cron file\n");
        copyCronTab();
        lastCronStat = cronStat.st_mtim;
    }
    if (haveIndex && changed(lastIndexStat, indexStat)) {
        DebugMsg(2, "\rReading new Index Form\n");
        loadIndexForm(indexStat);
    }
    if (haveCpf && changed(lastCPFStat, cpfStat)) {
        DebugMsg(2, "\rReading new cpf File\n");
        loadColourFactors();
        lastCPFStat = cpfStat.st_mtim;
    }
}

void ResetControlFilesForTest() {
    lastSettingsStat = lastAlignStat = lastCronStat = lastIndexStat = lastCPFStat = {0, 0};
    bandsLoaded = cpfLoaded = false;
    {
        std::lock_guard<std::mutex> g(brokenLock);
        brokenFiles.clear();
    }
    std::lock_guard<std::mutex> g(PaletteLock);
    for (QVTIndexInfo& recipe : IndexArray)
        delete recipe.palData;
    memcpy(IndexArray, initialTables.index, sizeof(IndexArray));
    memcpy(CameraBandData, initialTables.bands, sizeof(CameraBandData));
    memcpy(TheCPF, initialTables.cpf, sizeof(TheCPF));
}
