// Camera control: keeps the still program (raspistill or rpicam-still) or mjpg_streamer running,
// switches streams, takes stills.
#include "pinoir.h"

#include "dng.h"
#include "imager.h"
#include "nmeaparser.h"
#include "qvtdebug.h"
#include "qvtimagelist.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kStreamer = "mjpg_streamer";

// The still program, chosen once at the first still initialisation; raspistill until then.
std::atomic<StillProgram> theStill{STILL_RASPISTILL};
std::once_flag stillChosen;

const char* stillName() { return StillProgramName(theStill.load()); }
bool stillWritesDng() { return theStill.load() != STILL_RASPISTILL; }

// theStream and viewOn are written by the main thread; streamLock pairs a change of the
// selection with the camera thread's reading of it before it starts a program.
std::mutex streamLock;
std::atomic<streamMode> theStream{NOSTREAM};
std::atomic<BOOL> viewOn{FALSE};
streamMode runningStream = NOSTREAM; // program started by the camera thread, not yet ended
std::atomic<uint64_t> stillStartedMs{0}; // when the camera thread last started raspistill
std::atomic<BOOL> camBusy{FALSE};
// Counts of the ends asked for each program (a switch or a stop): the camera thread ends the
// program it started, by its own hand, once one was asked for after the start.
std::atomic<unsigned> stillEnds{0}, liveEnds{0};

// A program asked to end gets this long after its TERM before it is killed.
const U32 kEndGraceMs = 2000;
// The longest a capture waits for room on the RAM disk (in 2 ms steps: 60 s).
const long kRamDiskWaitSteps = 30000;
// How often another free number is tried when capture names are taken already.
const int kNumberTries = 1000;
// raspistill takes signals once it has set up the camera: a SIGUSR1 before that ends it. A
// capture waits this long after its start (at most the second figure for it to run).
const uint64_t kStillSettleMs = 1000;
const uint64_t kStillStartWaitMs = 5000;
// A capture the card refuses is tried this many times, this far apart, before it waits for the next.
const int kStoreTries = 3;
const useconds_t kStoreRetryUs = 1000000;

// The still-mode values of the default settings until the first still initialisation.
ImagerInfo gMyImagerInfo = {820,        616,        30.0f,   NUMCOLS_8M, NUMROWS_8M,
                            NUMCOLS_8M, NUMROWS_8M, BG_BAYER, IMAGER_FULL_SIZE_8_BIT, PIBITS,
                            8,          65535,      DEFAULT_EXPOSURE, {500, 500, 500, 500}, {}};

streamMode runningProgram() {
    std::lock_guard<std::mutex> g(streamLock);
    return runningStream;
}

std::atomic<unsigned>& endsOf(streamMode mode) { return mode == STILLSTREAM ? stillEnds : liveEnds; }

int endProgram(const char* program) {
    endsOf(strcmp(program, kStreamer) != 0 ? STILLSTREAM : LIVESTREAM)++;
    return RunCommandLine("killall -SIGTERM %s", {program});
}

// Selects a stream and ends `program` so the camera thread starts the selected one. Except on
// the four-processor board the I2C bus lock is held from before the kill to after the pause.
void streamSwitch(streamMode to, const char* program) {
    BOOL pi3Board = HavePi3();
    if (!pi3Board) I2cTakeSemaphore();
    {
        std::lock_guard<std::mutex> g(streamLock);
        theStream = to;
        viewOn = to == LIVESTREAM ? TRUE : FALSE;
    }
    endProgram(program);
    if (pi3Board) {
        usleep(300000);
    } else {
        usleep(1000000);
        I2cGiveSemaphore();
    }
    // The camera thread may have started the old stream's program just after the kill.
    streamMode ended = strcmp(program, kStreamer) != 0 ? STILLSTREAM : LIVESTREAM;
    if (ended != to && runningProgram() == ended) endProgram(program);
}

// Captures go to the RAM disk only while a processing thread takes them from there: with
// processing off (m_alignPlanes 0 or below) nothing would ever move them to the data disk.
BOOL ramDiskMode(const QVTSettings* s) {
    return s->m_alignPlanes > 0 && s->m_disableRawData != 0 ? TRUE : FALSE;
}

U32 captureThreshold(const QVTSettings* s) { return s->m_resFactor == 1 ? 2500000u : 10000000u; }

