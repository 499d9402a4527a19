// The background processing thread's operations beyond its body (declared in zelfuncs.h).
#ifndef QVTBGPROCS_H
#define QVTBGPROCS_H

#include "qvtimagelist.h"
#include "qvttypes.h"

// The next capture to process, marked busy, or null (also at the first busy node).
QVTImageNode* getNextRawNode();
// Loads, converts and prepares one capture: 0 full size, 1 half size, -1 failure.
S16 generateRGBBuffers(char* jpegName);
// Forgets the captures that failed (tests start from a clean slate).
void ResetBgProcsForTest();

// The length of the JPEG part of a capture file of `size` bytes, -1 when it has none we know.
long PreviewJpegLength(long size);

#endif
