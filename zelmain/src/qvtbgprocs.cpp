// The background thread: picks the next unprocessed capture, turns it into its extraction file
// and renames it as processed; publishes what it is doing as a status line.
#include "qvtbgprocs.h"

#include "imager.h"
#include "pinoir.h"
#include "qvtdebug.h"
#include "qvtimagelist.h"
#include "qvtindexproc.h"
#include "qvtprocs.h"
#include "resource.h"
#include "tiff.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

char statusBuf[2][128] = {"", ""};
std::atomic<U16> statSelector{0};

// A capture file as it is on the disk: a new file of the same name is another capture.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {0, 0};
    bool operator<(const FileIdentity& o) const {
        return std::tie(dev, ino, size, mtime.tv_sec, mtime.tv_nsec) <
               std::tie(o.dev, o.ino, o.size, o.mtime.tv_sec, o.mtime.tv_nsec);
    }
};

// Captures that could not be loaded or converted, or whose processed name could not be given:
// never picked again, and never left busy so that erasing does not wait for them. They are
// remembered by name and file: after an erase or a format a new capture of the same name is
// another file, and is processed.
std::mutex failedLock;
std::set<std::pair<std::string, FileIdentity>> failedCaptures;

// Captures on the RAM disk that neither the processing nor a copy could move.
std::atomic<BOOL> ramDiskStuck{FALSE};

// Failed captures wait on the RAM disk only while the data disk cannot take them; they are
// tried again once a second (the background thread's own state).
bool strandedOnRamDisk = false;
std::chrono::steady_clock::time_point lastStrandedTry;

// After a write failure (a full card) the next try waits, longer each time up to a minute, and
// at once when the card takes writes again after refusing them.
U32 laterPauseMs = 0;
const U32 kLaterPauseMaxMs = 60000;
// Room a capture needs on the data disk before a try is worth it (a full-size extraction file
// is about 30 MB).
const unsigned long long kRoomForCaptureBytes = 32ull << 20;
// A write failed and no capture has been finished since: captures waiting on the RAM disk
// cannot move.
std::atomic<BOOL> writesFailing{FALSE};

// The rename to the processed name is tried this long for errors that may pass.
const int kRenameTries = 2000;

std::string imagePath(const char* name) { return ZelPath(std::string(RAWFILES) + "/" + name); }
std::string ramDiskPath(const char* name) { return ZelPath(std::string(CAPFILES) + "/" + name); }

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Where the capture's data are now: the RAM disk while it waits there, else the image folder.
std::string capturePath(const char* name) {
    std::string ram = ramDiskPath(name);
    return exists(ram) ? ram : imagePath(name);
}

FileIdentity identityOf(const char* name) {
    FileIdentity id;
    struct stat st;
    if (stat(capturePath(name).c_str(), &st) == 0) {
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtime = st.st_mtim;
    }
    return id;
}

bool isFailed(const char* name) {
    std::lock_guard<std::mutex> g(failedLock);
    for (const auto& f : failedCaptures)
        if (f.first == name) return failedCaptures.count({name, identityOf(name)}) != 0;
    return false;
}

void rememberFailed(const char* name) {
    FileIdentity id = identityOf(name);
    std::lock_guard<std::mutex> g(failedLock);
    failedCaptures.insert({name, id});
}

void publish(ResourceHandle handle, const char* name = nullptr) {
    const char* text = GetResource(handle);
    char line[128];
    snprintf(line, sizeof(line), text ? text : "", name ? name : "");
    SetNewBgStatus(line);
}

// What the first capture would make on the way, made while the thread has nothing to do (the
// first capture would otherwise pay for mapping tens of megabytes): the work area, the colour
// planes and the page buffers, mapped, and the gamma table.
void prepareWhileIdle() {
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    const ImagerInfo* info = QVTImagerGetInfo();
    const size_t words = (size_t)info->fullWidth * info->fullHeight;
    if (U16* work = AllocWorkBuffer()) ZelMapPages(work, words * sizeof(U16));
    if (AllocColourPlanes())
        for (int i = 1; i <= 3; ++i)
            ZelMapPages(const_cast<U16*>(bufArray[i]), words * sizeof(U16));
    PreparePageBuffers();
    GetGammaTable();
}

