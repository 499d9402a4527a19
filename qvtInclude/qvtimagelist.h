// The name-sorted list of stored pictures, addressed by 1-based position everywhere.
#ifndef QVTIMAGELIST_H
#define QVTIMAGELIST_H

#include "qvttypes.h"

#include <ctime>
#include <mutex>
#include <string>

#define FILENAME_LENGTH 20

enum fileType {
    INVALID_TYPE = 0,
    JPG_TYPE = 1,
    DCM_TYPE = 2,
    RAW_TYPE = 3,
    RWS_TYPE = 4,
    TIF_TYPE = 5
};

enum sortStyle { SORT_NAME = 1, SORT_TIME = 2, SORT_SIZE = 3, SORT_TYPE = 4 };

struct QVTImageNode {
    char fileName[FILENAME_LENGTH];
    U16 fileType;
    time_t imgTimeStamp;
    U32 fileSize;
    U8* preview;
    volatile BOOL isBusy;
    QVTImageNode* nextImage;
    QVTImageNode* previousImage;
    unsigned long long listOrder; // rises along the list: which of two nodes comes first
};

// What a caller off the main thread keeps of one picture: a copy, so that an erase or format
// on the main thread never frees something in use.
struct QVTImageInfo {
    char fileName[FILENAME_LENGTH];
    U16 fileType;
    time_t imgTimeStamp;
    U32 fileSize;
};

struct QVTRootNode {
    const char* imageFolder;
    int FileTotalCount;
    float PicRoomLeft;
    int nextFileNameIndex;
    QVTImageNode* firstImage;
    QVTImageNode* lastImage;
};

extern QVTRootNode TheRoot;

BOOL QVTListInit();
QVTImageNode* QVTListAddNode(const char* fileName);
QVTImageNode* QVTListDeleteNode(QVTImageNode* node, BOOL deleteImage);
void QVTListDelete(BOOL deleteImages);
int QVTListSort(sortStyle type);
// Positions are 1-based; a position of 1 or less is the first picture, one past the end none.
// The node at a position. The pointer stays valid only while no other thread deletes, so a
// picture's name or size is taken with the copying lookup (always, off the main thread).
QVTImageNode* QVTListGetNodeByIndex(int index);
// Copies the picture at a position under the list lock; FALSE when there is none.
BOOL QVTListGetImageInfo(int index, QVTImageInfo* info);
// Unlinks the picture at a position (and its files when asked), found under the list lock. A
// busy picture is waited for with the lock released and the position looked up again; FALSE
// when there is no picture there or the calling thread is asked to stop while it waits. With
// `expectedName`, only a picture of that name is deleted.
BOOL QVTListDeleteByIndex(int index, BOOL deleteImage, const char* expectedName = nullptr);
// The room estimate, read and replaced under the list lock.
float QVTListRoomLeft();
void QVTListSetRoomLeft(float room);

// The one list lock. Every operation above takes it itself; a walk outside this unit (the
// background search for the next capture) holds it while it reads links and busy marks.
std::mutex& QVTListMutex();
// Sets or clears a node's busy mark under the list lock (the capture clears its new node's).
// A node's mark is changed only through these two, so that the list knows its busy nodes.
void QVTListSetBusy(QVTImageNode* node, BOOL busy);
// The same for a caller that holds the list lock.
void QVTListSetBusyLocked(QVTImageNode* node, BOOL busy);
// The first capture still to process (its name begins with "QVR") in list order, skipping those
// `skip` names, as a walk from the head would find it: null when a busy node comes first or there
// is none. It costs the same however long the list is. The caller holds the list lock.
QVTImageNode* QVTListFirstRawLocked(bool (*skip)(const char* name));
// Gives a listed node another name (under the list lock).
void QVTListRenameNode(QVTImageNode* node, const char* name);
// The same for a caller that holds the list lock.
void QVTListRenameNodeLocked(QVTImageNode* node, const char* name);
// The image type of a file name (JPG_TYPE, TIF_TYPE, RAW_TYPE), INVALID_TYPE when not an image.
U16 isValidFileType(const char* name);
// The name of an image's extraction file: QVR00012.JPG gives QVX00012.TIF.
std::string ExtractionFileName(const char* imageName);

#endif
