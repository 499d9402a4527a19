// The console thread's unit: capture triggers, the console's waiting loop and its byte I/O.
#ifndef QVTSIGNALS_H
#define QVTSIGNALS_H

#include "nmeaparser.h"
#include "qvttypes.h"

#include <atomic>
#include <cstdint>

// ---- capture triggers (console thread only, except NotInContinuousCapture) ----
#define MIN_TRIGGER_TIME 500
#define AUTOTRIGGER CAP_AUTO
#define START_STOP CAP_START_STOP
#define GPS_TRIGGER CAP_GPS_DELTA

extern std::atomic<BOOL> autoStart;
extern uint64_t autoStartTime;
extern uint64_t nextTrigger;

void takeOnePic();
void checkForSwitchInput();
void checkAutoTrigger();
BOOL gpioInIsEmpty();
U16 readGpioIn();

// What the triggers read from the world (GetMSTime, StartIsOn); a unit test replaces them.
extern uint64_t (*TriggerClock)();
extern BOOL (*TriggerStartLine)();

// ---- the console's waiting loop ----
// The polls every waiting loop of the console thread makes, in this order.
void pollTriggersAndWeb();
// Handles at most one waiting web or scheduled-job request and acknowledges it.
void checkSharedMemory();

// ---- web link requests (console thread) ----
// Delete picture `imageNumber` (1 or less: the first) with its files; nothing beyond the count.
void clearImage(int imageNumber);
// Posts 'E' (erase every picture).
void doClear();
// Post 'B', 'P' or 'Z' with the argument text (band; picture and layer).
void bandRequest(const char* text);
void previewRequest(const char* text);
void zoomRequest(const char* text);

// ---- status report and picture metadata (console thread) ----
// The status report into the web reply segment.
void sendInfoString();
// The EXIF lines and the metadata block of picture `thePicNum` into the image-out segment.
void sendMetaDataString(int thePicNum, int plane);

#define STATUS_REPORT_SIZE 1100
#define METADATA_LINE_SIZE 200
#define METADATA_REPLY_SIZE 8000

// What the status report shows, gathered from the camera's state.
struct StatusFacts {
    BOOL diskPresent;
    int pictureCount;
    int picturesLeft;
    unsigned long diskMiB;
    char sysName[65];
    char release[21];
    char timeText[251];
    char metadataLine[METADATA_LINE_SIZE];
    const char* bgStatus;
    U32 ils[4]; // blue, green, red, near-infrared
};

// The METADATA field: position and attitude, or why there is none. `calibration` is the
// inertial unit's calibration status (0 once calibrated).
void FormatMetadataLine(char* out, size_t size, BOOL hasLatLong, const GPSValues* gps,
                        BOOL imuActive, U8 calibration, const IMUState* imu);
// The report in the current language; every piece only as far as it fits into `size` bytes.
void FormatStatusReport(char* report, size_t size, const StatusFacts* facts);
// The metadata reply: the EXIF text, then the picture's 1024-byte block up to its end mark with
// each field of the fixed part on its own line. Returns the reply's length (at most size - 1).
size_t FormatMetadataReply(char* reply, size_t size, const char* exifText, const char* block);

// ---- console port ----
extern U8 Parity;
int kbhit();
int QVDataAvailable();
void putChar(char chr);

// ---- autopilot link ----
void parseMAVLink();

#endif
