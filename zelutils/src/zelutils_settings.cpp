// The settings record: defaults, the tagged text file (writer and lenient reader) and its two
// copies.
#include "zelsettings.h"

#include "pinoir.h"
#include "qvtdebug.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QVTSettings theSettings;
bool firstLoadDone = false;

enum FieldKind { F_S32, F_S16, F_BOOL, F_U8, F_IMU };

struct TagField {
    int tag;
    FieldKind kind;
    size_t offset;
};

#define FIELD(tag, kind, name)                                                                     \
    { tag, kind, offsetof(QVTSettings, name) }

// Every stored field, in tag order: the writer walks it, the reader and the lookup search it.
const TagField tagFields[] = {
    FIELD(TAG_SETTINGS_VERSION, F_S32, m_version),
    FIELD(TAG_SETTINGS_SERIALNO, F_S32, m_serialNumber),
    FIELD(TAG_SETTINGS_METADATA, F_S32, m_metaData),
    FIELD(TAG_SETTINGS_CONSOLE_BAUD, F_S32, m_consoleBaud),
    FIELD(TAG_SETTINGS_FOV_SCALE, F_S32, m_fovScale),
    FIELD(TAG_SETTINGS_SAVILVALUE, F_S16, m_saviLValue),
    FIELD(TAG_SETTINGS_UNITID, F_S16, m_unitID),
    FIELD(TAG_SETTINGS_EXPOSURE_ADJUST, F_S16, m_exposureAdjust),
    FIELD(TAG_SETTINGS_KEX_SET, F_S16, m_kexBands),
    FIELD(TAG_SETTINGS_UTCOFFSET, F_S32, m_utcOffset),
    FIELD(TAG_SETTINGS_MOUNT, F_S32, m_mount),
    FIELD(TAG_SETTINGS_M_FILEINDEX, F_S32, m_fileIndex),
    FIELD(TAG_SETTINGS_LANGUAGE, F_S16, m_language),
    FIELD(TAG_SETTINGS_CAPTURE_DELAY, F_S16, m_captureDelay),
    FIELD(TAG_SETTINGS_RES_FACTOR, F_S16, m_resFactor),
    FIELD(TAG_SETTINGS_CAPTURE_MODE, F_S16, m_captureMode),
    FIELD(TAG_SETTINGS_ILSBAUD, F_S16, m_ilsBaud),
    FIELD(TAG_SETTINGS_GPS_OFFSET, F_BOOL, m_gpsOffset),
    FIELD(TAG_SETTINGS_SAVERAW, F_BOOL, m_saveRaw),
    FIELD(TAG_SETTINGS_ILS_SENSITIVITY, F_S32, m_ilsSensitivity),
    FIELD(TAG_SETTINGS_ZOOM, F_S16, m_zoom),
    FIELD(TAG_SETTINGS_CHECKFORSTUCK, F_BOOL, m_checkForStuck),
    FIELD(TAG_SETTINGS_PALETTE_UPPER, F_S16, m_PaletteUpperLimit),
    FIELD(TAG_SETTINGS_PALETTE_LOWER, F_S16, m_PaletteLowerLimit),
    FIELD(TAG_SETTINGS_POWER_HZ, F_S16, m_powerHz),
    FIELD(TAG_SETTINGS_LOGEVENTS, F_BOOL, m_logEvents),
    FIELD(TAG_SETTINGS_IMU_MODE, F_IMU, m_imuMode),
    FIELD(TAG_SETTINGS_IMU_Y_ADJ, F_S16, m_imuYAdj),
    FIELD(TAG_SETTINGS_ALIGNPLANES, F_S16, m_alignPlanes),
    FIELD(TAG_SETTINGS_NORAWDATA, F_S16, m_disableRawData),
    FIELD(TAG_SETTINGS_REFLECTANCE, F_BOOL, m_reflectanceCalc),
    FIELD(TAG_SETTINGS_EXPSCALAR, F_S16, m_ExpFixScalar),
    FIELD(TAG_SETTINGS_MOSAIC1, F_S16, m_Mosaic1RedOffset),
    FIELD(TAG_SETTINGS_MOSAIC2, F_S16, m_Mosaic2BlueOffset),
    FIELD(TAG_SETTINGS_LOSSLESS, F_S16, m_lossLess),
    FIELD(TAG_SETTINGS_FIXEDEXP, F_S32, m_fixedExposure),
    FIELD(TAG_SETTINGS_MONOORCOLOR, F_S16, m_MonoOrColor),
    FIELD(TAG_SETTINGS_HIGHGAIN_MODE, F_S16, m_HighGainMode),
    FIELD(TAG_SETTINGS_AUTOMETHOD, F_S16, m_autoMethod),
    FIELD(TAG_SETTINGS_SCALE_FIXED, F_S16, m_scaleFixedExposure),
    FIELD(TAG_SETTINGS_TIME_DISPLAY, F_BOOL, m_timeDisplay),
    FIELD(TAG_SETTINGS_VIDEO_DIG_GAIN_CAP, F_S16, m_VideoDigitalGainCap),
    FIELD(TAG_SETTINGS_PIXBUS_CURRENT, F_U8, m_pixbusCurrent),
    FIELD(TAG_SETTINGS_CAMERA_STACK, F_S16, m_cameraStack),
    FIELD(TAG_SETTINGS_KEEP_DNG, F_BOOL, m_keepDng),
};

