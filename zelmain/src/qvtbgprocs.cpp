// The background thread: picks the next unprocessed capture, turns it into its extraction file
// and renames it as processed; publishes what it is doing as a status line.
#include "qvtbgprocs.h"

#include "imager.h"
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

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <sys/time.h>

namespace {

char statusBuf[2][128] = {"", ""};
std::atomic<U16> statSelector{0};

// Captures that could not be loaded or converted: never picked again, and never left busy so
// that erasing does not wait for them.
std::mutex failedLock;
std::set<std::string> failedCaptures;

bool isFailed(const char* name) {
    std::lock_guard<std::mutex> g(failedLock);
    return failedCaptures.count(name) != 0;
}

void rememberFailed(const char* name) {
    std::lock_guard<std::mutex> g(failedLock);
    failedCaptures.insert(name);
}

void publish(ResourceHandle handle, const char* name = nullptr) {
    const char* text = GetResource(handle);
    char line[128];
    snprintf(line, sizeof(line), text ? text : "", name ? name : "");
    SetNewBgStatus(line);
}

std::string imagePath(const char* name) { return ZelPath(std::string(RAWFILES) + "/" + name); }

// Allocates the three colour planes once; they live as long as the program.
BOOL allocPlanes() {
    if (bufArray[1]) return TRUE;
    ImagerInfo* info = QVTImagerGetInfo();
    size_t words = (size_t)info->fullWidth * info->fullHeight + 1024;
    for (int i = 1; i <= 3; ++i) {
        bufArray[i] = static_cast<U16*>(calloc(words, sizeof(U16)));
        if (!bufArray[i]) return FALSE;
    }
    return TRUE;
}

void releaseRamDiskCount() {
    S16 n = CapFileBusy.load();
    while (n > 0 && !CapFileBusy.compare_exchange_weak(n, (S16)(n - 1))) {
    }
}

// Gives the capture its processed name (third character 'A'); FALSE when its file is gone.
BOOL renameProcessed(QVTImageNode* node) {
    char newName[FILENAME_LENGTH];
    snprintf(newName, sizeof(newName), "%s", node->fileName);
    newName[2] = 'A';
    std::string from = imagePath(node->fileName), to = imagePath(newName);
    while (rename(from.c_str(), to.c_str()) != 0) {
        if (errno == ENOENT) {
            DebugMsg(2, "\rbgproc: %s has disappeared, not renamed\n", node->fileName);
            return FALSE;
        }
        ZelSleepUs(1000);
    }
    std::lock_guard<std::mutex> g(QVTListMutex());
    node->fileName[2] = 'A';
    return TRUE;
}

long elapsedMs(const timeval& a, const timeval& b) {
    return (b.tv_sec - a.tv_sec) * 1000 + (b.tv_usec - a.tv_usec) / 1000;
}

} // namespace

void SetNewBgStatus(const char* s) {
    U16 hidden = statSelector.load() ? 0 : 1;
    snprintf(statusBuf[hidden], sizeof(statusBuf[hidden]), "%s", s ? s : "");
    statSelector.store(hidden);
}

char* GetBgStatus() { return statusBuf[statSelector.load()]; }

QVTImageNode* getNextRawNode() {
    std::lock_guard<std::mutex> g(QVTListMutex());
    for (QVTImageNode* n = TheRoot.firstImage; n; n = n->nextImage) {
        if (n->isBusy) return nullptr;
        if (strncmp(n->fileName, "QVR", 3) == 0 && !isFailed(n->fileName)) {
            n->isBusy = TRUE; // found and marked in one step under the list lock
            return n;
        }
    }
    return nullptr;
}

