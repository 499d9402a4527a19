// The sensor poll of the main loop: incident-light sampling into per-band histograms with their
// medians published every 250 ms, and the attitude line while an inertial unit is active.
#include "imager.h"
#include "nmeaparser.h"
#include "qvtdebug.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#define RGBSENSOR 0
#define NIRSENSOR 1
#define BLUE_BAND_HISTO 0
#define GREEN_BAND_HISTO 1
#define RED_BAND_HISTO 2
#define NIR_BAND_HISTO 3
#define ZELBANDS 4
#define MAX_BIN 0x3fff
#define PIXSHIFT 2
#define ILSSAMPLETIME 250
#define MAVPERIOD 500
#define SELECTOR_SETTLE_US 1000
#define SENSOR_READ_TRIES 10
#define INIT_ATTEMPTS_MAX 8
// Channels as GetVishayData numbers them, from VISHAY_RED_REG on.
#define RED_CHANNEL 0
#define GREEN_CHANNEL 1
#define BLUE_CHANNEL 2
#define WHITE_CHANNEL 3

namespace {

// Private to the main thread.
U32 histogram[MAX_BANDS][MAX_BIN + 1];
BOOL vishayNotStarted = TRUE;
// On the monotonic clock: setting the clock back must not hold the readings.
uint64_t nextAverage = 0;
uint64_t lastMav = 0;

void setVishaySelector(U16 value) {
    gpioSetValue(VISHAY_SELECTOR, value);
    ZelSleepUs(SELECTOR_SETTLE_US);
}

void countSample(int band, U16 reading) {
    ++histogram[band][reading >> PIXSHIFT];
}

// The first bin at which the running count passes half the row; MAX_BIN + 1 for an empty row.
U32 getKeyCount(int band, U32 total) {
    U32 sum = 0;
    for (U32 bin = 0; bin <= MAX_BIN; ++bin) {
        sum += histogram[band][bin];
        if (sum > total / 2) return bin;
    }
    return MAX_BIN + 1;
}

void flattenHistogram(int band) {
    for (U32& count : histogram[band])
        count /= 2;
}

// A value as a whole number that fits the line's integer fields.
int truncated(double v) {
    if (!(v > INT_MIN && v < INT_MAX)) return v > 0 ? INT_MAX : (v < 0 ? INT_MIN : 0);
    return (int)v;
}

// The attitude-and-position line that joins the capture metadata while a unit is active.
void writeAttitudeLine(IMUState* imu, uint64_t now) {
    GPSValues* gps = GetGPS();
    {
        std::lock_guard<std::mutex> g(GPSLock);
        gps->gps_track_magnetic = imu->heading * 100;
        gps->gps_roll = imu->roll;
        gps->gps_pitch = imu->pitch;
    }
    unsigned long long sinceStart = (unsigned long long)(now - gAppStartMS.load());
    char line[ATTITUDE_LINE_SIZE];
    // Signed degrees, as an autopilot's line has them: readers of the line (which never looked
    // for hemisphere letters) place the capture right, and old lines still read as they did.
    snprintf(line, sizeof(line),
             "$MAV %llu,%d,%d,%d,%d,%d,%d,%d,%d,%llu,%8.6f,%8.6f,%2.1f,%2.1f,%2.1f,%2.1f",
             sinceStart, truncated(LatitudeDegrees(gps) * 10000000.0),
             truncated(LongitudeDegrees(gps) * 10000000.0), truncated(gps->gps_altitude * 1000.0),
             0, 0, 0, 0, truncated(imu->heading) * 100, sinceStart, imu->roll, imu->pitch, 0.0, 0.0,
             0.0, 0.0);
    LogTickMessage(MAVLINK, (int)(U32)(now & 0xffffffffu), QVTCamGetSettings()->m_fileIndex, line);
    SaveAttitudeLine(line);
}

} // namespace

U16 GetVishayData(U16 index, U16 band) {
    setVishaySelector(index);
    for (int attempt = 0; attempt < SENSOR_READ_TRIES; ++attempt) {
        int value = I2cReadWord(I2CPORT1, VISHAY_SLAVE_ADDR, (U16)(VISHAY_RED_REG + band));
        if (value >= 0) {
            DebugMsg(4, "\rRead %d from Sensor %d\n", value, index);
            return (U16)value;
        }
    }
    DebugMsg(4, "\r%d Error Reading Sensor %d\n", errno, index);
    return 0;
}

int vishayInit() {
    U16 conf = HavePi3() ? 0x20 : 0x00;
    // One count of attempts for the whole set-up: a missing sensor costs a few tries, not more.
    int attempts = 0;
    for (U16 sensor = RGBSENSOR; sensor <= NIRSENSOR; ++sensor) {
        int rc;
        do {
            setVishaySelector(sensor);
            rc = I2cWriteWord(I2CPORT1, VISHAY_SLAVE_ADDR, VISHAY_CONF_REG, conf);
            ++attempts;
        } while (rc < 0 && attempts <= INIT_ATTEMPTS_MAX);
    }
    for (U16 sensor = RGBSENSOR; sensor <= NIRSENSOR; ++sensor) {
        int value;
        do {
            setVishaySelector(sensor);
            value = I2cReadWord(I2CPORT1, VISHAY_SLAVE_ADDR, VISHAY_WHITE_REG);
            ++attempts;
        } while (value < 0 && attempts <= INIT_ATTEMPTS_MAX);
        if (value >= 0) DebugMsg(2, "\rvishayInit: Read %d from sensor %d\n", value, sensor);
    }
    setVishaySelector(RGBSENSOR);
    return 0;
}

void resetILSHistogram() {
    memset(histogram, 0, sizeof(histogram));
}

void updateIlsValues() {
    countSample(NIR_BAND_HISTO, GetVishayData(NIRSENSOR, WHITE_CHANNEL));
    countSample(RED_BAND_HISTO, GetVishayData(RGBSENSOR, RED_CHANNEL));
    countSample(GREEN_BAND_HISTO, GetVishayData(RGBSENSOR, GREEN_CHANNEL));
    countSample(BLUE_BAND_HISTO, GetVishayData(RGBSENSOR, BLUE_CHANNEL));
}

void computeIlsAvg() {
    const QVTSettings* s = QVTCamGetSettings();
    U32* ils = QVTImagerGetInfo()->ILSValue;
    for (int band = 0; band < ZELBANDS; ++band) {
        U32 total = 0;
        for (U32 count : histogram[band])
            total += count;
        U32 median = getKeyCount(band, total);
        if ((long long)total > (long long)s->m_ilsSensitivity) flattenHistogram(band);
        ils[band] = median;
    }
    DebugMsg(4, "\rILS: B=%d G=%d R=%d NIR=%d\n", (int)ils[0], (int)ils[1], (int)ils[2],
             (int)ils[3]);
}

void PollI2c() {
    if (vishayNotStarted) {
        resetILSHistogram();
        vishayInit();
        vishayNotStarted = FALSE;
    }
    IMUState* imu = GetIMU();
    if (imu->IMUActive()) {
        imu->UpdateHeading();
        uint64_t now = ZelMonotonicMs();
        if (now - lastMav > MAVPERIOD) {
            lastMav = now;
            writeAttitudeLine(imu, now);
        }
    }
    updateIlsValues();
    uint64_t now = ZelMonotonicMs();
    if (now >= nextAverage) {
        nextAverage = now + ILSSAMPLETIME;
        computeIlsAvg();
    }
}
