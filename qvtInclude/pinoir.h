// Camera control: the camera programs, still and live-view modes and the still capture.
#ifndef PINOIR_H
#define PINOIR_H

#include "qvttypes.h"

#include <string>
#include <vector>

#define CAPNAME "/NEWCAPTURE.JPG"
#define QVPREFIX "/QVR"
// The highest picture number the five digits of a capture's name hold.
#define MAX_PICTURE_NUMBER 99999
#define METADATASIZE 1024
#define STILLTIME 0

// Which camera program the camera thread keeps running.
typedef enum : int32_t { NOSTREAM = 0, STILLSTREAM = 1, LIVESTREAM = 2 } streamMode;

BOOL QVTImagerStillInit();
BOOL QVTImagerLiveViewInit(ViewType v);
BOOL StartStillStream(BOOL restart);
void QVTImagerDoStillCapture();
void StopCameraStreams();
void* CamCtlThread(void* arg);
BOOL FilePicBusy();
// How the last capture the still capture was asked for ended: `count` grows by one with each;
// `number` is the picture's number and `stored` TRUE once it lies under its name (FALSE when it
// was refused or not taken); `timeMs` the wall-clock time (GetMSTime) of the shutter.
struct StillOutcome {
    unsigned count;
    int number;
    BOOL stored;
    uint64_t timeMs;
};
StillOutcome LastStillOutcome();
// Appends the metadata block to the finished capture at `fname` (a path as opened), flushed;
// FALSE when the block is not on the card (the file is then left as it came).
BOOL setMetaData(const char* fname);
// At start-up: a capture that was complete with its metadata block but not yet named when the
// program ended takes the next number.
void AdoptInterruptedCapture();
// TRUE when the last 1024 bytes of the file are a metadata block (its fixed part is there).
BOOL HasMetaBlock(const std::string& path);
// The captures waiting on the RAM disk (QVR files there).
S16 CountRamDiskCaptures();

// ---- pieces of the above, also used by the tests ----
struct QVTSettings;
struct ImagerInfo;

// The description of this camera's sensor for the settings (sizes, Bayer order, exposures).
void DescribeImager(ImagerInfo* info, const QVTSettings* s);

// The camera path captures are written to: the RAM disk when processing takes the captures
// from there (m_alignPlanes and m_disableRawData both set), else the image folder.
const char* CaptureFolder(const QVTSettings* s);
// raspistill's exposure options for the settings and the first band's expPercent.
std::string ExposureOptions(const QVTSettings* s, int expPercent);
// A program start of the camera thread: a RunCommandLine format and its values (paths).
struct CamCommand {
    std::string format;
    std::vector<std::string> values;
};
CamCommand CamStreamCommand(streamMode mode, const QVTSettings* s, int expPercent,
                            const std::string& capPath);

// The still programs of the two camera stacks: raspistill (legacy) and rpicam-still, named
// libcamera-still on early Bookworm (libcamera), which writes a DNG beside its JPEG.
typedef enum : int32_t { STILL_RASPISTILL = 0, STILL_RPICAM = 1, STILL_LIBCAMERA = 2 } StillProgram;
const char* StillProgramName(StillProgram p);
// The settings' m_cameraStack, else raspistill where it is installed, else rpicam-still (or
// libcamera-still where only that name is installed).
StillProgram ChooseStillProgram(const QVTSettings* s);
// The raspistill command translated, option by option through one table, for rpicam-still
// (`program`): the values stay as they are.
CamCommand RpicamStillCommand(const CamCommand& raspistill, const char* program);
// The 1024-byte metadata block: the text (shortened to fit), the fixed part, NULs.
void ComposeMetaBlock(char block[METADATASIZE], const char* text, U32 seconds, const U32 ils[4],
                      U32 exposure, S32 serial);
// The leading decimal integer of an identify answer such as "8000/1000000" (0 when none).
U32 ExposureFromExif(const char* line);

#endif