void releaseRamDiskCount() {
    S16 n = CapFileBusy.load();
    while (n > 0 && !CapFileBusy.compare_exchange_weak(n, (S16)(n - 1))) {
    }
}

// The RAM-disk file of a capture is gone: the capture side may take another.
void releaseRamDiskCapture(const char* name) {
    unlink(ramDiskPath(name).c_str());
    releaseRamDiskCount();
}

// The node takes the name its file was given (third character 'A', maybe "_n" on a clash).
void setNodeName(QVTImageNode* node, const std::string& path) {
    QVTListRenameNode(node, path.substr(path.rfind('/') + 1).c_str());
}

std::string processedName(const char* name) {
    std::string processed = name;
    processed[2] = 'A';
    return processed;
}

// Moves `from` to the capture's processed name in the image folder. A file already there is
// never replaced: the capture then takes "QVAnnnnn_n.JPG" and says so. FALSE when it gives up.
BOOL giveProcessedName(QVTImageNode* node, const std::string& from) {
    const std::string to = imagePath(processedName(node->fileName).c_str());
    std::string named;
    int rc;
    for (int i = 0; (rc = ZelPublishFile(from, to, &named)) == -1; ++i) {
        if (errno == ENOENT) {
            DebugMsg(2, "\rbgproc: %s has disappeared, not renamed\n", node->fileName);
            return FALSE;
        }
        if (errno == EEXIST || i >= kRenameTries) {
            DebugMsg(2, "\rbgproc: error %d renaming %s, not renamed\n", errno, node->fileName);
            return FALSE;
        }
        ZelSleepUs(1000);
    }
    if (rc == -2) DebugMsg(2, "\rerror %d flushing %s\n", errno, RAWFILES);
    if (named != to)
        DebugMsg(1, "\rbgproc: %s exists, %s is kept as %s\n", processedName(node->fileName).c_str(),
                 node->fileName, named.substr(named.rfind('/') + 1).c_str());
    setNodeName(node, named);
    return TRUE;
}

// Marks the non-busy listed capture `name` busy; null when it is not listed or busy.
QVTImageNode* takeNodeNamed(const char* name) {
    std::lock_guard<std::mutex> g(QVTListMutex());
    for (QVTImageNode* n = TheRoot.firstImage; n; n = n->nextImage)
        if (strcmp(n->fileName, name) == 0) {
            if (n->isBusy) return nullptr;
            QVTListSetBusyLocked(n, TRUE);
            return n;
        }
    return nullptr;
}

// Bytes the data disk can still take.
unsigned long long freeBytes() {
    struct statvfs fs;
    if (DiskStatFunction(ZelPath(QVTDISK).c_str(), &fs) != 0) return 0;
    unsigned long long unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    return (unsigned long long)fs.f_bavail * unit;
}

// Copies a whole RAM-disk capture to the image folder under its name (or "_n" beside it, which
// the list follows and `named` gets), flushed; FALSE (and no file left) when it does not fit or
// the copy fails.
BOOL copyWholeCapture(const char* name, std::string* named) {
    const std::string from = ramDiskPath(name), to = imagePath(name), part = ZelPartPath(to);
    struct stat st;
    if (stat(from.c_str(), &st) != 0) return FALSE;
    if (freeBytes() < (unsigned long long)st.st_size) return FALSE;
    FILE* in = fopen(from.c_str(), "rb");
    FILE* out = in ? ZelOpenFile(part, "wb") : nullptr;
    bool ok = out != nullptr;
    char buf[65536];
    size_t n;
    while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0) ok = fwrite(buf, 1, n, out) == n;
    ok = ok && !ferror(in);
    if (in) fclose(in);
    if (out) ok = ZelCloseDurably(out, part) && ok;
    if (ok) {
        std::string path;
        const int rc = ZelPublishFile(part, to, &path);
        if (rc == -1) DebugMsg(1, "\rbgproc: error %d naming %s\n", errno, to.c_str());
        ok = rc != -1;
        if (ok) *named = path.substr(path.rfind('/') + 1);
        if (ok && path != to) {
            // The list follows the name the copy took.
            std::lock_guard<std::mutex> g(QVTListMutex());
            for (QVTImageNode* n = TheRoot.firstImage; n; n = n->nextImage)
                if (strcmp(n->fileName, name) == 0) QVTListRenameNodeLocked(n, named->c_str());
        }
    }
    if (!ok) unlink(part.c_str());
    return ok ? TRUE : FALSE;
}

