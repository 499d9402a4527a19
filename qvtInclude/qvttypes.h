// Fixed-width names and the records shared by every unit of the camera program.
#ifndef QVTTYPES_H
#define QVTTYPES_H

#include <cstdint>

typedef uint8_t U8;
typedef uint16_t U16;
typedef uint32_t U32;
typedef int16_t S16;
typedef int32_t S32;
typedef uint8_t BOOL;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define MAX_IDX_ID 20
#define MAX_INDEX_PROCS 8
#define PALETTE_ENTRIES 19

// A palette: entries 0 to 16 are colours, 17 and 18 the limits on a 1 to 255 scale.
union ChrPal {
    U8 chrPalette[PALETTE_ENTRIES][4];
    S32 intPalette[PALETTE_ENTRIES];
};

// One vegetation-index recipe; a null palette means the built-in one.
struct QVTIndexInfo {
    char indexID[MAX_IDX_ID];
    char bandOne[64];
    char bandTwo[64];
    char bandThree[64];
    char bandFour[64];
    ChrPal* palData;
};

// One band's description (100 bytes): flattening centre and strength, label, exposure, calibration.
struct QVTBandData {
    int xOffset;
    int yOffset;
    float rotateBy;
    float scaleBy;
    char bandInfo[64];
    int expPercent;
    int ILSCalExp;
    int ILSCalValue;
    int spare1;
    int spare2;
};

#define MAX_BANDS 16
#define NUM_CPF 26

// Live-view band selection; only the master band is ever shown.
typedef enum { VIEW_MASTER_BAND = 0 } ViewType;

// Attitude record; the operations are installed for the detected inertial unit.
struct IMUState {
    S16 magXAxis, magYAxis, magZAxis;
    int oldMagXAxis, oldMagYAxis, oldMagZAxis;
    float magXComp, magYComp;
    S16 accXAxis, accYAxis, accZAxis;
    int oldAccXAxis, oldAccYAxis, oldAccZAxis;
    float accXNorm, accYNorm;
    S16 gyroXRaw, gyroYRaw, gyroZRaw;
    float gyroXRate, gyroYRate, gyroZRate;
    float gyroXAngle, gyroYAngle, gyroZAngle;
    float CFangleX, CFangleY, CFangleZ;
    float heading;
    float roll, pitch;
    float yaw;
    BOOL (*IMUNotReady)();
    BOOL (*IMUActive)();
    void (*IMUHalt)();
    void (*UpdateHeading)();
};

// Event-log record kinds (the line each writes is made by LogTickMessage).
typedef enum {
    GPSSTRING = 0,
    IMAGECAPTURE = 1,
    CLOCKTICKS = 2,
    EXTEVENT = 3,
    BADGPS = 4,
    XGPS = 5,
    XPWR = 6,
    APDATA = 7,
    MAVLINK = 8,
    MAVV = 9,
    MAVS = 10,
    ILSVAL = 11,
    ILSCAL = 12,
    ILSTXT = 13
} TickMsg;

#endif
