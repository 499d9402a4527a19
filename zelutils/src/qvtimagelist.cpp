// The in-memory list of the image files in the image folder, sorted by name, under one lock.
#include "qvtimagelist.h"

#include "qvtdebug.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex listLock;

const U32 busyWaitUs = 10000;

// Indexes of the list, kept with it under the lock so that the background search costs the same
// for twenty captures or twenty thousand: the captures still to process ("QVR" names) and the
// busy nodes, each in list order.
using Ordered = std::set<std::pair<unsigned long long, QVTImageNode*>>;
Ordered rawNodes;
Ordered busyNodes;
unsigned long long lastOrder = 0;

bool isRawName(const char* name) {
    return strncmp(name, "QVR", 3) == 0;
}

void setBusyLocked(QVTImageNode* node, BOOL busy) {
    node->isBusy = busy;
    if (busy)
        busyNodes.insert({node->listOrder, node});
    else
        busyNodes.erase({node->listOrder, node});
}

// A node joins the indexes with its place in the list.
void indexNode(QVTImageNode* node) {
    if (isRawName(node->fileName)) rawNodes.insert({node->listOrder, node});
    if (node->isBusy) busyNodes.insert({node->listOrder, node});
}

void unindexNode(QVTImageNode* node) {
    rawNodes.erase({node->listOrder, node});
    busyNodes.erase({node->listOrder, node});
}

std::string imagePath(const char* name) {
    return ZelPath(std::string(TheRoot.imageFolder) + "/" + name);
}

// Size and modification time of the node's file, 0 when it cannot be read. `dirFd` is the open
// image folder, or -1 to look the file up by its full path.
void fillImageNode(QVTImageNode* node, int dirFd) {
    struct stat st;
    const int got = dirFd >= 0 ? fstatat(dirFd, node->fileName, &st, 0)
                               : stat(imagePath(node->fileName).c_str(), &st);
    if (got == 0) {
        node->imgTimeStamp = st.st_mtime;
        node->fileSize = (U32)st.st_size;
    } else {
        node->imgTimeStamp = 0;
        node->fileSize = 0;
    }
    node->preview = nullptr;
}

// A node of the list, or null; `dirFd` as for fillImageNode.
QVTImageNode* makeNode(const char* fileName, int dirFd) {
    U16 type = isValidFileType(fileName);
    // A longer name would be cut and then name (and delete) some other file.
    if (type == INVALID_TYPE || strlen(fileName) >= FILENAME_LENGTH) return nullptr;
    QVTImageNode* node = new (std::nothrow) QVTImageNode();
    if (!node) return nullptr;
    node->isBusy = TRUE;
    node->fileType = type;
    snprintf(node->fileName, sizeof(node->fileName), "%s", fileName);
    fillImageNode(node, dirFd);
    return node;
}

// Appends a node behind the tail. The caller holds the lock.
void linkAtEnd(QVTImageNode* node) {
    node->listOrder = ++lastOrder;
    indexNode(node);
    if (!TheRoot.firstImage) {
        TheRoot.firstImage = node;
        TheRoot.FileTotalCount = 1;
    } else {
        TheRoot.lastImage->nextImage = node;
        TheRoot.FileTotalCount++;
        if (TheRoot.PicRoomLeft > 0) TheRoot.PicRoomLeft -= 1;
    }
    node->previousImage = TheRoot.lastImage;
    node->nextImage = nullptr;
    TheRoot.lastImage = node;
}

// The node at a 1-based position (1 or less: the first), or null past the end. The caller
// holds the lock.
QVTImageNode* nodeAt(int index) {
    QVTImageNode* n = TheRoot.firstImage;
    for (int i = 1; n && i < index; ++i) n = n->nextImage;
    return n;
}

BOOL inList(const QVTImageNode* node) {
    for (QVTImageNode* n = TheRoot.firstImage; n; n = n->nextImage)
        if (n == node) return TRUE;
    return FALSE;
}

// Unlinks and frees one node, with its files when asked; returns the node that followed it.
// The caller holds the lock. The neighbours' busy marks are left alone: nothing that respects
// the lock sees the half-done unlink, and clearing them would erase another thread's mark.
QVTImageNode* unlinkNode(QVTImageNode* node, BOOL deleteImage) {
    QVTImageNode* prev = node->previousImage;
    QVTImageNode* next = node->nextImage;
    unindexNode(node);
    node->isBusy = TRUE;
    if (prev) prev->nextImage = next;
    if (next) next->previousImage = prev;
    free(node->preview);
    node->preview = nullptr;
    if (deleteImage) {
        std::string image = imagePath(node->fileName);
        std::string extraction =
            ZelPath(std::string(INDEX_FOLDER) + "/" + ExtractionFileName(node->fileName));
        if (TheRoot.FileTotalCount > 0) {
            TheRoot.PicRoomLeft += 1;
            TheRoot.FileTotalCount--;
        }
        unlink(image.c_str()); // a file already gone is no problem
        unlink(extraction.c_str());
    }
    if (TheRoot.firstImage == node) TheRoot.firstImage = next;
    if (TheRoot.lastImage == node) TheRoot.lastImage = prev;
    delete node;
    return next;
}

