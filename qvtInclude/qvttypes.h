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

#endif