#undef FIELD

const TagField* findTag(int tag) {
    for (const auto& f : tagFields)
        if (f.tag == tag) return &f;
    return nullptr;
}

long readField(const QVTSettings* s, const TagField& f) {
    const char* p = reinterpret_cast<const char*>(s) + f.offset;
    switch (f.kind) {
    case F_S32:
        return *reinterpret_cast<const S32*>(p);
    case F_S16:
        return *reinterpret_cast<const S16*>(p);
    case F_BOOL:
    case F_U8:
        return *reinterpret_cast<const U8*>(p);
    case F_IMU:
        return *reinterpret_cast<const imuMode*>(p);
    }
    return 0;
}

void writeField(QVTSettings* s, const TagField& f, long value) {
    char* p = reinterpret_cast<char*>(s) + f.offset;
    switch (f.kind) {
    case F_S32:
        *reinterpret_cast<S32*>(p) = (S32)value;
        break;
    case F_S16:
        *reinterpret_cast<S16*>(p) = (S16)value;
        break;
    case F_BOOL:
    case F_U8:
        *reinterpret_cast<U8*>(p) = (U8)value;
        break;
    case F_IMU:
        *reinterpret_cast<imuMode*>(p) = (imuMode)(S32)value;
        break;
    }
}

S32 computedVersion() {
    return (S32)((SoftwareVersion + 0.0001) * 100);
}

// TRUE when `value` is one the field holds as it is.
bool fitsField(const TagField& f, long long value) {
    // The next picture number: one past the last that a five-digit name holds at most.
    if (f.tag == TAG_SETTINGS_M_FILEINDEX) return value >= 0 && value <= MAX_PICTURE_NUMBER + 1;
    switch (f.kind) {
    case F_S16:
        return value >= INT16_MIN && value <= INT16_MAX;
    case F_BOOL:
    case F_U8:
        return value >= 0 && value <= UINT8_MAX;
    case F_S32:
    case F_IMU:
        break;
    }
    return value >= INT32_MIN && value <= INT32_MAX;
}

