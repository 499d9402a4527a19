// The one settings record, its tags and the tagged text file it is stored in.
#ifndef ZELSETTINGS_H
#define ZELSETTINGS_H

#include "qvttypes.h"

#include <cstdio>
#include <string>

enum _SETTINGS_TAGS {
    TAG_SETTINGS_VERSION = 256,
    TAG_SETTINGS_SERIALNO = 257,
    TAG_SETTINGS_METADATA = 258,
    TAG_SETTINGS_CONSOLE_BAUD = 259,
    TAG_SETTINGS_FOV_SCALE = 260,
    TAG_SETTINGS_SAVILVALUE = 261,
    TAG_SETTINGS_UNITID = 262,
    TAG_SETTINGS_EXPOSURE_ADJUST = 263,
    TAG_SETTINGS_KEX_SET = 264,
    TAG_SETTINGS_UTCOFFSET = 265,
    TAG_SETTINGS_MOUNT = 266,
    TAG_SETTINGS_M_FILEINDEX = 267,
    TAG_SETTINGS_LANGUAGE = 268,
    TAG_SETTINGS_CAPTURE_DELAY = 269,
    TAG_SETTINGS_RES_FACTOR = 270,
    TAG_SETTINGS_CAPTURE_MODE = 271,
    TAG_SETTINGS_ILSBAUD = 272,
    TAG_SETTINGS_GPS_OFFSET = 273,
    TAG_SETTINGS_SAVERAW = 274,
    TAG_SETTINGS_ILS_SENSITIVITY = 275,
    TAG_SETTINGS_ZOOM = 276,
    TAG_SETTINGS_CHECKFORSTUCK = 277,
    TAG_SETTINGS_PALETTE_UPPER = 278,
    TAG_SETTINGS_PALETTE_LOWER = 279,
    TAG_SETTINGS_POWER_HZ = 280,
    TAG_SETTINGS_LOGEVENTS = 281,
    TAG_SETTINGS_IMU_MODE = 282,
    TAG_SETTINGS_IMU_Y_ADJ = 283,
    TAG_SETTINGS_ALIGNPLANES = 284,
    TAG_SETTINGS_NORAWDATA = 285,
    TAG_SETTINGS_REFLECTANCE = 286,
    TAG_SETTINGS_EXPSCALAR = 287,
    TAG_SETTINGS_MOSAIC1 = 288,
    TAG_SETTINGS_MOSAIC2 = 289,
    TAG_SETTINGS_LOSSLESS = 290,
    TAG_SETTINGS_FIXEDEXP = 291,
    TAG_SETTINGS_MONOORCOLOR = 292,
    TAG_SETTINGS_HIGHGAIN_MODE = 293,
    TAG_SETTINGS_AUTOMETHOD = 294,
    TAG_SETTINGS_SCALE_FIXED = 295,
    TAG_SETTINGS_TIME_DISPLAY = 296,
    TAG_SETTINGS_VIDEO_DIG_GAIN_CAP = 297,
    TAG_SETTINGS_PIXBUS_CURRENT = 298,
    TAG_SETTINGS_CAMERA_STACK = 299, // CAMERA_STACK_AUTO, _LEGACY or _LIBCAMERA
    TAG_SETTINGS_KEEP_DNG = 300,     // 1: the libcamera stack's DNG stays beside the capture
    TAG_SETTINGS_EOF = 500
};

// Which camera program takes the pictures: raspistill where it is installed, else rpicam-still.
enum { CAMERA_STACK_AUTO = 0, CAMERA_STACK_LEGACY = 1, CAMERA_STACK_LIBCAMERA = 2 };

enum metaD { GPS_METADATA = 0, ROBOTA_METADATA = 1, MAVLINK_METADATA = 2, ILS_METADATA = 3 };

enum { CAP_OFF = 0, CAP_AUTO = 1, CAP_START_STOP = 2, CAP_GPS_DELTA = 3 };