// Moves a RAM-disk capture whole to the data disk as an ordinary capture and releases it; one
// remembered as failed stays remembered under its new file. FALSE when the data disk cannot take
// it: it stays where it is.
BOOL moveToDataDisk(const std::string& name) {
    const bool failed = isFailed(name.c_str());
    const FileIdentity was = identityOf(name.c_str());
    std::string named;
    if (!copyWholeCapture(name.c_str(), &named)) {
        DebugMsg(2, "\rbgproc: no room on the data disk for %s\n", name.c_str());
        return FALSE;
    }
    DebugMsg(2, "\rbgproc: %s moved from the RAM disk to the data disk\n", name.c_str());
    releaseRamDiskCapture(name.c_str());
    if (failed) {
        {
            std::lock_guard<std::mutex> g(failedLock);
            failedCaptures.erase({name, was});
        }
        rememberFailed(named.c_str());
    }
    return TRUE;
}

// The captures on the RAM disk (only those remembered as failed with `failedOnly`) go to the
// data disk, to be processed there later or kept as they are; a capture the data disk cannot
// take stays and makes the capture side refuse new ones.
void moveRamDiskCaptures(bool failedOnly) {
    DIR* dir = opendir(ZelPath(CAPFILES).c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (struct dirent* e = readdir(dir))
        if (strncmp(e->d_name, "QVR", 3) == 0 && isValidFileType(e->d_name) != INVALID_TYPE)
            names.push_back(e->d_name);
    closedir(dir);
    bool stuck = false, failedStuck = false;
    for (const std::string& name : names) {
        const bool failed = isFailed(name.c_str());
        if (failedOnly && !failed) continue;
        QVTImageNode* node = takeNodeNamed(name.c_str());
        if (!node) continue;
        if (!moveToDataDisk(name)) {
            stuck = true;
            failedStuck = failedStuck || failed;
        }
        QVTListSetBusy(node, FALSE);
    }
    strandedOnRamDisk = failedStuck;
    ramDiskStuck = stuck ? TRUE : FALSE;
}

// A RAM-disk capture that failed (it cannot be loaded or converted, or its processed name cannot
// be given) is kept whole on the data disk, so nothing of it is lost and it no longer holds a
// place on the RAM disk; while the data disk cannot take it, it waits and is tried again.
void keepFailedRamDiskCapture(const std::string& name) {
    if (CamState > EXIT_APPLICATION_NO_FAT && moveToDataDisk(name)) return;
    strandedOnRamDisk = true;
    ramDiskStuck = TRUE;
}

} // namespace

void SetNewBgStatus(const char* s) {
    U16 hidden = statSelector.load() ? 0 : 1;
    snprintf(statusBuf[hidden], sizeof(statusBuf[hidden]), "%s", s ? s : "");
    statSelector.store(hidden);
}

char* GetBgStatus() { return statusBuf[statSelector.load()]; }

BOOL AllocColourPlanes() {
    if (bufArray[1]) return TRUE;
    ImagerInfo* info = QVTImagerGetInfo();
    size_t words = (size_t)info->fullWidth * info->fullHeight + 1024;
    for (int i = 1; i <= 3; ++i) {
        bufArray[i] = static_cast<U16*>(calloc(words, sizeof(U16)));
        if (!bufArray[i]) return FALSE;
    }
    return TRUE;
}

BOOL ConvertLoadedCapture() {
    const QVTSettings* s = QVTCamGetSettings();
    U16 factor = CollapseFactorFor(s->m_alignPlanes, &theGeometry);
    theGeometry.scaleFactor = factor;
    theGeometry.isEightBit = FALSE;
    if (factor > 1) collapseRawData(factor, &theGeometry);
    MakeMasterTiffHeader(jmData, &theGeometry);
    const uint64_t start = ZelMonotonicMs();
    BOOL converted = GetRGBPlanes((void**)&bufArray[1], (void**)&bufArray[2], (void**)&bufArray[3],
                                  GetWorkBuffer(), TheCPF, &theGeometry);
    DebugMsg(2, "\rColor Processing time %d ms.\n", (int)(ZelMonotonicMs() - start));
    return converted;
}

