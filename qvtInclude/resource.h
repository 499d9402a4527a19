// Language resources: status texts and formats by handle, in five languages.
#ifndef RESOURCE_H
#define RESOURCE_H

#include "qvttypes.h"

// The settings field m_language holds one of these; any other value means English.
typedef enum : int32_t {
    QVT_LANG_NOLANG = -1,
    QVT_LANG_ENGLISH = 0,
    QVT_LANG_SPANISH = 1,
    QVT_LANG_GERMAN = 2,
    QVT_LANG_FRENCH = 3,
    QVT_LANG_CHINESE = 4,
    QVT_LANG_LASTLANG = 5
} QVTLanguage;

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
    RES_GPS_LOST_FORMAT = 14, // before the last position: no fix for that many seconds
    RES_LAST_HANDLE = 15
} ResourceHandle;

struct ResourceTable {
    ResourceHandle handle;
    const char* resource;
};

// One row per language, in language order; entry i of a row carries handle i.
extern const ResourceTable theResources[QVT_LANG_LASTLANG][RES_LAST_HANDLE];

// The text of `handle` in the language of the settings (read at every call), or null for a
// handle outside 0 to 13.
char* GetResource(ResourceHandle handle);

#endif
