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
QVTImageNode* QVTListGetNodeByIndex(int index);

// The one list lock. Every operation above takes it itself; a walk outside this unit (the
// background search for the next capture) holds it while it reads links and busy marks.
std::mutex& QVTListMutex();
// Sets or clears a node's busy mark under the list lock (the capture clears its new node's).
void QVTListSetBusy(QVTImageNode* node, BOOL busy);
// The image type of a file name (JPG_TYPE, TIF_TYPE, RAW_TYPE), INVALID_TYPE when not an image.
U16 isValidFileType(const char* name);
// The name of an image's extraction file: QVR00012.JPG gives QVX00012.TIF.
std::string ExtractionFileName(const char* imageName);

#endif