QVTImageNode* getNextRawNode() {
    std::lock_guard<std::mutex> g(QVTListMutex());
    // The list keeps its captures still to process apart: no walk of the whole list.
    QVTImageNode* n = QVTListFirstRawLocked(isFailed);
    QVTListSetBusyLocked(n, TRUE); // found and marked in one step under the list lock
    return n;
}

S16 generateRGBBuffers(char* jpegName) {
    if (!AllocWorkBuffer() || !AllocColourPlanes()) return -1;

    // A capture still on the RAM disk is read from there, whatever the mode is now.
    std::string path = ramDiskPath(jpegName);
    FILE* f = fopen(path.c_str(), "rb");
    doDelete = f ? TRUE : FALSE;
    if (!f) {
        path = imagePath(jpegName);
        f = fopen(path.c_str(), "rb");
    }
    if (!f) {
        DebugMsg(2, "\rbg: failed to open %s\n", path.c_str());
        return -1;
    }
    // The raw rows are read in large pieces, not one system call per row (only this thread loads
    // captures, so one buffer serves them all).
    static char readBuffer[1 << 18];
    setvbuf(f, readBuffer, _IOFBF, sizeof readBuffer);
    S16 loaded = loadPiRawData(f, jpegName);
    fclose(f);
    if (doDelete && (loaded == LOAD_COPY_FAILED || (loaded >= 0 && !RamDiskCopyWritten()))) {
        // The RAM-disk original stays until a copy of it is on the data disk.
        return -2;
    }
    const BOOL converted = loaded >= 0 ? ConvertLoadedCapture() : FALSE;
    // A RAM-disk capture that cannot be processed loses its partial copy; processNext keeps the
    // capture itself. One that can stays until it is done (processNext releases it).
    if (doDelete && (loaded < 0 || !converted)) unlink(ZelPartPath(imagePath(jpegName)).c_str());
    if (loaded < 0) return -1;
    if (!converted) {
        DebugMsg(2, "\rRGB color process failed\n");
        return -1;
    }
    return loaded;
}

namespace {

// A small write, flushed, in the folder; nothing is left behind.
bool folderTakesWrites(const char* folder) {
    const std::string probe = ZelPartPath(ZelPath(std::string(folder) + "/ROOMPROBE"));
    static const char bytes[4096] = {};
    FILE* f = ZelOpenFile(probe, "wb");
    bool ok = f && fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes;
    if (f) ok = ZelCloseDurably(f, probe) && ok;
    unlink(probe.c_str());
    return ok;
}

// The data disk has room for a capture and the image and extraction folders take writes.
bool cardTakesWrites() {
    return CamState > EXIT_APPLICATION_NO_FAT && freeBytes() >= kRoomForCaptureBytes &&
           folderTakesWrites(RAWFILES) && folderTakesWrites(INDEX_FOLDER);
}

// Waits before the next try after a write failure; FALSE when the thread was asked to stop.
// The card is looked at each second: once it takes writes after refusing them, room was made
// and the wait ends.
BOOL pauseAfterFailure(QVTImageNode* node) {
    QVTListSetBusy(node, FALSE);
    writesFailing = TRUE;
    publish(RES_NO_EXTRACT_SPACE);
    laterPauseMs = laterPauseMs == 0 ? 1000 : std::min(laterPauseMs * 2, kLaterPauseMaxMs);
    bool refused = false;
    for (U32 waited = 0; waited < laterPauseMs; waited += 1000) {
        if (ZelSleepUs(1000000)) return FALSE;
        const bool takes = cardTakesWrites();
        if (takes && refused) {
            DebugMsg(2, "\rbgproc: the data disk takes writes again\n");
            break;
        }
        refused = refused || !takes;
    }
    return TRUE;
}

// The capture is processed: it takes its processed name, then its extraction file takes its
// own (in that order: a part file whose capture has its processed name is complete, which the
// start-up relies on), and a RAM-disk original goes last.
void finishProcessed(QVTImageNode* node, BOOL fromRamDisk) {
    char name[FILENAME_LENGTH];
    snprintf(name, sizeof name, "%s", node->fileName);
    // A RAM-disk capture's copy on the data disk (its JPEG part and metadata) takes the name.
    const std::string from = fromRamDisk ? ZelPartPath(imagePath(name)) : imagePath(name);
    BOOL named = giveProcessedName(node, from);
    if (!named) {
        // Given up: remembered, never taken for a new capture again.
        if (fromRamDisk) unlink(from.c_str());
        rememberFailed(name);
    }
    // The extraction follows the capture's name (QVA00012_1.JPG gives QVX00012_1.TIF).
    if (named && strcmp(node->fileName + 3, name + 3) != 0) {
        const std::string part = ZelPartPath(ExtractionPath(name));
        if (rename(part.c_str(), ZelPartPath(ExtractionPath(node->fileName)).c_str()) != 0)
            unlink(part.c_str());
    }
    PublishExtraction(named ? node->fileName : name);
    if (fromRamDisk && named) {
        releaseRamDiskCapture(name);
        ramDiskStuck = strandedOnRamDisk ? TRUE : FALSE;
    } else if (fromRamDisk) {
        keepFailedRamDiskCapture(name);
    }
}

} // namespace

