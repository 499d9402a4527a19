// The web pages' requests: found by the console thread's polls, carried out (or posted to the
// main thread) and acknowledged; and the erase that an 'E' message leads to on the main thread.
#include "qvtsignals.h"

#include "qvtdebug.h"
#include "qvtimagelist.h"
#include "resource.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#define REQUEST_BUFFER_SIZE 1100

namespace {

// Two decimal numbers separated by a blank (picture and layer); FALSE when either is missing.
BOOL twoNumbers(const char* args, int* first, int* second) {
    return sscanf(args, "%d %d", first, second) == 2 ? TRUE : FALSE;
}

// A decimal number of any size, held to the range of int (a number beyond any picture stays
// beyond it instead of wrapping round to the first).
int wholeNumber(const char* args) {
    long v = strtol(args, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

// A control character (a line break above all) in a listed name would split its line and
// shift the numbers of every picture after it: such a byte is listed as '?'.
void listName(char* to, const char* name, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)name[i];
        to[i] = c < 0x20 || c == 0x7f ? '?' : (char)c;
    }
}

// '$', then each picture's name and a line feed, then two NUL bytes. The camera's names are
// 12 characters, so each entry fills a 13-byte slot; other names still join into one text.
void writeInventoryList() {
    DebugMsg(2, "\rReceived PHP image list request\n");
    std::unique_lock<std::mutex> g(QVTListMutex());
    if (TheRoot.FileTotalCount == 0 || !TheRoot.firstImage) {
        g.unlock();
        char noPics[16] = "$EMPTY\n";
        strncpy(noPics, GetResource(RES_NOPICS), 8);
        PutSharedImage(noPics, (int)strlen(noPics) + 3);
        return;
    }
    size_t bytes = 1 + 2;
    for (const QVTImageNode* n = TheRoot.firstImage; n; n = n->nextImage)
        bytes += strnlen(n->fileName, FILENAME_LENGTH) + 1;
    char* list = static_cast<char*>(malloc(bytes));
    if (!list) return;
    size_t at = 0;
    list[at++] = '$';
    for (const QVTImageNode* n = TheRoot.firstImage; n; n = n->nextImage) {
        size_t len = strnlen(n->fileName, FILENAME_LENGTH);
        listName(list + at, n->fileName, len);
        at += len;
        list[at++] = '\n';
    }
    g.unlock();
    list[at++] = '\0';
    list[at++] = '\0';
    PutSharedImage(list, (int)at);
    free(list);
}

// Page `layer` of a picture's index file, reduced, as the web preview PNG. The file name is
// one argument of the converter; nothing reaches a shell.
void extractionPreview(const char* args) {
    int number = 0, layer = 0;
    if (!twoNumbers(args, &number, &layer)) return;
    QVTImageInfo image;
    if (!QVTListGetImageInfo(number, &image) || layer < 0) return;
    char indexName[30];
    snprintf(indexName, sizeof(indexName), "%s", ExtractionFileName(image.fileName).c_str());
    DebugMsg(2, "\rRequest Preview for %s layer %d\n", indexName, layer);
    RunCommandLine("convert %s/%s[%d] -colorspace sRGB -resize 328x246 -quality 0 %s 1>/dev/null "
                   "2>/dev/null",
                   {ZelPath(INDEX_FOLDER), indexName, std::to_string(layer), ZelPath(PNGFILE)});
}

void metadataRequest(const char* args) {
    int number = 0, layer = 0;
    if (!twoNumbers(args, &number, &layer)) return;
    DebugMsg(2, "\rGetting metadata for image %d layer %d\n", number, layer);
    sendMetaDataString(number, layer);
}

void takeRequest() {
    if (stopContinuousCapture()) return;
    DebugMsg(2, "\rGot PHP trigger cmd\n");
    TakePicture();
}

void liveViewRequest() {
    if (stopContinuousCapture()) ZelSleepUs(100000);
    ConsolePost(QVTKEY_START_LIVEVIEW);
    DebugMsg(2, "\rReceived Liveview Start request\n");
}

// 'd' with the picture's number, and its name after a blank: the picture at that number is
// deleted only while it still has that name. A number alone deletes whatever is there.
void deleteRequest(const char* args) {
    const char* blank = strchr(args, ' ');
    int number = wholeNumber(args);
    if (!blank || blank[1] == '\0') {
        clearImage(number);
        return;
    }
    if (!QVTListDeleteByIndex(number, TRUE, blank + 1))
        DebugMsg(2, "\rNo picture %d named %s to delete\n", number, blank + 1);
}

// What may be carried out when the page that asked may have gone: requests that only read.
bool onlyReads(char letter) {
    return letter == PHPKEY_GETINFO || letter == PHPKEY_INVENTORY || letter == PHPKEY_METADATA;
}

// Once a second while the console thread polls: the camera program's pid, a CLOCK_MONOTONIC
// stamp, the picture count and whether a timed series runs, beside the pages' lock file. The
// pages tell from its age at once whether anyone answers their requests.
void publishHeartbeat() {
    static uint64_t last = 0;
    uint64_t now = ZelMonotonicMs();
    if (last != 0 && now - last < 1000) return;
    last = now;
    std::string folder = ZelPath(WEB_LOCK_FOLDER);
    char name[64];
    snprintf(name, sizeof(name), WEB_HEARTBEAT_NAME, (unsigned)WebLinkKey());
    std::string path = folder + "/" + name;
    std::string temporary = path + ".new";
    int pictures = 0;
    {
        std::lock_guard<std::mutex> g(QVTListMutex());
        pictures = TheRoot.FileTotalCount;
    }
    FILE* f = fopen(temporary.c_str(), "w");
    if (!f) { // a sandbox may lack the folder; on the camera it is always there
        mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0755);
        mkdir(folder.c_str(), 0755);
        return;
    }
    fprintf(f, "pid %d\nbeat %llu\npictures %d\nseries %d\n", (int)getpid(),
            (unsigned long long)now, pictures, autoStart.load() ? 1 : 0);
    bool written = fclose(f) == 0;
    if (written) rename(temporary.c_str(), path.c_str());
}