S16 generateRGBBuffers(char* jpegName) {
    QVTSettings* s = QVTCamGetSettings();
    if (!AllocWorkBuffer() || !allocPlanes()) return -1;

    bool ramDisk = s->m_disableRawData && s->m_alignPlanes;
    std::string path;
    FILE* f = nullptr;
    doDelete = FALSE;
    if (ramDisk) {
        path = ZelPath(std::string(CAPFILES) + "/" + jpegName);
        if ((f = fopen(path.c_str(), "rb"))) doDelete = TRUE;
    }
    if (!f) {
        path = imagePath(jpegName);
        f = fopen(path.c_str(), "rb");
    }
    if (!f) {
        DebugMsg(2, "\rbg: failed to open %s\n", path.c_str());
        return -1;
    }
    S16 loaded = loadPiRawData(f, jpegName);
    fclose(f);
    BOOL converted = FALSE;
    if (loaded >= 0) {
        U16 factor = CollapseFactorFor(s->m_alignPlanes, &theGeometry);
        theGeometry.scaleFactor = factor;
        theGeometry.isEightBit = FALSE;
        if (factor > 1) collapseRawData(factor, &theGeometry);
        MakeMasterTiffHeader(jmData, &theGeometry);
        timeval start, end;
        gettimeofday(&start, nullptr);
        converted = GetRGBPlanes((void**)&bufArray[1], (void**)&bufArray[2], (void**)&bufArray[3],
                                 GetWorkBuffer(), TheCPF, &theGeometry);
        gettimeofday(&end, nullptr);
        DebugMsg(2, "\rColor Processing time %d ms.\n", (int)elapsedMs(start, end));
    }
    // A RAM-disk capture is released in every outcome, so the capture side never waits for it.
    if (doDelete) {
        remove(path.c_str());
        releaseRamDiskCount();
    }
    if (loaded < 0) return -1;
    if (!converted) {
        DebugMsg(2, "\rRGB color process failed\n");
        return -1;
    }
    return loaded;
}

// One pass of the loop; FALSE when the thread was asked to stop in one of its waits.
static BOOL processNext() {
    QVTImageNode* node = getNextRawNode();
    if (!node) {
        if (!FlattenTableReady()) {
            ImagerInfo* info = QVTImagerGetInfo();
            BOOL half = QVTCamGetSettings()->m_resFactor != 0;
            InitFlatten(half ? info->fullWidth / 2 : info->fullWidth,
                        half ? info->fullHeight / 2 : info->fullHeight, FALSE);
        }
        return TRUE;
    }
    if (QVTListRoomLeft() <= 0 || CamState <= EXIT_APPLICATION_NO_FAT) {
        DebugMsg(2, "\rbgproc: out of allocated disk space.\n");
        QVTListSetBusy(node, FALSE);
        publish(RES_NO_EXTRACT_SPACE);
        return !ZelSleepUs(1000000);
    }
    if (ThereAreIndexRecipes() == 0) {
        QVTListSetBusy(node, FALSE);
        publish(RES_IDLE_STATUS);
        return !ZelSleepUs(1000000);
    }
    if (QVTCamGetSettings()->m_alignPlanes > 0) {
        DebugMsg(2, "\rbgproc: processing rgb for %s\n", node->fileName);
        publish(RES_FLATTEN_RESPONSE_STATUS, node->fileName);
        if (generateRGBBuffers(node->fileName) < 0) {
            DebugMsg(2, "\r%s is a corrupt file.\n", node->fileName);
            rememberFailed(node->fileName);
            QVTListSetBusy(node, FALSE);
            publish(RES_IDLE_STATUS);
            return TRUE;
        }
        publish(RES_EXTRACT_INDEX_STATUS, node->fileName);
        DebugMsg(2, "\rbgproc: begin index extraction for %s\n", node->fileName);
        ExtractIndexImages(node, &theGeometry);
    }
    renameProcessed(node);
    DebugMsg(2, "\rbgproc: finished index extraction for %s\n", node->fileName);
    QVTListSetBusy(node, FALSE);
    publish(RES_IDLE_STATUS);
    return TRUE;
}

void ResetBgProcsForTest() {
    std::lock_guard<std::mutex> g(failedLock);
    failedCaptures.clear();
}

void* BackgroundProcs(void* fifoObj) {
    (void)fifoObj;
    // A stop request takes effect only in these waits: a capture in progress always finishes.
    while (!ZelSleepUs(10000) && processNext()) {
    }
    return nullptr;
}
