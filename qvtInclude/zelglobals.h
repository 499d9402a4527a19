// Program-wide names: paths, command letters, camera states, the FIFOs and shared globals.
#ifndef ZELGLOBALS_H
#define ZELGLOBALS_H

#include "qvttypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <pthread.h>

// ---- paths on the camera (opened through ZelPath) ----
#define HOMEDIR "/home/mirovane"
#define QVTDISK "/home/mirovane/RORERE"
#define RAWFILES "/home/mirovane/RORERE/ZELJPGS"
#define INDEX_FOLDER "/home/mirovane/RORERE/EXTRACTIONS"
#define PALETTE_FOLDER "/home/mirovane/RORERE/PALETTES"
#define CAPFILES "/home/mirovane/QVTRDISK"
#define SETTINGS_FILE "/home/mirovane/RORERE/settings.txt"
#define LOGFILE "/home/mirovane/RORERE/CURRENT.LOG"
#define SETTINGS_BACKUP "/home/mirovane/settings.txt"
#define BANDALIGN_FILE "/home/mirovane/RORERE/bandinfo.txt"
#define BANDALIGN_BACKUP "/home/mirovane/bandinfo.txt"
#define INDEX_FILE "/home/mirovane/RORERE/indices.txt"
#define INDEX_FILE_BACKUP "/home/mirovane/indices.txt"
#define CRON_FILE "/home/mirovane/qvtron"
#define CRON_FILE_BACKUP "/home/mirovane/qvtron.bk"
#define CPF_FILE "/home/mirovane/RORERE/bayer.cpf"
#define CPF_BACKUP "/home/mirovane/bayer.cpf"
#define PALETTE_BACKUP "/home/mirovane/PALETTES"
#define CRONDIR_FILE "/var/spool/cron/crontabs/mirovane"
#define ERROR_LOG "/home/mirovane/zel.log"
#define CPUS_FILE "/home/mirovane/cpus"
#define MOUNTS_FILE "/proc/mounts"
#define WEB_IMAGE_FOLDER "/var/www/html/image"
#define PNGFILE "/var/www/html/image/pview.png"
// The web pages' lock files, and the camera's heartbeat for them ("%x": the segment key).
#define WEB_LOCK_FOLDER "/run/lock"
#define WEB_HEARTBEAT_NAME "zelcam-camera-%x.beat"

#define FATDISK0 "/dev/mmcblk0p8"
#define FATDISK3 "/dev/mmcblk0p3"
#define FATLABEL "ZEL_DISK"

// ---- command letters of the command FIFO ----
#define QVTKEY_TAKE 'T'
#define QVTKEY_ERASE 'E'
#define QVTKEY_FORMAT_FAT 'F'
#define QVTKEY_START_LIVEVIEW 'V'
#define QVTKEY_VIEW 'V'
#define QVTKEY_STOP_LIVEVIEW 'v'
#define QVTKEY_PREVIEWQV 'P'
#define QVTKEY_PREVIEWZOOM 'Z'
#define QVTKEY_CHANGE_LIVE_BAND 'B'
#define QVTKEY_QUIT 'Q'
#define QVTKEY_SHUTDOWN 'q'
#define QVTKEY_POWER_FAULT 'U'
#define QVTKEY_USB_CONNECT 'd'
#define QVTKEY_NEW_METADATA 'N'
#define QVTKEY_SELECT 'S'

// ---- web request letters (the web link's request segments) ----
#define PHPKEY_BAND_SELECT 'B'
#define PHPKEY_ERASE 'E'
#define PHPKEY_DOFORMAT 'F'
#define PHPKEY_GETINFO 'G'
#define PHPKEY_INVENTORY 'I'
#define PHPKEY_METADATA 'M'
#define PHPKEY_PREVIEW 'P'
#define PHPKEY_TAKEPIC 'T'
#define PHPKEY_SNAPSHOT 'U'
#define PHPKEY_START_LIVEVIEW 'V'
#define PHPKEY_SETEXPOSURE 'X'
#define PHPKEY_ZOOM 'Z'
#define PHPKEY_SETCLOCK 'c'
#define PHPKEY_DELETE 'd'
#define PHPKEY_SHUTDOWN 'q'
#define PHPKEY_STOP_LIVEVIEW 'v'
#define PHPKEY_EXTRACT 'x'