// Applies one record according to its tag's loading rule.
void applyRecord(QVTSettings* s, int tag, long long value) {
    switch (tag) {
    case TAG_SETTINGS_VERSION:
        s->m_version = computedVersion();
        return;
    case TAG_SETTINGS_UNITID:
        s->m_unitID = (S16)gCAMID;
        return;
    case TAG_SETTINGS_KEX_SET:
        s->m_kexBands = 1;
        return;
    case TAG_SETTINGS_POWER_HZ:
        return;
    case TAG_SETTINGS_EXPSCALAR:
        s->m_ExpFixScalar = value < 20 || value > INT16_MAX ? 100 : (S16)value;
        return;
    case TAG_SETTINGS_LOSSLESS:
        s->m_lossLess = (S16)(value & 0xFF);
        return;
    default:
        break;
    }
    const TagField* f = findTag(tag);
    if (!f) return;
    if (!fitsField(*f, value)) {
        // Narrowed, the value would mean something else (65535 in a 16-bit field is -1, which
        // turns processing off): the field's default is the safer reading.
        QVTSettings defaults;
        SetDefaultSettings(&defaults);
        long fallback = readField(&defaults, *f);
        DebugMsg(0, "\rSetting %d: %lld is out of range, %ld used instead\n", tag, value, fallback);
        value = fallback;
    }
    writeField(s, *f, value);
}

// atoi over at most `n` characters of `p` (the record fields are fixed windows).
long long windowNumber(const char* p, size_t n) {
    char tmp[24];
    if (n > sizeof(tmp) - 1) n = sizeof(tmp) - 1;
    memcpy(tmp, p, n);
    tmp[n] = '\0';
    return strtoll(tmp, nullptr, 10);
}

} // namespace

void SetDefaultSettings(QVTSettings* s) {
    memset(s, 0, sizeof(*s));
    s->m_utcOffset = -7;
    s->m_captureMode = 10;
    s->m_ilsBaud = 5;
    s->m_ExpFixScalar = 100;
    s->m_serialNumber = 260001;
    s->m_consoleBaud = 115200;
    s->m_powerHz = 60;
    s->m_unitID = (S16)gCAMID;
    s->m_version = computedVersion();
    s->m_kexBands = 1;
    s->m_MonoOrColor = 1;
    s->m_lossLess = 1;
    s->m_saveRaw = 1;
    s->m_imuMode = COMPASS_IMU;
    s->GetGammaVal = ::GetGammaVal;
    s->GetSettings = ::GetSettings;
    s->PutSettings = ::PutSettings;
}

namespace {

// TRUE when the text holds its end record: a line "500" (a file cut off by a power cut has none).
bool hasEndRecord(const char* buf, size_t len) {
    for (size_t i = 0; i + 4 <= len; ++i) {
        if ((i == 0 || buf[i - 1] == '\n') && memcmp(buf + i, "500", 3) == 0 &&
            (i + 3 == len || buf[i + 3] < '0' || buf[i + 3] > '9'))
            return true;
    }
    return len >= 3 && memcmp(buf + len - 3, "500", 3) == 0 && (len == 3 || buf[len - 4] == '\n');
}

// Reads one copy into `s`; `complete` tells whether it ran up to its end record (a file cut off
// by a power cut has none).
BOOL readSettingsFile(QVTSettings* s, const char* cameraPath, bool verbose, bool* complete = nullptr,
                      std::string* why = nullptr) {
    return ReadSettingsFrom(s, ZelPath(cameraPath), verbose ? cameraPath : nullptr, complete, why);
}

// Writes one copy whole: a new file beside it, flushed to the card, then renamed over the old
// one (the folder flushed too). A power cut or a full card leaves the old copy as it was.
BOOL writeSettingsFile(const char* cameraPath) {
    const std::string path = ZelPath(cameraPath), part = ZelPartPath(path);
    FILE* f = ZelOpenFile(part, "w");
    BOOL ok = f ? TRUE : FALSE;
    if (f) {
        packSettings(f);
        if (ferror(f)) ok = FALSE;
        if (!ZelCloseDurably(f, part)) ok = FALSE;
    }
    if (ok) chmod(part.c_str(), 0666);
    if (ok && rename(part.c_str(), path.c_str()) != 0) ok = FALSE;
    if (!ok) {
        DebugMsg(2, "\rSettings not saved to %s: error %d\n", cameraPath, errno);
        unlink(part.c_str());
        return FALSE;
    }
    if (!ZelSyncPath(ZelFolderOf(path))) DebugMsg(2, "\rerror %d flushing %s\n", errno, cameraPath);
    return TRUE;
}

void writeBackup() { writeSettingsFile(SETTINGS_BACKUP); }

// The first load: a complete copy first, the data disk's before the home backup; a copy cut off
// is taken only when neither is complete. Says which copy it was.
const char* loadFirstCopy(QVTSettings* s) {
    const struct {
        const char* path;
        bool verbose;
    } copies[] = {{SETTINGS_FILE, true}, {SETTINGS_BACKUP, false}};
    std::string why;
    const char* from = nullptr;
    for (bool needComplete : {true, false}) {
        for (const auto& c : copies) {
            QVTSettings candidate = *s;
            bool complete = false;
            std::string reason;
            BOOL read = readSettingsFile(&candidate, c.path, c.verbose && needComplete, &complete, &reason);
            if (c.path == copies[0].path && needComplete && !read && reason != strerror(ENOENT)) why = reason;
            if (!from && read && (complete || !needComplete)) {
                *s = candidate;
                from = c.path;
            }
        }
    }
    // A settings file on the data disk that is not one is said, and never taken.
    if (!why.empty())
        ControlFileBroken("settings.txt", why,
                          from ? "the home copy is in use" : "the built-in settings are in use");
    return from;
}

} // namespace

