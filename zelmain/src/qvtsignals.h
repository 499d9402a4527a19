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
// Posts a letter (and argument text) to the main thread without waiting: when the slot is
// taken it waits in the thread's own queue (32 at most; beyond, it is dropped with a message).
void ConsolePost(U8 key, const char* args = nullptr);
// Posts what waits in that queue as the slot empties (every poll).
void FlushConsolePosts();
BOOL ConsolePostsWaiting();
// Ends a running continuous capture (no picture is taken); FALSE when none runs.
BOOL stopContinuousCapture();
void checkForSwitchInput();
void checkAutoTrigger();
BOOL gpioInIsEmpty();
U16 readGpioIn();

// What the triggers read from the world (ZelMonotonicMs, StartIsOn); a unit test replaces them.
// Trigger times are on the monotonic clock: setting the clock neither holds nor hurries them.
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

// The METADATA field: position and attitude, or why there is none. `fixAgeMs` is the age of
// the fix in `gps` (GPSLastFix; -1 for none): one older than GPS_FIX_FRESH_MS is shown as lost,
// with its age. `calibration` is the inertial unit's calibration status (0 once calibrated).
void FormatMetadataLine(char* out, size_t size, int64_t fixAgeMs, const GPSValues* gps,
                        BOOL imuActive, U8 calibration, const IMUState* imu);
// The report in the current language; every piece only as far as it fits into `size` bytes.
void FormatStatusReport(char* report, size_t size, const StatusFacts* facts);
// The metadata reply: the EXIF text, then the picture's 1024-byte block up to its end mark with
// each field of the fixed part on its own line. Returns the reply's length (at most size - 1).
size_t FormatMetadataReply(char* reply, size_t size, const char* exifText, const char* block);

// ---- console port and its protocol ----
#define ESC '#'
#define ACK 0x06
#define NAK 0x15
#define ACK_RECEIVED -1
#define NAK_RECEIVED -2
#define STATUS_BLOCKSIZE 127
#define CIMG_BLOCKSIZE 128

// Bounded waits are measured on the console clock (monotonic milliseconds). An empty poll of the
// tight wait waits up to TIGHT_POLL_US for a byte; one of the polling wait sleeps 1 ms.
#define TIGHT_POLL_US 1000
// All the argument characters (and the file name) of one command.
#define CONSOLE_ARG_MS 2000
// Each answer of the other side of a transfer, beyond twice the time the line takes to carry
// what was sent before it. Unanswered requests and blocks are waited for (and blocks sent)
// again, up to XMODEM_SILENT_ANSWERS waits in a row.
#define XMODEM_ANSWER_MS 1000
#define XMODEM_SILENT_ANSWERS 5
// The receiver asks for a transfer once a second: XMODEM_CRC_REQUESTS times with 'C', then
// XMODEM_SUM_REQUESTS times with NAK (checksums); a sender that never comes holds the console
// for about a minute.
#define XMODEM_REQUEST_MS 1000
#define XMODEM_CRC_REQUESTS 20
#define XMODEM_SUM_REQUESTS 40
// The next block header once a block has been received.
#define XMODEM_GAP_MS 10000
// getHexArg's result when the argument did not arrive in time.
#define ARG_TIMED_OUT -2

// The port's bytes. Standard input and output on the camera; a unit test plays the other side.
// ConsoleRead: the next byte, or -1 when none arrived within waitUs microseconds.
extern int (*ConsoleRead)(U32 waitUs);
extern void (*ConsoleWrite)(const U8* bytes, size_t count);
// The stop-aware sleep of the waiting loops: TRUE when the thread is asked to stop.
extern BOOL (*ConsoleSleep)(U32 microseconds);

extern U8 Parity;
// The console clock: monotonic milliseconds (ZelMonotonicMs); a unit test replaces it.
extern uint64_t (*ConsoleClock)();
// When getChar's waits fail: a time on the console clock; 0 means no limit.
extern uint64_t xmodemAbort;
// Bounds getChar's waits to `ms` milliseconds from now (the budget is spent across calls).
void SetWaitBudget(U32 ms);
// The line's speed in baud: the port's, or the settings' when lower ('B' has stored a speed
// for the next start) or when the port is not set up yet.
long ConsoleLineBaud();
// Milliseconds the line takes to carry `bytes` bytes (ten bits each), rounded up.
U32 LineMs(long bytes);
// Text of the last received file name (at most 80 characters).
extern char theName[81];
// The console's receive buffer for a '$' sentence or an autopilot block.
extern char theData[1024];

int kbhit();
int QVDataAvailable();
void putChar(char chr);
// Several bytes in one write, each folded into Parity like putChar's.
void putBytes(const U8* bytes, int count);
// The next byte, or -1 when the wait's time ran out or the thread is asked to stop. With `nosleep`
// FALSE every empty poll also polls the triggers and the web link and sleeps 1 ms.
S16 getChar(BOOL nosleep);
// TRUE once a waiting loop of the console thread has been told to stop; everything unwinds.
BOOL ConsoleStopping();
void ConsoleResetStop();
S16 parityWait();
long getHexArg();
void OutHex4Digit(U16 word);
void outTrueHexDigits(U16 word);

// ---- console commands ----
struct ConsoleRequest {
    char letter;
    U16 arg[2]; // a malformed argument is 0xFFFF
};
// Reads one command after its '#' (further '#' skipped): the letter and its arguments, for 'D'
// first the file name into theName, for 't' after an ACK. FALSE when nothing is to be done: a
// letter outside the table, arguments that stopped coming, a malformed argument of a command
// that needs a valid one.
BOOL ReadConsoleCommand(ConsoleRequest* request);
void RunConsoleCommand(const ConsoleRequest* request);
void DoConsoleCommand();
// A received file name that may be written: no '/', no "..", no control characters, not empty.
BOOL PlainFileName(const char* name);
// A list of fields (a letter and a 32-bit value) and literal texts: one status block.
struct StatusItem {
    char letter; // 0 for a literal text
    U32 value;
    const char* text;
};
struct StatusBlock {
    StatusItem item[20];
    int count;
    char literal[192]; // a block's literal text; longer than a block is refused, not cut
};
S16 EmitString(const StatusBlock* block, S16 blockSize, S16 sendParity);
void GetCameraStatusString(StatusBlock* block);
void GetImageStatusString(StatusBlock* block, int imgNum);
void GetNextImageStatusString(StatusBlock* block);
void GetSettingsStatusString(StatusBlock* block);

// ---- XMODEM ----
#define SOH 0x01
#define STX 0x02
#define EOT 0x04
#define CAN 0x18
#define CTRLZ 0x1A
#define MAXRETRANS 25
int XmodemReceive(U8* dest, int destsz);
int xmodemTransmit(U8* src, int srcsz);
void flushinput();
// How long to wait for `bytes` to cross the line and for the answer to them: twice the line's
// time (a margin for a slow partner) plus XMODEM_ANSWER_MS.
U32 XmodemWaitMs(long bytes);
BOOL check(int crc, const U8* buf, int sz);

// ---- autopilot link ----
void parseMAVLink();
// Receives an autopilot data block of `size` bytes by XMODEM and makes it the capture metadata.
void SaveAutoPilotData(U16 size, char* dataToSave);

#endif
