// The imager description that the capture fills and the image processing reads.
#ifndef IMAGER_H
#define IMAGER_H

#include "qvttypes.h"

// Gives the sensor's frame size and sample depth, and the record of mode, mosaic order and
// exposures that callers reach through the pointer from QVTImagerGetInfo.
#define NUMCOLS_8M 3280
#define NUMROWS_8M 2464
#define PIBITS 10
#define DEFAULT_EXPOSURE 500

// The fixed 32-bit type keeps the enum's size independent of the compiler. An _HG value is its
// plain order plus 4, so BG_BAYER 4 becomes 8.
typedef enum : int32_t {
    MONOCHROME = 0,
    RG_BAYER = 1,
    GB_BAYER = 2,
    GR_BAYER = 3,
    BG_BAYER = 4,
    RG_BAYER_HG = 5,
    GB_BAYER_HG = 6,
    GR_BAYER_HG = 7,
    BG_BAYER_HG = 8
} filterPattern;

// An _8_BIT mode is its size's value plus 1, as 8 and 9 for quarter size.
typedef enum : int32_t {
    IMAGER_NO_SIZE = 0,
    IMAGER_FULL_SIZE = 2,
    IMAGER_FULL_SIZE_8_BIT = 3,
    IMAGER_HALF_SIZE = 4,
    IMAGER_HALF_SIZE_8_BIT = 5,
    IMAGER_QTR_SIZE = 8,
    IMAGER_QTR_SIZE_8_BIT = 9,
    IMAGER_VIDEO_SIZE = 16,
    IMAGER_2X_ZOOM = 17,
    IMAGER_4X_ZOOM = 18,
    IMAGER_8X_ZOOM = 19
} sensorInitMode;

struct ImagerInfo {
    U16 videoWidth;
    U16 videoHeight;
    float videoFramerate;
    U16 fullWidth;
    U16 fullHeight;
    U16 stillWidth;
    U16 stillHeight;
    filterPattern colorPattern;
    sensorInitMode lastInit;
    U16 bitsPerPixel;
    U32 minimumExposure;
    U32 maximumExposure;
    U32 desiredExposure;
    U32 actualExposure[16];
    U32 ILSValue[16];
};

ImagerInfo* QVTImagerGetInfo();

#endif