// The number in at most 6 characters of a name from its fourth character (QVR00012.JPG: 12).
int numberInName(const char* name) {
    int value = 0;
    size_t len = strnlen(name, FILENAME_LENGTH);
    for (size_t i = 3; i < len && i < 9 && name[i] >= '0' && name[i] <= '9'; ++i)
        value = value * 10 + (name[i] - '0');
    return value;
}

// Name order (byte order, stable). The caller holds the lock.
int sortLocked() {
    if (!TheRoot.firstImage) return 0;
    std::vector<QVTImageNode*> nodes;
    for (QVTImageNode* n = TheRoot.firstImage; n; n = n->nextImage) nodes.push_back(n);
    std::stable_sort(nodes.begin(), nodes.end(), [](const QVTImageNode* a, const QVTImageNode* b) {
        return strcmp(a->fileName, b->fileName) < 0;
    });
    rawNodes.clear();
    busyNodes.clear();
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i]->previousImage = i > 0 ? nodes[i - 1] : nullptr;
        nodes[i]->nextImage = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
        nodes[i]->isBusy = FALSE;
        nodes[i]->listOrder = ++lastOrder;
        indexNode(nodes[i]);
    }
    TheRoot.firstImage = nodes.front();
    TheRoot.lastImage = nodes.back();
    return numberInName(TheRoot.lastImage->fileName);
}

BOOL isRegularFile(int dirFd, const struct dirent* entry) {
    if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_REG ? TRUE : FALSE;
    struct stat st;
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FALSE;
    return S_ISREG(st.st_mode) ? TRUE : FALSE;
}

// Marks every node busy from the head, waiting (outside the lock) for nodes another thread
// has marked. A node we marked is never freed by anyone else, so it is a safe place to resume.
void markAllBusy() {
    QVTImageNode* marked = nullptr;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(listLock);
            QVTImageNode* n = marked ? marked->nextImage : TheRoot.firstImage;
            while (n && !n->isBusy) {
                setBusyLocked(n, TRUE);
                marked = n;
                n = n->nextImage;
            }
            if (!n) return;
        }
        ZelSleepUs(busyWaitUs);
    }
}

} // namespace

std::mutex& QVTListMutex() { return listLock; }

void QVTListSetBusy(QVTImageNode* node, BOOL busy) {
    if (!node) return;
    std::lock_guard<std::mutex> g(listLock);
    setBusyLocked(node, busy);
}

void QVTListSetBusyLocked(QVTImageNode* node, BOOL busy) {
    if (node) setBusyLocked(node, busy);
}

QVTImageNode* QVTListFirstRawLocked(bool (*skip)(const char* name)) {
    for (const auto& raw : rawNodes) {
        // A walk from the head would stop at a busy node before this one, or at this one.
        if (!busyNodes.empty() && busyNodes.begin()->first <= raw.first) return nullptr;
        if (raw.second->isBusy) return nullptr;
        if (!skip || !skip(raw.second->fileName)) return raw.second;
    }
    return nullptr;
}

void QVTListRenameNode(QVTImageNode* node, const char* name) {
    if (!node || !name) return;
    std::lock_guard<std::mutex> g(listLock);
    QVTListRenameNodeLocked(node, name);
}

void QVTListRenameNodeLocked(QVTImageNode* node, const char* name) {
    if (!node || !name) return;
    rawNodes.erase({node->listOrder, node});
    snprintf(node->fileName, sizeof node->fileName, "%s", name);
    if (isRawName(node->fileName)) rawNodes.insert({node->listOrder, node});
}

U16 isValidFileType(const char* name) {
    const char* dot = name ? strchr(name, '.') : nullptr;
    if (!dot) return INVALID_TYPE;
    const char* ext = dot + 1;
    if (strncmp(ext, "JPG", 3) == 0) return JPG_TYPE;
    if (strncmp(ext, "TIF", 3) == 0) return TIF_TYPE;
    if (strncmp(ext, RawString, 3) == 0) return RAW_TYPE;
    return INVALID_TYPE;
}

std::string ExtractionFileName(const char* imageName) {
    std::string name = imageName;
    if (name.size() > 2) name[2] = 'X';
    if (name.size() >= 3) name.replace(name.size() - 3, 3, "TIF");
    return name;
}

QVTImageNode* QVTListAddNode(const char* fileName) {
    if (!fileName) return nullptr;
    QVTImageNode* node = makeNode(fileName, -1);
    if (!node) return nullptr;
    std::lock_guard<std::mutex> g(listLock);
    linkAtEnd(node);
    return node;
}

QVTImageNode* QVTListDeleteNode(QVTImageNode* node, BOOL deleteImage) {
    if (!node) return nullptr;
    std::unique_lock<std::mutex> g(listLock);
    // Another thread's busy node is waited for: it may be in use, so it is never freed here.
    for (;;) {
        if (!inList(node)) return nullptr;
        if (!node->isBusy) break;
        g.unlock();
        ZelSleepUs(busyWaitUs);
        g.lock();
    }
    return unlinkNode(node, deleteImage);
}