sensorInitMode captureSizeVariant(const QVTSettings* s) {
    BOOL eightBit = (s->m_lossLess & 1) ? TRUE : FALSE;
    if (s->m_resFactor == 1) return eightBit ? IMAGER_HALF_SIZE_8_BIT : IMAGER_HALF_SIZE;
    if (s->m_resFactor == 0) return eightBit ? IMAGER_FULL_SIZE_8_BIT : IMAGER_FULL_SIZE;
    return IMAGER_FULL_SIZE;
}

// The command as the camera would print it: the format with its values put in.
std::string commandText(const CamCommand& cmd) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < cmd.format.size(); ++i) {
        if (cmd.format.compare(i, 2, "%s") == 0 && next < cmd.values.size()) {
            out += cmd.values[next++];
            ++i;
        } else {
            out += cmd.format[i];
        }
    }
    return out;
}

// The DNG rpicam-still writes beside its JPEG: the same name with the extension .dng.
std::string dngOf(const std::string& jpeg) { return jpeg.substr(0, jpeg.rfind('.')) + ".dng"; }

off_t sizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The smallest DNG that can hold the frame of the settings' size (16 bits a sample).
off_t dngFrameBytes(const QVTSettings* s) {
    return s->m_resFactor == 1 ? (off_t)1640 * 1232 * 2 : (off_t)NUMCOLS_8M * NUMROWS_8M * 2;
}

// How the wait for a shot ended.
enum ShotWait { SHOT_NONE, SHOT_TAKEN, SHOT_CARD_FAILED };

// rpicam-still's shot is there when its JPEG is and its DNG has its frame; the DNG's samples
// then become the capture's raw block. A DNG still being written fails to read and is tried
// again once it has grown; a card that cannot take the block ends the wait (the program did
// answer).
struct DngShot {
    off_t triedAt = -1; // the DNG's size at the last failed reading
};

ShotWait dngShotReady(const std::string& cap, off_t minDng, DngShot* shot) {
    const std::string dng = dngOf(cap);
    const off_t size = sizeOf(dng);
    if (sizeOf(cap) <= 0 || size < minDng || size == shot->triedAt) return SHOT_NONE;
    std::string why;
    DngAppend done = AppendDngRawBlock(dng, cap, &why);
    if (done == DNG_APPENDED) return SHOT_TAKEN;
    DebugMsg(done == DNG_WRITE_FAILED ? 0 : 2, "\rStillcapture: %s not taken: %s\n", dng.c_str(), why.c_str());
    if (done == DNG_WRITE_FAILED) return SHOT_CARD_FAILED;
    shot->triedAt = size;
    return SHOT_NONE;
}

// Waits for a capture file of at least `capSize` bytes (raspistill), or for rpicam-still's
// JPEG and DNG, made into one capture file.
ShotWait waitForCapture(const std::string& cap, U32 capSize, off_t minDng, int polls) {
    DngShot shot;
    for (int i = 0; i < polls; ++i) {
        usleep(50000);
        DebugMsg(2, "\rwaiting for mv...\n");
        ShotWait got = minDng > 0 ? dngShotReady(cap, minDng, &shot)
                                  : sizeOf(cap) >= (off_t)capSize ? SHOT_TAKEN : SHOT_NONE;
        if (got == SHOT_TAKEN) usleep(20000);
        if (got != SHOT_NONE) return got;
    }
    return SHOT_NONE;
}