void dispatch(char letter, const char* args) {
    switch (letter) {
    case PHPKEY_BAND_SELECT: bandRequest(args); break;
    case PHPKEY_ERASE:
        DebugMsg(2, "\rReceived PHP erase all request\n");
        doClear();
        break;
    case PHPKEY_DOFORMAT:
        DebugMsg(2, "\rReceived PHP FAT format request\n");
        ConsolePost(QVTKEY_FORMAT_FAT);
        break;
    case PHPKEY_GETINFO: sendInfoString(); break;
    case PHPKEY_INVENTORY: writeInventoryList(); break;
    case PHPKEY_METADATA: metadataRequest(args); break;
    case PHPKEY_PREVIEW: previewRequest(args); break;
    case PHPKEY_TAKEPIC: takeRequest(); break;
    case PHPKEY_SNAPSHOT:
        DebugMsg(2, "\rGot PHP Snapshot Command\n");
        takeOnePic();
        break;
    case PHPKEY_START_LIVEVIEW: liveViewRequest(); break;
    case PHPKEY_SETEXPOSURE: QVTCamGetSettings()->m_fixedExposure = atoi(args); break;
    case PHPKEY_ZOOM: zoomRequest(args); break;
    case PHPKEY_SETCLOCK: SetSysClock((unsigned int)strtoul(args, nullptr, 10)); break;
    case PHPKEY_DELETE: deleteRequest(args); break;
    case PHPKEY_SHUTDOWN:
        ConsolePost(QVTKEY_SHUTDOWN);
        SetReady(FALSE);
        break;
    case PHPKEY_STOP_LIVEVIEW:
        ConsolePost(QVTKEY_STOP_LIVEVIEW);
        DebugMsg(2, "\rReceived Liveview Stop request\n");
        break;
    case PHPKEY_EXTRACT: extractionPreview(args); break;
    default: break; // only acknowledged
    }
}

} // namespace

void checkSharedMemory() {
    publishHeartbeat();
    char request[REQUEST_BUFFER_SIZE] = {};
    BOOL fromWeb = FALSE, leftOver = FALSE;
    if (!CheckForShmIn(request, &fromWeb, &leftOver)) return;
    // A page that gave up reported the request as not done; one left from before this run
    // has no page waiting for it. Reading is harmless, anything else is not carried out.
    const char* why = nullptr;
    if (fromWeb && ShmRequestExpired(request))
        why = "its page stopped waiting";
    else if (leftOver && !onlyReads(request[1]))
        why = "it was waiting before the camera started";
    if (why) {
        DebugMsg(1, "\rDropped %s request '%c': %s\n", fromWeb ? "web" : "scheduled-job", request[1],
                 why);
        if (fromWeb) RefuseShmIn();
        return;
    }
    request[SHM_DEADLINE_AT] = '\0';
    dispatch(request[1], request + 2);
    // After the reply: a page that sees '@' finds the reply in place. A scheduled-job request
    // was acknowledged as it was taken.
    if (fromWeb) AckShmIn();
}

void clearImage(int imageNumber) {
    // A number past the end finds no picture; 1 or less is the first.
    QVTListDeleteByIndex(imageNumber, TRUE);
}

void doClear() { ConsolePost(QVTKEY_ERASE); }

void bandRequest(const char* text) { ConsolePost(QVTKEY_CHANGE_LIVE_BAND, text); }
void previewRequest(const char* text) { ConsolePost(QVTKEY_PREVIEWQV, text); }
void zoomRequest(const char* text) { ConsolePost(QVTKEY_PREVIEWZOOM, text); }

void ClearAll() {
    SetReady(FALSE);
    QVTListDelete(TRUE);
    QVTListInit();
    std::string folder = ZelPath(INDEX_FOLDER);
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            if (strncmp(entry->d_name, "QVX", 3) != 0) continue;
            std::string path = folder + "/" + entry->d_name;
            if (unlink(path.c_str()) != 0 && errno != ENOENT)
                DebugMsg(2, "\rCould not remove %s: %d\n", path.c_str(), errno);
        }
        closedir(dir);
    }
    SetReady(TRUE);
}