// One pass of the loop; FALSE when the thread was asked to stop in one of its waits.
static BOOL processNext() {
    const auto now = std::chrono::steady_clock::now();
    if (strandedOnRamDisk && CamState > EXIT_APPLICATION_NO_FAT &&
        now - lastStrandedTry >= std::chrono::seconds(1)) {
        lastStrandedTry = now;
        moveRamDiskCaptures(true);
    }
    QVTImageNode* node = getNextRawNode();
    if (!node) {
        prepareWhileIdle();
        if (!FlattenTableReady()) {
            ImagerInfo* info = QVTImagerGetInfo();
            BOOL half = QVTCamGetSettings()->m_resFactor != 0;
            InitFlatten(half ? info->fullWidth / 2 : info->fullWidth,
                        half ? info->fullHeight / 2 : info->fullHeight, FALSE);
        }
        return TRUE;
    }
    const BOOL noRoom = QVTListRoomLeft() <= 0 || CamState <= EXIT_APPLICATION_NO_FAT;
    if (noRoom || ThereAreIndexRecipes() == 0) {
        if (noRoom) DebugMsg(2, "\rbgproc: out of allocated disk space.\n");
        QVTListSetBusy(node, FALSE);
        if (CamState > EXIT_APPLICATION_NO_FAT) moveRamDiskCaptures(false);
        publish(noRoom ? RES_NO_EXTRACT_SPACE : RES_IDLE_STATUS);
        return !ZelSleepUs(1000000);
    }
    doDelete = FALSE;
    if (QVTCamGetSettings()->m_alignPlanes <= 0 && exists(ramDiskPath(node->fileName))) {
        // Processing was switched off meanwhile: the capture leaves the RAM disk unprocessed.
        QVTListSetBusy(node, FALSE);
        moveRamDiskCaptures(false);
        return TRUE;
    }
    if (QVTCamGetSettings()->m_alignPlanes > 0) {
        DebugMsg(2, "\rbgproc: processing rgb for %s\n", node->fileName);
        publish(RES_FLATTEN_RESPONSE_STATUS, node->fileName);
        const S16 loaded = generateRGBBuffers(node->fileName);
        if (loaded == -2) {
            DebugMsg(2, "\rbgproc: %s waits for room on the data disk\n", node->fileName);
            return pauseAfterFailure(node);
        }
        if (loaded < 0) {
            DebugMsg(2, "\r%s is a corrupt file.\n", node->fileName);
            rememberFailed(node->fileName);
            // A copy of the name: the move renames the node when the name is taken on the data
            // disk.
            const std::string name = node->fileName;
            if (exists(ramDiskPath(name.c_str()))) keepFailedRamDiskCapture(name);
            QVTListSetBusy(node, FALSE);
            publish(RES_IDLE_STATUS);
            return TRUE;
        }
        publish(RES_EXTRACT_INDEX_STATUS, node->fileName);
        DebugMsg(2, "\rbgproc: begin index extraction for %s\n", node->fileName);
        if (!ExtractIndexImages(node, &theGeometry, FALSE)) {
            // The card is full or failing: the capture stays unprocessed and is tried again.
            DebugMsg(2, "\rbgproc: %s stays unprocessed, tried again later\n", node->fileName);
            if (doDelete) unlink(ZelPartPath(imagePath(node->fileName)).c_str());
            return pauseAfterFailure(node);
        }
    }
    laterPauseMs = 0;
    writesFailing = FALSE;
    finishProcessed(node, doDelete);
    DebugMsg(2, "\rbgproc: finished index extraction for %s\n", node->fileName);
    QVTListSetBusy(node, FALSE);
    publish(RES_IDLE_STATUS);
    return TRUE;
}