// The DNG, once its samples are in the capture: removed, or kept beside the capture under its
// name when the settings ask for it (except on the RAM disk, which holds two captures only).
void finishDng(const std::string& cap, const std::string& folder, const std::string& name, const QVTSettings* s) {
    const std::string dng = dngOf(cap);
    if (s->m_keepDng && folder != CAPFILES) {
        const std::string kept = ZelPath(folder + dngOf(name));
        if (ZelRenameNoReplace(dng, kept) == 0) return;
        DebugMsg(2, "\rStillcapture: %s not kept as %s (error %d)\n", dng.c_str(), kept.c_str(), errno);
    }
    unlink(dng.c_str());
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string captureName(int number) {
    char name[32];
    snprintf(name, sizeof(name), "%s%05d.JPG", QVPREFIX, number);
    return name;
}

// A number whose capture names are all free: the new capture, unprocessed or processed, never
// meets a file that is there already (one copied in over the share, say).
int freeNumber(const std::string& folder, int number) {
    for (int i = 0; i < kNumberTries; ++i, ++number) {
        std::string name = captureName(number), processed = name;
        processed[3] = 'A';
        if (!exists(ZelPath(folder + name)) && !exists(ZelPath(RAWFILES + name)) &&
            !exists(ZelPath(RAWFILES + processed)) && !exists(ZelPath(CAPFILES + name)))
            return number;
        DebugMsg(2, "\rStillcapture: %s exists, the capture takes the next number\n", name.c_str() + 1);
    }
    return number;
}

// Gives a complete capture its name; a name that appeared meanwhile is never replaced (the next
// free number is taken). FALSE when the file cannot be moved.
BOOL storeCaptureNamed(const std::string& cap, const std::string& folder, int* number) {
    for (int i = 0; i < kNumberTries; ++i) {
        *number = freeNumber(folder, *number);
        std::string target = ZelPath(folder + captureName(*number));
        if (ZelRenameNoReplace(cap, target) == 0) {
            if (!ZelSyncPath(ZelPath(folder)))
                DebugMsg(2, "\rerror %d flushing the folder of %s\n", errno, target.c_str());
            return TRUE;
        }
        if (errno != EEXIST) return FALSE;
    }
    return FALSE;
}

// The finished capture gets its metadata block, flushed, and only then its name: a capture
// under its name is always complete. A card that fails is tried a few times (a busy or briefly
// full card recovers); FALSE when the capture could not be stored.
BOOL storeCapture(const std::string& cap, const std::string& folder, int* number) {
    for (int attempt = 0;; ++attempt) {
        if ((HasMetaBlock(cap) || setMetaData(cap.c_str())) && storeCaptureNamed(cap, folder, number))
            return TRUE;
        if (attempt == kStoreTries - 1) return FALSE;
        usleep(kStoreRetryUs);
    }
}

std::mutex outcomeLock;
StillOutcome lastOutcome = {0, 0, FALSE, 0};

void recordOutcome(int number, BOOL stored, uint64_t timeMs) {
    std::lock_guard<std::mutex> g(outcomeLock);
    lastOutcome = {lastOutcome.count + 1, number, stored, timeMs};
}

// A failed or refused capture is in the event log at once: the camera may be switched off next.
void logFailure(int number, const char* text) {
    LogTickMessage(EXTEVENT, 0, number, text);
    WriteBufferedLogMessages(TRUE);
}

// RAM-disk mode: waits while two captures are pending. The wait is bounded: when the captures
// there cannot move (no processing thread, a card that refuses writes, no room on the data disk)
// or do not move for a minute, the capture is refused at once; a quit waiting ends it too.
// TRUE when the capture may go on.
BOOL roomOnRamDisk(int number) {
    for (long step = 0; CapFileBusy.load() > 1; ++step) {
        if (QuitWaiting()) {
            DebugMsg(0, "\rCapture refused: the camera is stopping\n");
            logFailure(number, "Capture refused: the camera is stopping");
            return FALSE;
        }
        if (iret3 != 0 || RamDiskCapturesStuck() || step >= kRamDiskWaitSteps) {
            DebugMsg(0, "\rCapture refused: %d captures on the RAM disk cannot be moved\n",
                     (int)CapFileBusy.load());
            logFailure(number, "Capture refused: the RAM disk is full");
            return FALSE;
        }
        usleep(2000);
    }
    return TRUE;
}

// Waits until the still program has run long enough to take its signal (a press early in the start-up,
// or just after a stream switch); bounded: a program that does not start meets the ladder.
void waitForStillProgram() {
    const uint64_t until = ZelMonotonicMs() + kStillStartWaitMs;
    for (;;) {
        const uint64_t now = ZelMonotonicMs();
        if ((runningProgram() == STILLSTREAM && now - stillStartedMs.load() >= kStillSettleMs) ||
            now >= until)
            return;
        usleep(10000);
    }
}

// Signals the still program; a missing one is restarted up to `retry2` times first.
void signalStill(int& retry2) {
    for (;;) {
        DebugMsg(2, "\rkillall -SIGUSR1 %s\n", stillName());
        if (RunCommandLine("killall -SIGUSR1 %s", {stillName()}) == 0 || retry2 == 0) return;
        --retry2;
        streamSwitch(STILLSTREAM, stillName());
    }
}

// One row of the option table: a raspistill option the camera uses and what rpicam-still takes
// for it.
enum ValueRule { SAME, MODE_SIZE, BRIGHTNESS, ISO_GAIN, SIXTHS, EXPOSURE_MODE, METERING, COLOUR_EFFECT };
struct OptionMapping {
    const char* raspistill;
    bool hasValue;
    const char* rpicam; // nullptr: no equivalent, dropped
    ValueRule rule;
};

const OptionMapping kStillOptions[] = {
    {"--mode", true, "--mode", MODE_SIZE},         // 4 (2x2 binned) is the 1640 x 1232 sensor mode
    {"-t", true, "-t", SAME},                      // 0: wait for signals for ever
    {"-s", false, "-s", SAME},                     // signal mode
    {"-br", true, "--brightness", BRIGHTNESS},     // 0..100 (50 normal) to -1..1 (0 normal)
    {"-ISO", true, "--gain", ISO_GAIN},            // ISO 100 is analogue gain 1
    {"--width", true, "--width", SAME},
    {"--height", true, "--height", SAME},
    {"--raw", false, "-r", SAME},                  // the raw frame as a DNG beside the JPEG
    {"-ss", true, "--shutter", SAME},              // microseconds both
    {"-ev", true, "--ev", SIXTHS},                 // sixths of a stop to stops
    {"--ev", true, "--ev", SIXTHS},
    {"-ex", true, "--exposure", EXPOSURE_MODE},    // night: long
    {"--metering", true, "--metering", METERING},  // matrix: centre
    {"--quality", true, "-q", SAME},
    {"-cfx", true, "--saturation", COLOUR_EFFECT}, // 128:128 (grey) is saturation 0
    {"-o", true, "-o", SAME},
};

std::string numberText(double v) {
    char text[32];
    snprintf(text, sizeof(text), "%.3g", v);
    return text;
}

std::string mappedValue(ValueRule rule, const std::string& v) {
    switch (rule) {
    case MODE_SIZE: return v == "4" ? "1640:1232:10:P" : "3280:2464:10:P";
    case BRIGHTNESS: return numberText((atof(v.c_str()) - 50.0) / 50.0);
    case ISO_GAIN: return numberText(atof(v.c_str()) / 100.0);
    case SIXTHS: return numberText(atof(v.c_str()) / 6.0);
    case EXPOSURE_MODE: return v == "night" ? "long" : "normal";
    case METERING: return v == "matrix" ? "centre" : v;
    case COLOUR_EFFECT: return "0";
    case SAME: break;
    }
    return v;
}

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

U32 exifExposure(const char* fname) {
    std::string answer = ZelPath(CAPFILES "/m");
    RunCommandLine("identify -format \"%%[EXIF:ExposureTime]\" %s > %s", {fname, answer});
    char line[200] = "";
    FILE* f = fopen(answer.c_str(), "r");
    if (!f) return 0;
    if (!fgets(line, sizeof(line), f)) line[0] = '\0';
    fclose(f);
    return ExposureFromExif(line);
}

} // namespace