namespace {

// Why the text is not a settings file ("" when it is): text lines no longer than a record. The
// reader skips a line it cannot take, as it always did; bytes that are no text, or a line of far
// more characters than a tag and its value (blanks not counted), are what a broken copy holds.
std::string recordsReason(const char* buf, size_t len) {
    const size_t longest = 48;
    int line = 1;
    size_t run = 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = (unsigned char)buf[i];
        if (c == '\n') {
            ++line;
            run = 0;
            continue;
        }
        if ((c < ' ' && c != '\t' && c != '\r') || c >= 0x7f)
            return "line " + std::to_string(line) + " is not text";
        if (c != ' ' && c != '\t' && ++run > longest)
            return "line " + std::to_string(line) + " is too long";
    }
    return "";
}

} // namespace

BOOL ReadSettingsFrom(QVTSettings* s, const std::string& path, const char* shownAs,
                      bool* complete, std::string* why) {
    std::string unused;
    std::string& reason = why ? *why : unused;
    reason.clear();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        reason = strerror(errno);
        return FALSE;
    }
    fseek(f, 0, SEEK_END);
    long len = ftell(f);
    fseek(f, 0, SEEK_SET);
    if (shownAs) DebugMsg(4, "\rSettings File: %s %d\n", shownAs, (int)len);
    if (len <= 0 || len > SETTINGS_MAX_LEN) {
        if (shownAs) DebugMsg(4, "\rbad len: %d\n", (int)len);
        fclose(f);
        reason = len <= 0 ? "empty" : "longer than " + std::to_string(SETTINGS_MAX_LEN) + " bytes";
        return FALSE;
    }
    char buf[SETTINGS_MAX_LEN];
    size_t got = fread(buf, 1, (size_t)len, f);
    fclose(f);
    if ((long)got < len) {
        reason = strerror(errno);
        return FALSE;
    }
    reason = recordsReason(buf, (size_t)len);
    if (!reason.empty()) return FALSE;
    UnpackSettings(s, buf, (int)len);
    if (complete) *complete = hasEndRecord(buf, (size_t)len);
    return TRUE;
}

QVTSettings* QVTCamGetSettings() {
    return &theSettings;
}

float GetGammaVal(int index) {
    static const float gamma[3] = {0.8f, 0.7f, 0.6f};
    return index >= 0 && index < 3 ? gamma[index] : 0.0f;
}