BOOL RamDiskCapturesStuck() { return ramDiskStuck.load() || writesFailing.load() ? TRUE : FALSE; }

namespace {

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(dir)) names.push_back(e->d_name);
        closedir(dir);
    }
    return names;
}

// The last 1024 bytes of a file (its metadata block), "" when it cannot be read.
std::string lastBlock(const std::string& path) {
    std::string block(METADATASIZE, '\0');
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "";
    bool ok = fseek(f, -METADATASIZE, SEEK_END) == 0 && fread(&block[0], 1, METADATASIZE, f) == METADATASIZE;
    fclose(f);
    return ok ? block : "";
}

} // namespace

void RecoverInterruptedWork() {
    // Copies of the data disk that were not finished.
    for (const std::string& name : namesIn(ZelPath(RAWFILES)))
        if (ZelIsPartName(name.c_str()) && name.compare(0, 3, ".QV") == 0)
            unlink(imagePath(name.c_str()).c_str());
    // An extraction part file is complete once its capture has its processed name (that order
    // is kept when a capture is finished); any other was cut short.
    const std::string extractions = ZelPath(INDEX_FOLDER);
    for (const std::string& name : namesIn(extractions)) {
        if (!ZelIsPartName(name.c_str()) || name.compare(0, 4, ".QVX") != 0) continue;
        std::string capture = name.substr(1, name.size() - 1 - 5); // QVX00012.TIF
        capture[2] = 'A';
        capture.replace(capture.size() - 3, 3, "JPG");
        if (exists(imagePath(capture.c_str()))) {
            DebugMsg(2, "\rbgproc: extraction of %s finished after a restart\n", capture.c_str());
            PublishExtraction(capture.c_str());
        } else {
            unlink((extractions + "/" + name).c_str());
        }
    }
    // Captures still on the RAM disk: done ones (their copy carries the same metadata block
    // under the processed name) go, the others are listed to be processed.
    BOOL listed = FALSE;
    for (const std::string& name : namesIn(ZelPath(CAPFILES))) {
        if (name.compare(0, 3, "QVR") != 0 || isValidFileType(name.c_str()) == INVALID_TYPE) continue;
        const std::string done = imagePath(processedName(name.c_str()).c_str());
        const std::string block = lastBlock(ramDiskPath(name.c_str()));
        if (!block.empty() && lastBlock(done) == block) {
            unlink(ramDiskPath(name.c_str()).c_str());
            continue;
        }
        bool inList = false;
        {
            std::lock_guard<std::mutex> g(QVTListMutex());
            for (QVTImageNode* n = TheRoot.firstImage; n; n = n->nextImage)
                inList = inList || name == n->fileName;
        }
        if (!inList && QVTListAddNode(name.c_str())) listed = TRUE;
        // Numbers stay above every capture, wherever it waits.
        const int number = atoi(name.c_str() + 3);
        if (number >= TheRoot.nextFileNameIndex) TheRoot.nextFileNameIndex = number + 1;
        if (number >= QVTCamGetSettings()->m_fileIndex) QVTCamGetSettings()->m_fileIndex = number + 1;
        DebugMsg(2, "\rbgproc: %s waits on the RAM disk\n", name.c_str());
    }
    if (listed) QVTListSort(SORT_NAME);
    CapFileBusy = CountRamDiskCaptures();
}

void ResetBgProcsForTest() {
    std::lock_guard<std::mutex> g(failedLock);
    failedCaptures.clear();
    ramDiskStuck = FALSE;
    writesFailing = FALSE;
    strandedOnRamDisk = false;
    laterPauseMs = 0;
}

void* BackgroundProcs(void* fifoObj) {
    (void)fifoObj;
    // The yields of the pipeline loops (tens of thousands a capture) last what they ask for.
    ZelPreciseSleeps();
    // A stop request takes effect only in these waits: a capture in progress always finishes.
    while (!ZelSleepUs(10000) && processNext()) {
    }
    return nullptr;
}