// ---------------------------------------------------------------- pieces

const char* CaptureFolder(const QVTSettings* s) { return ramDiskMode(s) ? CAPFILES : RAWFILES; }

std::string ExposureOptions(const QVTSettings* s, int expPercent) {
    char text[96] = "";
    if (s->m_fixedExposure != 0) {
        snprintf(text, sizeof(text), "-ss %d -ev 8", (int)s->m_fixedExposure);
        return text;
    }
    // bandinfo.txt may hold any number (saturated at INT_MAX): limit it before multiplying.
    int percent = expPercent > 1000 ? 1000 : expPercent < 0 ? 0 : expPercent;
    int ev = percent * 6 / 100;
    if (ev > 24) ev = 24;
    if (ev < 1) ev = 1;
    static const char* const metering[] = {"average", "spot", "matrix"};
    if (s->m_autoMethod >= 0 && s->m_autoMethod <= 2)
        snprintf(text, sizeof(text), "-ex night --metering %s --ev %d", metering[s->m_autoMethod], ev);
    return text;
}

CamCommand CamStreamCommand(streamMode mode, const QVTSettings* s, int expPercent,
                            const std::string& capPath) {
    CamCommand cmd;
    char format[512];
    if (mode == STILLSTREAM) {
        // The options are numbers of our own making; the path goes in as one whole word.
        snprintf(format, sizeof(format),
                 "raspistill %s-t %d -s -br 40 -ISO 100 --width 328 --height 246 --raw %s "
                 "--quality 50 -cfx 128:128 -o %%s",
                 s->m_resFactor == 1 ? "--mode 4 " : "", STILLTIME,
                 ExposureOptions(s, expPercent).c_str());
        cmd.values = {capPath};
    } else {
        if (s->m_fixedExposure <= 0)
            snprintf(format, sizeof(format),
                     "%s -i \"%%s -x 320 -y 240 --quality 50 -ISO 200 -cfx 128:128\" -o %%s",
                     HOMEDIR "/mjpg_streamer");
        else
            snprintf(format, sizeof(format),
                     "%s -i \"%%s -x 320 -y 240 --quality 50 -ISO 200 -fps 0 -shutter %d "
                     "-cfx 128:128\" -o %%s",
                     HOMEDIR "/mjpg_streamer", (int)s->m_fixedExposure);
        cmd.values = {ZelPath(HOMEDIR "/input_raspicam.so"), ZelPath(HOMEDIR "/output_http.so")};
    }
    cmd.format = format;
    return cmd;
}

