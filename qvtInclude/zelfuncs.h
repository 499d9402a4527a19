// Operations that one unit of the camera program offers to the others.
#ifndef ZELFUNCS_H
#define ZELFUNCS_H

#include "qvttypes.h"

// ---- data disk, disk threads, space and clock ----
BOOL diskIsMounted(const char* mString);
void calculatePicSpace();
unsigned int SysGetFreeDiskSpace();
void endDiskThreads(BOOL shutdown);
void startDiskThreads();
void SetSysClock(unsigned int ticks);

// ---- control files ----
void checkFileUpdates();
void saveControlFiles();
void restoreControlFiles();

// ---- event log ----
BOOL LogTickMessage(TickMsg msgType, int arg1, int picNum, const char* msgString);
void InitLogFile();
void startLogging();

// ---- raw loading ----
void InitFlatten(U16 cols, U16 rows, BOOL forced);

// ---- background processing and previews ----
void* BackgroundProcs(void* fifoObj);
void SetNewBgStatus(const char* s);
int GetIndexTiffSize();
void MakeJpegPreview(char* filename, int layer, void* destination);

// ---- web link ----
BOOL InitSharedMemory();
void ClearAll();

// ---- serial console ----
void InitTermios(int echo);
void ResetTermios();
void* DecodeQVTSerial(void* fifoObj);

// ---- capture triggers ----
void TakePicture();
BOOL NotInContinuousCapture();

// ---- GPS ----
BOOL InitGPSPort();
void* USBListener(void* fifoObject);

// ---- inertial unit ----
void IMUInit();
IMUState* GetIMU();

#endif
