// Language resources: status texts and formats by handle, in five languages.
#ifndef RESOURCE_H
#define RESOURCE_H

#include "qvttypes.h"

typedef enum : int32_t {
    RES_NO_HANDLE = -1,
    RES_METADATA_FORMAT = 0,
    RES_LATLONG_FORMAT = 1,
    RES_BASIC_STATUS = 2,
    RES_NOFAT_STATUS = 3,
    RES_ALIGN_PLANE_STATUS = 4,
    RES_EXTRACT_INDEX_STATUS = 5,
    RES_IDLE_STATUS = 6,
    RES_MAKE_MOSAIC = 7,
    RES_NO_EXTRACT_SPACE = 8,
    RES_FLATTEN_RESPONSE_STATUS = 9,
    RES_NOPICS = 10,
    RES_IMUONLY_FORMAT = 11,
    RES_GPSIMU_FORMAT = 12,
    RES_IMU_CALIBRATING = 13,
    RES_LAST_HANDLE = 14
} ResourceHandle;

char* GetResource(ResourceHandle handle);

#endif