CamCommand RpicamStillCommand(const CamCommand& raspistill, const char* program) {
    std::vector<std::string> in = splitWords(raspistill.format), out = {program, "-n"};
    for (size_t i = 1; i < in.size(); ++i) {
        const OptionMapping* m = nullptr;
        for (const auto& o : kStillOptions)
            if (in[i] == o.raspistill) m = &o;
        if (!m) {
            out.push_back(in[i]); // not an option of the table: kept as it is
            continue;
        }
        std::string value = m->hasValue && i + 1 < in.size() ? in[++i] : "";
        out.push_back(m->rpicam);
        // A value put in later (%s) stays a whole word of its own.
        if (m->hasValue) out.push_back(value == "%s" ? value : mappedValue(m->rule, value));
    }
    CamCommand cmd;
    for (const auto& w : out) cmd.format += (cmd.format.empty() ? "" : " ") + w;
    cmd.values = raspistill.values;
    return cmd;
}

const char* StillProgramName(StillProgram p) {
    switch (p) {
    case STILL_RPICAM: return "rpicam-still";
    case STILL_LIBCAMERA: return "libcamera-still";
    case STILL_RASPISTILL: break;
    }
    return "raspistill";
}

StillProgram ChooseStillProgram(const QVTSettings* s) {
    if (s->m_cameraStack == CAMERA_STACK_LEGACY) return STILL_RASPISTILL;
    if (s->m_cameraStack != CAMERA_STACK_LIBCAMERA && ZelHaveProgram("raspistill")) return STILL_RASPISTILL;
    // Early Bookworm names the program libcamera-still; later ones keep that name as a link.
    if (!ZelHaveProgram("rpicam-still") && ZelHaveProgram("libcamera-still")) return STILL_LIBCAMERA;
    return STILL_RPICAM;
}

void ComposeMetaBlock(char block[METADATASIZE], const char* text, U32 seconds, const U32 ils[4],
                      U32 exposure, S32 serial) {
    char fixed[METADATASIZE];
    int fixedLen = snprintf(fixed, sizeof(fixed),
                            ">TIME:%010u.ILS:%06d %06d %06d %06d.TEMP:%06d.EXPOSURE:%08u "
                            "Ticks.SERIAL:%6lu EOT\n",
                            seconds, (int)ils[3], (int)ils[2], (int)ils[1], (int)ils[0], 72,
                            exposure, (unsigned long)(U32)serial);
    memset(block, 0, METADATASIZE);
    size_t room = (size_t)(METADATASIZE - 1 - fixedLen);
    size_t n = strnlen(text, room);
    memcpy(block, text, n);
    // Readers find the fixed part at the first '>', so none may come before it.
    for (size_t i = 0; i < n; ++i)
        if (block[i] == '>') block[i] = ' ';
    memcpy(block + n, fixed, (size_t)fixedLen);
}

U32 ExposureFromExif(const char* line) {
    U32 v = 0;
    for (const char* p = line; *p >= '0' && *p <= '9'; ++p) v = v * 10 + (U32)(*p - '0');
    return v;
}

