// The background processing thread's operations beyond its body (declared in zelfuncs.h).
#ifndef QVTBGPROCS_H
#define QVTBGPROCS_H

#include "qvtimagelist.h"
#include "qvttypes.h"

// The next capture to process, marked busy, or null (also at the first busy node).
QVTImageNode* getNextRawNode();
// Loads, converts and prepares one capture: 0 full size, 1 half size, -1 failure.
S16 generateRGBBuffers(char* jpegName);
// Allocates the colour planes bufArray[1..3] once (sizes from the imager description).
BOOL AllocColourPlanes();
// The capture just loaded into the work buffer (loadPiRawData) collapsed for m_alignPlanes, its
// master TIFF block prepared and converted into the colour planes; FALSE when the conversion
// fails.
BOOL ConvertLoadedCapture();
// Forgets the captures that failed (tests start from a clean slate).
void ResetBgProcsForTest();

// The length of the JPEG part of a capture file of `size` bytes, -1 when it has none we know.
long PreviewJpegLength(long size);

#endif
