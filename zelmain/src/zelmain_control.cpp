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
#include <unistd.h>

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

BOOL statFile(const char* cameraPath, struct stat* st) {
    return stat(ZelPath(cameraPath).c_str(), st) == 0 ? TRUE : FALSE;
}

BOOL notLoaded(const struct timespec& t) {
    return t.tv_sec == 0 && t.tv_nsec == 0;
}

BOOL changed(const struct timespec& t, const struct stat& st) {
    return t.tv_sec != st.st_mtim.tv_sec || t.tv_nsec != st.st_mtim.tv_nsec;
}

// indices.txt: an incomplete file is replaced by the home copy and read again; `st` follows the
// file that was read, and its time is remembered.
void loadIndexForm(struct stat& st) {
    if (initIndexForm(st)) {
        RunCommandLine("cp %s %s", {ZelPath(INDEX_FILE_BACKUP), ZelPath(INDEX_FILE)});
        // The copy's own size, so the whole home copy is read.
        statFile(INDEX_FILE, &st);
        if (initIndexForm(st)) DebugMsg(2, "\rCorrupt indices.txt files!\n");
    }
    lastIndexStat = st.st_mtim;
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
// copy could not be started.
BOOL copyDurably(const std::string& from, const std::string& to) {
    if (RunCommandLine("cp -r %s %s", {from, to}) < 0) return FALSE;
    struct stat src, dst;
    // A folder copied into a folder lands inside it.
    const bool intoFolder = stat(from.c_str(), &src) == 0 && S_ISDIR(src.st_mode) &&
                            stat(to.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode);
    const std::string landed = intoFolder ? to + from.substr(from.rfind('/')) : to;
    if (access(landed.c_str(), F_OK) == 0 && !ZelSyncCopy(landed))
        DebugMsg(2, "\rerror %d flushing %s\n", errno, landed.c_str());
    return TRUE;
}

} // namespace

void saveControlFiles() {
    QVTSettings* settings = QVTCamGetSettings();
    settings->m_fileIndex = TheRoot.nextFileNameIndex;
    WriteBufferedLogMessages(TRUE);
    for (int i = 0; i < NUMCONTROLFILES; i += 2) {
        if (!copyDurably(ZelPath(filesToSave[i]), ZelPath(filesToSave[i + 1])))
            DebugMsg(2, "\rFailed to save %s\n", filesToSave[i]);
    }
}

// Only what is missing comes back: a file still on the disk may hold edits newer than its copy.
void restoreControlFiles() {
    struct stat st;
    for (int i = 0; i < NUMCONTROLFILES - 2; i += 2) {
        if (!statFile(filesToSave[i], &st))
            copyDurably(ZelPath(filesToSave[i + 1]), ZelPath(filesToSave[i]));
    }
    if (!statFile(PALETTE_FOLDER, &st)) copyDurably(ZelPath(PALETTE_BACKUP), ZelPath(QVTDISK));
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
    if (haveAlign && notLoaded(lastAlignStat) && !initAlignmentTable(&alignStat))
        lastAlignStat = alignStat.st_mtim;
    if (haveCpf && notLoaded(lastCPFStat)) {
        lastCPFStat = cpfStat.st_mtim;
        loadCPFValues();
    }
    if (haveCron && notLoaded(lastCronStat)) lastCronStat = cronStat.st_mtim;
    if (haveIndex && notLoaded(lastIndexStat)) loadIndexForm(indexStat);

    // Changes. A settings file still being written (too short) ends the pass.
    if (haveSet && changed(lastSettingsStat, setStat)) {
        if (setStat.st_size < APACHE_SIZE) return;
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
        if (initAlignmentTable(&alignStat))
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
        loadCPFValues();
        lastCPFStat = cpfStat.st_mtim;
    }
}

void ResetControlFilesForTest() {
    lastSettingsStat = lastAlignStat = lastCronStat = lastIndexStat = lastCPFStat = {0, 0};
    std::lock_guard<std::mutex> g(PaletteLock);
    for (QVTIndexInfo& recipe : IndexArray)
        delete recipe.palData;
    memcpy(IndexArray, initialTables.index, sizeof(IndexArray));
    memcpy(CameraBandData, initialTables.bands, sizeof(CameraBandData));
    memcpy(TheCPF, initialTables.cpf, sizeof(TheCPF));
}