BOOL HasMetaBlock(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return FALSE;
    char block[METADATASIZE + 1] = "";
    bool read = fseek(f, -METADATASIZE, SEEK_END) == 0 && fread(block, 1, METADATASIZE, f) == METADATASIZE;
    fclose(f);
    if (!read) return FALSE;
    const char* gt = static_cast<const char*>(memchr(block, '>', METADATASIZE));
    return gt && strncmp(gt, ">TIME:", 6) == 0 && strstr(gt, " EOT\n") ? TRUE : FALSE;
}

S16 CountRamDiskCaptures() {
    S16 n = 0;
    if (DIR* dir = opendir(ZelPath(CAPFILES).c_str())) {
        while (struct dirent* e = readdir(dir))
            if (strncmp(e->d_name, "QVR", 3) == 0 && isValidFileType(e->d_name) != INVALID_TYPE) ++n;
        closedir(dir);
    }
    return n;
}

void AdoptInterruptedCapture() {
    for (const std::string folder : {RAWFILES, CAPFILES}) {
        std::string cap = ZelPath(folder + CAPNAME);
        struct stat st;
        if (stat(cap.c_str(), &st) != 0 || st.st_size < (off_t)2500000 || !HasMetaBlock(cap)) continue;
        int number = TheRoot.nextFileNameIndex;
        if (!storeCaptureNamed(cap, folder, &number)) continue;
        std::string name = captureName(number);
        DebugMsg(1, "\rStillcapture: %s was finished before the restart\n", name.c_str() + 1);
        TheRoot.nextFileNameIndex = number + 1;
        if (folder == CAPFILES) CapFileBusy.fetch_add(1);
        if (QVTImageNode* node = QVTListAddNode(name.c_str() + 1)) QVTListSetBusy(node, FALSE);
    }
}

// ---------------------------------------------------------------- interfaces

ImagerInfo* QVTImagerGetInfo() { return &gMyImagerInfo; }

BOOL FilePicBusy() { return camBusy.load(); }

BOOL StartStillStream(BOOL restart) {
    streamSwitch(STILLSTREAM, restart ? stillName() : kStreamer);
    return TRUE;
}

void StopCameraStreams() {
    {
        std::lock_guard<std::mutex> g(streamLock);
        theStream = NOSTREAM;
    }
    endProgram(stillName());
    endProgram(kStreamer);
    // A program started just before the selection changed is ended too; one that ignores its
    // TERM is killed by the camera thread after the grace (bounded: 3 s).
    for (int i = 1; i <= 300 && runningProgram() != NOSTREAM; ++i) {
        usleep(10000);
        if (i % 20 == 0) endProgram(runningProgram() == STILLSTREAM ? stillName() : kStreamer);
    }
}

void DescribeImager(ImagerInfo* imager, const QVTSettings* s) {
    ImagerInfo& info = *imager;
    info.videoWidth = 820;
    info.videoHeight = 616;
    info.videoFramerate = 30.0f;
    info.fullWidth = NUMCOLS_8M;
    info.fullHeight = NUMROWS_8M;
    info.stillWidth = NUMCOLS_8M;
    info.stillHeight = NUMROWS_8M;
    info.colorPattern = BG_BAYER;
    info.lastInit = captureSizeVariant(s);
    info.bitsPerPixel = PIBITS;
    info.minimumExposure = 8;
    info.maximumExposure = 65535;
    info.desiredExposure = s->m_fixedExposure > 0 ? (U32)s->m_fixedExposure : DEFAULT_EXPOSURE;
    for (int i = 0; i < 4; ++i) info.actualExposure[i] = DEFAULT_EXPOSURE;
}

BOOL QVTImagerStillInit() {
    QVTSettings* s = QVTCamGetSettings();
    std::call_once(stillChosen, [s] {
        theStill = ChooseStillProgram(s);
        DebugMsg(1, "\rCamera: %s (%s stack)\n", stillName(),
                 stillWritesDng() ? "libcamera" : "legacy");
    });
    DescribeImager(&gMyImagerInfo, s);
    streamSwitch(STILLSTREAM, viewOn ? kStreamer : stillName());
    return TRUE;
}

BOOL QVTImagerLiveViewInit(ViewType) {
    if (viewOn) {
        DebugMsg(2, "\rRequest for live view with live view running\n");
        return TRUE;
    }
    streamSwitch(LIVESTREAM, stillName());
    return TRUE;
}