// ---- camera state; above BOOT_WITH_FAT means the data disk is present ----
typedef enum : int32_t {
    BOOT_NO_FAT = 0,
    IDLE_NO_FAT = 1,
    IDLE_DISK_FULL = 2,
    LIVEVIEW_NO_FAT = 3,
    SYSTEM_SHUTDOWN_NO_FAT = 4,
    EXIT_APPLICATION_NO_FAT = 5,
    BOOT_WITH_FAT = 6,
    IDLE_WITH_FAT = 7,
    LIVEVIEW_RUNNING = 8,
    LIVEVIEW_PAUSED = 9,
    SYSTEM_SHUTDOWN_FAT = 10,
    EXIT_APPLICATION_FAT = 11
} CameraState;

// Written by the main thread only, read everywhere.
extern std::atomic<CameraState> CamState;

// ---- the command FIFO: a single-slot mailbox of FIFOSIZE bytes ----
#define FIFOSIZE 1024
#define FIFOMSGMAX 99
extern volatile U8 sigInFifo[FIFOSIZE];
extern std::atomic<volatile U8*> sigInWritePtr;
extern std::atomic<volatile U8*> sigInReadPtr;
extern std::mutex fifoSemaphore;

void initFifos();
BOOL FifoInIsEmpty();
char* readFifoInKey();
// Posts a one-letter message once the slot is empty. TRUE when posted; FALSE when the calling
// thread was asked to stop while it waited (the message is then dropped).
BOOL SendToFifoIn(U8 key, BOOL block);
// The same post with argument text behind the letter (cut to fit 99 characters).
BOOL SendToFifoInText(U8 key, const char* args);
// One try at posting `text` (a letter and its arguments): FALSE when the slot is taken.
BOOL TryPostToFifoIn(const char* text);
// TRUE while a quit or power-off waits in the slot or for it.
BOOL QuitWaiting();

// ---- the GPIO FIFO: lock-free ring, one producer, one consumer ----
extern volatile U8 gpioOutFifo[FIFOSIZE];
extern std::atomic<volatile U8*> gpioOutWritePtr;
extern std::atomic<volatile U8*> gpioOutReadPtr;

// ---- start-up globals ----
extern char FATDISK[128];
extern int pi3;
extern int catchSignals[10];
extern U16 currentLiveBand;
// The program's start on the monotonic clock (ZelMonotonicMs): setting the clock leaves the
// time since start alone.
extern std::atomic<uint64_t> gAppStartMS;

extern pthread_t qvtsignal, usbGPS, bgTasks, gpioScan, camStream;
extern int iret1, iret2, iret3, iret4, iret5;

// ---- program-wide globals ----
extern const float SoftwareVersion;
extern const char* FWName;
extern const char* RawString;
extern int gCAMID;
extern char metaData[1024];
extern char jmData[1024];
extern volatile U16* bufArray[16];
extern std::atomic<S16> CapFileBusy;

// ---- control-file tables ----
extern QVTIndexInfo IndexArray[MAX_INDEX_PROCS];
extern ChrPal DefaultPalette;
extern QVTBandData CameraBandData[MAX_BANDS];
extern int TheCPF[NUM_CPF];
// Guards the recipes and their palette buffers: the reload holds it while it changes a slot,
// the index extraction while it reads a recipe's palette (keep it short: the main thread waits).
extern std::mutex PaletteLock;

// The wall clock in milliseconds since 1970: for stamps only (log, files, metadata). Intervals
// and time-outs use ZelMonotonicMs, which setting the clock does not move.
uint64_t GetMSTime();
BOOL HavePi3();

#endif