void packSettings(FILE* pFile) {
    for (const auto& f : tagFields) {
        long value = f.tag == TAG_SETTINGS_KEX_SET ? 1 : readField(&theSettings, f);
        if (f.tag >= TAG_SETTINGS_PALETTE_UPPER && f.tag <= TAG_SETTINGS_POWER_HZ)
            fprintf(pFile, "%d     %d\n", f.tag, (int)value);
        else
            fprintf(pFile, "%d     %ld\n", f.tag, value);
    }
    fprintf(pFile, "%d\n", TAG_SETTINGS_EOF);
}

int UnpackSettings(QVTSettings* settings, const char* buf, int len) {
    const int tagWidth = 4, valueWidth = 20, recordMax = tagWidth + valueWidth;
    if (len > SETTINGS_MAX_LEN) len = SETTINGS_MAX_LEN;
    auto at = [&](int i) -> unsigned char { return i < len ? (unsigned char)buf[i] : 0; };
    int cursor = 0, tag = 0;
    while (len - cursor >= 5) {
        int start = cursor;
        tag = (int)windowNumber(buf + start, tagWidth);
        size_t valueLen = (size_t)std::min(valueWidth, len - start - tagWidth);
        long long value = windowNumber(buf + start + tagWidth, valueLen);
        if (tag == TAG_SETTINGS_EOF) break;
        applyRecord(settings, tag, value);

        cursor = start + recordMax;
        for (int i = start + tagWidth; i < start + recordMax; ++i) {
            if (at(i) < 32) {
                int next = i + 1;
                while (next < start + recordMax && next < len && at(next) < 32)
                    ++next;
                cursor = next;
                break;
            }
        }
    }
    return tag;
}

int UnpackSerialSettings(QVTSettings* settings, const char* buf, int len) {
    return UnpackSettings(settings, buf, len);
}

int GetValueFromToken(U16 token) {
    if (token == TAG_SETTINGS_POWER_HZ) return 0;
    const TagField* f = findTag(token);
    return f ? (int)readField(&theSettings, *f) : 0;
}

BOOL readSataSettings(QVTSettings* s) {
    return readSettingsFile(s, SETTINGS_FILE, true);
}

BOOL readSysSettings(QVTSettings* s) {
    return readSettingsFile(s, SETTINGS_BACKUP, false);
}

// Without the data disk only the home copy is written: the disk's folder is then the system
// card's own.
void PutSettings(QVTSettings* settings) {
    (void)settings; // the record written is always the one settings record
    if (DataDiskMounted() && !writeSettingsFile(SETTINGS_FILE)) return;
    writeBackup();
}

void WriteSysSettings(QVTSettings* settings) {
    (void)settings;
    writeBackup();
}

void GetSettings(QVTSettings* settings) {
    if (!firstLoadDone) {
        firstLoadDone = true;
        SetDefaultSettings(settings);
        if (const char* from = loadFirstCopy(settings)) {
            DebugMsg(2, "\rSettings read from %s\n", from);
            PutSettings(settings);
        }
        return;
    }
    // A changed file that is not settings records leaves the settings in use as they are.
    QVTSettings candidate = *settings;
    std::string why;
    BOOL ok = ReadSettingsFrom(&candidate, ZelPath(SETTINGS_FILE), SETTINGS_FILE, nullptr, &why);
    if (ok) {
        *settings = candidate;
        ControlFileGood("settings.txt");
    } else if (why != strerror(ENOENT)) {
        ControlFileBroken("settings.txt", why, "the settings in use stay");
    }
    DebugMsg(2, "\rRead Settings File success:%d Capture Mode:%d, delay %d format %d\n", ok,
             settings->m_captureMode, settings->m_captureDelay, settings->m_lossLess);
}

void ResetSettingsForTest() {
    firstLoadDone = false;
    memset(&theSettings, 0, sizeof(theSettings));
}