void* CamCtlThread(void*) {
    for (;;) {
        if (ZelSleepUs(10000)) return nullptr;
        streamMode mode;
        {
            std::lock_guard<std::mutex> g(streamLock);
            mode = theStream;
            if (mode == STILLSTREAM || mode == LIVESTREAM) runningStream = mode;
            if (mode == STILLSTREAM) stillStartedMs = ZelMonotonicMs();
        }
        if (mode == NOSTREAM) continue;
        if (mode != STILLSTREAM && mode != LIVESTREAM) {
            if (ZelSleepUs(10000)) return nullptr;
            continue;
        }
        QVTSettings* s = QVTCamGetSettings();
        // Where the still program writes: the capture looks for it there (CaptureFolder's rule).
        std::string cap = ZelPath(std::string(CaptureFolder(s)) + CAPNAME);
        // Counted afresh from the RAM disk: captures still waiting there stay counted.
        if (mode == STILLSTREAM) CapFileBusy = CountRamDiskCaptures();
        CamCommand cmd = CamStreamCommand(mode, s, CameraBandData[0].expPercent, cap);
        if (mode == STILLSTREAM && stillWritesDng()) cmd = RpicamStillCommand(cmd, stillName());
        DebugMsg(2, "\r%s\n", commandText(cmd).c_str());
        // Runs until the program ends: a stream switch, a crash, or the end of the program. A
        // program asked to end (or this thread asked to stop) that does not end on its TERM is
        // killed after the grace.
        const unsigned ends = endsOf(mode).load();
        auto wanted = [mode, ends] {
            return theStream.load() == mode && endsOf(mode).load() == ends ? TRUE : FALSE;
        };
        int rc = RunCommandWhile(ParseCommandLine(cmd.format.c_str(), cmd.values), wanted,
                                 kEndGraceMs);
        {
            std::lock_guard<std::mutex> g(streamLock);
            runningStream = NOSTREAM;
        }
        if (rc < 0) {
            if (mode == STILLSTREAM)
                DebugMsg(2, "\rStillcapture: failed to start %s at %llu\n", stillName(),
                         (unsigned long long)GetMSTime());
            else
                DebugMsg(2, "\rLiveInit: failed to start streamer at %llu\n",
                         (unsigned long long)GetMSTime());
            // A program that cannot start is tried again each second, not every 10 ms: the
            // message would otherwise fill the log on the system disk.
            if (ZelSleepUs(1000000)) return nullptr;
        }
    }
}

BOOL setMetaData(const char* fname) {
    QVTSettings* s = QVTCamGetSettings();
    U32 seconds = (U32)ZelTime();
    U32 exposure = s->m_fixedExposure != 0 ? (U32)s->m_fixedExposure : exifExposure(fname);
    FILE* f = ZelOpenFile(fname, "r+b");
    if (!f) {
        DebugMsg(2, "\rerror %d opening image file to add metadata\n", errno);
        return FALSE;
    }
    // The text is rebuilt by other threads: one copy of it, taken whole under the GPS lock.
    char text[sizeof(metaData)];
    size_t n;
    {
        std::lock_guard<std::mutex> g(GPSLock);
        n = strnlen(metaData, sizeof(metaData) - 1);
        memcpy(text, metaData, n);
    }
    text[n] = '\0';
    if (n > 0) DebugMsg(5, "\rsetMD:%d\n %s\n", (int)n, text);
    char block[METADATASIZE];
    ComposeMetaBlock(block, text, seconds, gMyImagerInfo.ILSValue, exposure, s->m_serialNumber);
    BOOL ok = TRUE;
    off_t size = fseeko(f, 0, SEEK_END) == 0 ? ftello(f) : -1;
    if (size < 0 || fwrite(block, 1, METADATASIZE, f) != METADATASIZE || fflush(f) != 0) {
        DebugMsg(0, "\rerror %d adding metadata to %s\n", errno, fname);
        // A part of a block would be taken for the picture's end: the capture is left as it came.
        if (size >= 0 && ftruncate(fileno(f), size) != 0)
            DebugMsg(0, "\rerror %d taking the part block off %s\n", errno, fname);
        ok = FALSE;
    }
    // The capture counts as taken once its block is on the card.
    if (!ZelCloseDurably(f, fname)) {
        DebugMsg(0, "\rerror %d flushing %s\n", errno, fname);
        ok = FALSE;
    }
    return ok;
}

