// Operations that one unit of the camera program offers to the others.
#ifndef ZELFUNCS_H
#define ZELFUNCS_H

#include "qvttypes.h"

#include <cstdint>
#include <string>
#include <sys/statvfs.h>
#include <sys/types.h>

// ---- data disk, disk threads, space and clock ----
BOOL diskIsMounted(const char* mString);
// TRUE when the data disk (FATDISK) is in the mount table now. While it is not, its folder is the
// system card's own, and nothing may be written there.
BOOL DataDiskMounted();
// TRUE when the mount table has an entry for the folder (a camera path).
BOOL folderIsMounted(const char* cameraPath);
// The longest wait for the background thread to end: it finishes a capture in progress first.
#define BG_STOP_WAIT_MS 60000
void calculatePicSpace();
unsigned int SysGetFreeDiskSpace();
void endDiskThreads(BOOL shutdown);
void startDiskThreads();
void SetSysClock(unsigned int ticks);
struct GPSValues;
// The UTC time of the record's RMC fix in milliseconds since 1970; FALSE unless the fix is
// valid (status 'A') and carries a date (years 2000 to 2079) and a time of day.
BOOL GpsFixTimeMs(const GPSValues* gps, uint64_t* ms);
// Sets the system and battery clocks (SetSysClock) to a fix time when the system clock is more
// than a second off, saying so in the event log; TRUE when it did.
BOOL SetClockFromGps(uint64_t fixMs);
// The one source of file-system figures (statvfs); a unit test replaces it.
extern int (*DiskStatFunction)(const char* path, struct statvfs* figures);

// ---- control files ----
void checkFileUpdates();
void saveControlFiles();
void restoreControlFiles();
// Broken control files ("bandinfo.txt", "PALETTES/NAME.pal"): each is said once in the log, with
// why and what is in use instead, and named in the status while it stays broken.
void ControlFileBroken(const char* name, const std::string& why, const char* inUse);
void ControlFileGood(const char* name);
// The broken files' names, separated by blanks ("" when none).
std::string BrokenControlFiles();

// ---- event log ----
BOOL LogTickMessage(TickMsg msgType, int arg1, int picNum, const char* msgString);
void WriteBufferedLogMessages(BOOL forceFlush);
void InitLogFile();
BOOL scan4Images(int* first, int* last);
// The highest picture number the event log has named (this run's log and the rolled ones).
int HighestLoggedNumber();
void startLogging();
// The clock of the log's time stamps (GetMSTime); a unit test replaces it.
extern uint64_t (*LogClock)();

// ---- raw loading ----
void InitFlatten(U16 cols, U16 rows, BOOL forced);
// TRUE once a flattening table exists.
BOOL FlattenTableReady();

// ---- background processing and previews ----
void* BackgroundProcs(void* fifoObj);
void SetNewBgStatus(const char* s);
// The status text last published by the background thread.
char* GetBgStatus();
U32 GetIndexTiffSize();
// TRUE while captures on the RAM disk can neither be processed nor copied to the data disk
// (the capture side then refuses new captures instead of waiting for them).
BOOL RamDiskCapturesStuck();
// At start-up, before the threads run: part files of a run that was cut short are named (an
// extraction whose capture has its processed name is complete) or removed, and captures left on
// the RAM disk are listed again (or dropped when their processed copy is on the data disk).
void RecoverInterruptedWork();
void MakeJpegPreview(char* filename, int layer, void* destination);

// ---- web link (six shared-memory segments) ----
#define SHMDATASIZE 1024
#define IMAGESIZE (INDEXMSG_DATA_MAX + 2048)
#define INDEXMSGSIZE (48 + INDEXMSG_DATA_MAX)
// Creates (or finds) and attaches the segments; TRUE when all six are attached. The operations
// below set up what is missing themselves (at most once a second after a failure).
BOOL InitSharedMemory();
// The web request segment's key as this run uses it (what names the link's files).
key_t WebLinkKey();
// For a program without the web link: from now on no segment is made or attached (the index
// message then has no reader and ZIZA-SAVI is skipped).
void SharedMemoryOff();
// State byte of a request slot: waiting, taken by the camera (web slot), handled, refused
// (not carried out; the slot is free again).
#define SHM_WAITING '#'
#define SHM_TAKEN '%'
#define SHM_HANDLED '@'
#define SHM_REFUSED '!'
// A page may end its request text with "DL" and the CLOCK_MONOTONIC millisecond after which it
// no longer waits; the request text itself stays before this offset.
#define SHM_DEADLINE_AT 1000
#define SHM_DEADLINE_TAG "DL"
// A waiting request, copied into rcvBuf (1024 bytes): the web request first (marked taken),
// else a scheduled-job request, which is acknowledged as it is taken. *fromWeb tells which;
// *leftOver that it was already waiting when this run of the camera reached the link.
BOOL CheckForShmIn(char* rcvBuf, BOOL* fromWeb = nullptr, BOOL* leftOver = nullptr);
// TRUE when the page of a taken request has stopped waiting for it (its deadline passed).
BOOL ShmRequestExpired(const char* request);
// Marks the web request as handled ('@').
void AckShmIn();
// Marks the taken web request as not carried out ('!').
void RefuseShmIn();
// A text into the web (scheduled-job) reply segment, zero-filled behind it, at most 1024 bytes.
void PutShmOut(const char* infoString);
void PutCronOut(const char* infoString);
// `len` bytes (at most IMAGESIZE) to the start of the image-out segment.
void PutSharedImage(const char* buffer, int len);
// The attached index-message segment, or NULL while none is attached.
IndexMessage* GetIndexMsgBuff();
// Detaches everything and forgets the set-up (tests start the program's life again).
void ResetSharedMemoryForTest();
// The erase the 'E' message leads to (main thread).
void ClearAll();

// ---- serial console ----
void InitTermios(int echo);
void ResetTermios();
void* DecodeQVTSerial(void* fifoObj);
// Called when a file named like the program arrives over the console.
void AppFirmwareUpgrade();

// ---- capture triggers ----
void TakePicture();
BOOL NotInContinuousCapture();

// ---- GPS receiver on USB ----
// Opens the receiver's port at the first rate searched; TRUE when the reader thread
// USBListener may start.
BOOL InitGPSPort();
void* USBListener(void* fifoObject);
// The receiver's line rate: the rates searched, slowest first, and the search's state. A rate
// is kept while whole sentences (good checksums) come; after GPS_SILENCE_MS without one the
// search starts again at that rate, and a window of GPS_RATE_WINDOW_MS that brought bytes but
// no whole sentence moves it to the next rate (silence says nothing about the rate).
#define GPS_RATE_COUNT 6
extern const int GpsRates[GPS_RATE_COUNT];
#define GPS_RATE_WINDOW_MS 2000
#define GPS_SILENCE_MS 3000
struct GpsRateSearch {
    int index = 0;       // into GpsRates
    bool locked = false; // whole sentences come at this rate
    uint64_t since = 0;  // start of the current window (monotonic ms)
    uint64_t lastWhole = 0;
    bool heard = false; // bytes came in the current window
};
enum GpsRateEvent { GPS_RATE_SAME, GPS_RATE_FOUND, GPS_RATE_SILENT, GPS_RATE_NEXT };
// One step of the search at `now`: whether a byte came and whether a whole sentence did.
GpsRateEvent GpsRateStep(GpsRateSearch* s, uint64_t now, BOOL heard, BOOL whole);

// ---- inertial unit ----
void IMUInit();
IMUState* GetIMU();
// 0 when no BNO055 is set up or it is fully calibrated, else its calibration status register.
U8 IMUIsCalibrating();

#endif