typedef enum : int32_t {
    FAST_IMU = 0,
    COMPASS_IMU = 1,
    MAG_GYRO = 2,
    NDOF_NO_FMC = 3,
    NDOF = 4
} imuMode;

#define MIN_FIXEDEXPOSURE 500
#define MAX_FIXEDEXPOSURE 25000
#define SETTINGS_MAX_LEN 4096

// "long" fields are 32-bit and "short" fields 16-bit on the camera; the types say so here.
struct QVTSettings {
    S32 m_version;
    S32 m_metaData;
    S32 m_consoleBaud;
    BOOL m_gpsOffset;
    BOOL m_reflectanceCalc;
    BOOL m_timeDisplay;
    S32 m_fovScale;
    S16 m_saviLValue;
    S16 m_unitID;
    S16 m_exposureAdjust;
    S16 m_kexBands;
    S32 m_utcOffset;
    S32 m_mount;
    S32 m_fileIndex;
    S16 m_language;
    S16 m_captureDelay;
    S16 m_resFactor;
    S16 m_zoom;
    S16 m_captureMode;
    S16 m_ilsBaud;
    S32 m_doExtract;
    S32 m_ilsSensitivity;
    BOOL m_saveRaw;
    BOOL m_powerDown;
    BOOL m_calibrateWhiteBalance;
    BOOL m_selfTimerOn;
    BOOL m_tethered;
    BOOL m_checkForStuck;
    S16 m_PaletteUpperLimit;
    S16 m_PaletteLowerLimit;
    S16 m_powerHz;
    BOOL m_logEvents;
    imuMode m_imuMode;
    S16 m_imuYAdj;
    S16 m_alignPlanes;
    S16 m_disableRawData;
    S16 m_ExpFixScalar;
    S16 m_AECCenterPoint;
    S16 m_Mosaic2BlueOffset;
    S16 m_Mosaic1RedOffset;
    S16 m_lossLess;
    S32 m_fixedExposure;
    S16 m_autoMethod;
    S16 m_MonoOrColor;
    S16 m_HighGainMode;
    S16 m_BadPixelCorrMode;
    S16 m_scaleFixedExposure;
    S16 m_VideoPanMode;
    S16 m_VideoDigitalGainCap;
    unsigned char m_pixbusCurrent;
    S16 m_cameraStack;
    BOOL m_keepDng;
    void (*IncreaseExposure)();
    void (*DecreaseExposure)();
    float (*GetGammaVal)(int index);
    void (*GetSettings)(QVTSettings* settings);
    void (*PutSettings)(QVTSettings* settings);
    void (*Free)();
    S32 m_serialNumber;
};

QVTSettings* QVTCamGetSettings();
void GetSettings(QVTSettings* settings);
void PutSettings(QVTSettings* settings);
void WriteSysSettings(QVTSettings* settings);
BOOL readSataSettings(QVTSettings* s);
BOOL readSysSettings(QVTSettings* s);
void packSettings(FILE* pFile);
int UnpackSettings(QVTSettings* settings, const char* buf, int len);
// The record as the program starts (before any settings file is read).
void SetDefaultSettings(QVTSettings* s);
// Reads the settings file at `path` (a path as opened) over `s`: FALSE when it cannot be read or
// its size is unusable; `complete` tells whether it runs up to its end record. With `shownAs`
// its name and size are told at the higher debug levels. A file that is not settings records
// (empty, too long, a line that is no record) is not read (FALSE, `why` says why); a file cut off
// before its end record still is.
BOOL ReadSettingsFrom(QVTSettings* s, const std::string& path, const char* shownAs = nullptr,
                      bool* complete = nullptr, std::string* why = nullptr);
int UnpackSerialSettings(QVTSettings* settings, const char* buf, int len);
int GetValueFromToken(U16 token);
float GetGammaVal(int index);

// Forgets that the first load happened (tests start the program's life again).
void ResetSettingsForTest();

#endif