void QVTListDelete(BOOL deleteImages) {
    markAllBusy();
    for (;;) {
        std::lock_guard<std::mutex> g(listLock);
        if (!TheRoot.firstImage) break;
        unlinkNode(TheRoot.firstImage, deleteImages);
    }
    std::lock_guard<std::mutex> g(listLock);
    TheRoot.firstImage = nullptr;
    TheRoot.lastImage = nullptr;
    TheRoot.FileTotalCount = 0;
    rawNodes.clear();
    busyNodes.clear();
}

int QVTListSort(sortStyle type) {
    (void)type; // only name order exists
    std::lock_guard<std::mutex> g(listLock);
    return sortLocked();
}

QVTImageNode* QVTListGetNodeByIndex(int index) {
    std::lock_guard<std::mutex> g(listLock);
    return nodeAt(index);
}

BOOL QVTListGetImageInfo(int index, QVTImageInfo* info) {
    if (!info) return FALSE;
    std::lock_guard<std::mutex> g(listLock);
    const QVTImageNode* n = nodeAt(index);
    if (!n) return FALSE;
    memcpy(info->fileName, n->fileName, sizeof(info->fileName));
    info->fileType = n->fileType;
    info->imgTimeStamp = n->imgTimeStamp;
    info->fileSize = n->fileSize;
    return TRUE;
}

BOOL QVTListDeleteByIndex(int index, BOOL deleteImage, const char* expectedName) {
    std::unique_lock<std::mutex> g(listLock);
    for (;;) {
        QVTImageNode* n = nodeAt(index);
        if (!n) return FALSE;
        if (expectedName && strncmp(n->fileName, expectedName, FILENAME_LENGTH) != 0) return FALSE;
        if (!n->isBusy) {
            unlinkNode(n, deleteImage);
            return TRUE;
        }
        // No pointer is kept over the wait: the position is looked up afresh.
        g.unlock();
        if (ZelSleepUs(busyWaitUs)) return FALSE;
        g.lock();
    }
}

float QVTListRoomLeft() {
    std::lock_guard<std::mutex> g(listLock);
    return TheRoot.PicRoomLeft;
}

void QVTListSetRoomLeft(float room) {
    std::lock_guard<std::mutex> g(listLock);
    TheRoot.PicRoomLeft = room;
}

BOOL QVTListInit() {
    std::string folder = ZelPath(TheRoot.imageFolder);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        DebugMsg(0, "\rCreating The Picfolder\n");
        if (mkdir(folder.c_str(), 0775) != 0) return FALSE;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) return FALSE;

    struct dirent* entry = readdir(dir);
    if (entry) {
        DebugMsg(3, "\rget first dir entry\n");
        BOOL notEmpty = FALSE;
        {
            std::lock_guard<std::mutex> g(listLock);
            notEmpty = TheRoot.firstImage || TheRoot.lastImage || TheRoot.FileTotalCount > 0;
        }
        if (notEmpty) QVTListDelete(FALSE);
    }
    QVTSettings* settings = QVTCamGetSettings();
    // A number the log has named (a capture deleted, or killed, before a crash) is never given again.
    const int logged = HighestLoggedNumber();
    std::lock_guard<std::mutex> g(listLock);
    {
        // A line or more per file: written in large pieces, not one write each.
        DebugBatch messages;
        while (entry) {
            messages.add(3, "\rget next dir entry: %s\n", entry->d_name);
            if (entry->d_name[0] != '\0' && isRegularFile(dirfd(dir), entry)) {
                messages.add(3, "\r%s\n", entry->d_name);
                if (QVTImageNode* node = makeNode(entry->d_name, dirfd(dir))) {
                    // Under the lock until every mark is cleared below: not marked, so that the
                    // busy index is not filled and emptied again node by node.
                    node->isBusy = FALSE;
                    linkAtEnd(node);
                }
            }
            entry = readdir(dir);
            messages.add(0, "\rentry val = %0x\n", (unsigned)(uintptr_t)entry);
        }
    }
    if (TheRoot.firstImage) sortLocked();
    // The next number is above every listed capture, not only the last in name order (a stray
    // low-numbered QVR sorts after every QVA): a new capture never takes an earlier one's name.
    int last = std::max(TheRoot.firstImage ? 0 : 1, logged);
    for (QVTImageNode* n = TheRoot.firstImage; n; n = n->nextImage)
        last = std::max(last, numberInName(n->fileName));
    if (last >= settings->m_fileIndex) settings->m_fileIndex = last + 1;
    TheRoot.nextFileNameIndex = settings->m_fileIndex;
    for (QVTImageNode* n = TheRoot.firstImage; n; n = n->nextImage)
        setBusyLocked(n, FALSE);
    if (closedir(dir) != 0) DebugMsg(2, "\rFailed to close dir: %d\n", errno);
    return TRUE;
}