void QVTImagerDoStillCapture() {
    QVTSettings* s = QVTCamGetSettings();
    U32 capSize = captureThreshold(s);
    int number = TheRoot.nextFileNameIndex;
    if (number > MAX_PICTURE_NUMBER) {
        // Beyond five digits names would stop sorting in order and be read back wrong.
        DebugMsg(0, "\rCapture refused: picture numbers are used up (%d); format the data disk\n",
                 MAX_PICTURE_NUMBER);
        logFailure(MAX_PICTURE_NUMBER, "Capture refused: picture numbers used up");
        recordOutcome(number, FALSE, GetMSTime());
        return;
    }

    std::string folder;
    if (ramDiskMode(s)) {
        // At most two captures wait for the processing.
        if (!roomOnRamDisk(number)) {
            recordOutcome(number, FALSE, GetMSTime());
            return;
        }
        folder = CAPFILES;
    } else {
        folder = RAWFILES;
        CapFileBusy = 0;
    }
    std::string cap = ZelPath(folder + CAPNAME);
    // A whole capture the card refused to store last time is stored now; anything else there is
    // a late answer to an earlier signal and must not be taken for this one.
    if (HasMetaBlock(cap)) AdoptInterruptedCapture();
    number = TheRoot.nextFileNameIndex;
    unlink(cap.c_str());
    unlink(dngOf(cap).c_str());
    const off_t minDng = stillWritesDng() ? dngFrameBytes(s) : 0;

    LogTickMessage(IMAGECAPTURE, 0, number, "Start Capture");
    SetReady(FALSE);
    camBusy = TRUE;
    const uint64_t shutterMs = GetMSTime();
    waitForStillProgram();
    BOOL resignal = TRUE;
    int retry3 = 3, retry2 = 2, retry = 80;
    ShotWait shot = SHOT_NONE;
    for (;;) {
        signalStill(retry2);
        if ((shot = waitForCapture(cap, capSize, minDng, retry)) != SHOT_NONE) break;
        if (resignal) {
            DebugMsg(2, "\rResignaling %s\n", stillName());
            resignal = FALSE;
            retry2 = 2;
            retry = 40;
            continue;
        }
        DebugMsg(2, "\r%s unresponsive ..restarting\n", stillWritesDng() ? stillName() : "Raspistill");
        streamSwitch(STILLSTREAM, stillName());
        usleep(3000000);
        if (retry3 == 0) {
            DebugMsg(2, "\rFailed to restart %s process\n", stillName());
            DebugMsg(0, "\rCapture %d not taken: %s did not answer\n", number, stillName());
            logFailure(number, (std::string("Capture not taken: ") + stillName() + " did not answer").c_str());
            SetReady(TRUE);
            camBusy = FALSE;
            recordOutcome(number, FALSE, shutterMs);
            RunCommandLine("reboot");
            return;
        }
        --retry3;
        retry2 = 2;
        retry = 40;
    }

    // The camera program answered: what fails from here on is the card, never a reason to
    // restart it or the board.
    BOOL stored = shot == SHOT_TAKEN && storeCapture(cap, folder, &number);
    camBusy = FALSE;
    if (!stored) {
        DebugMsg(0, "\rCapture %d not stored: the data disk failed (error %d); it waits in %s\n",
                 number, errno, (folder + CAPNAME).c_str());
        logFailure(number, "Capture not stored: the data disk failed");
        recordOutcome(number, FALSE, shutterMs);
        SetReady(TRUE);
        return;
    }
    std::string name = captureName(number);
    if (stillWritesDng()) finishDng(cap, folder, name, s);
    DebugMsg(2, "\rStillcapture: finished capture for %s\n", (folder + name).c_str());
    if (folder == CAPFILES) CapFileBusy.fetch_add(1);
    TheRoot.nextFileNameIndex = number + 1;
    if (QVTImageNode* node = QVTListAddNode(name.c_str() + 1)) QVTListSetBusy(node, FALSE);
    recordOutcome(number, TRUE, shutterMs);
    SetReady(TRUE);
}

StillOutcome LastStillOutcome() {
    std::lock_guard<std::mutex> g(outcomeLock);
    return lastOutcome;
}
