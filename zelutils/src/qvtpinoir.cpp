// Camera control: keeps raspistill or mjpg_streamer running, switches streams, takes stills.
#include "pinoir.h"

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
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kStill = "raspistill";
const char* const kStreamer = "mjpg_streamer";

// theStream and viewOn are written by the main thread; streamLock pairs a change of the
// selection with the camera thread's reading of it before it starts a program.
std::mutex streamLock;
std::atomic<streamMode> theStream{NOSTREAM};
std::atomic<BOOL> viewOn{FALSE};
streamMode runningStream = NOSTREAM; // program started by the camera thread, not yet ended
std::atomic<BOOL> camBusy{FALSE};

// The still-mode values of the default settings until the first still initialisation.
ImagerInfo gMyImagerInfo = {820,        616,        30.0f,   NUMCOLS_8M, NUMROWS_8M,
                            NUMCOLS_8M, NUMROWS_8M, BG_BAYER, IMAGER_FULL_SIZE_8_BIT, PIBITS,
                            8,          65535,      DEFAULT_EXPOSURE, {500, 500, 500, 500}, {}};

streamMode runningProgram() {
    std::lock_guard<std::mutex> g(streamLock);
    return runningStream;
}

int endProgram(const char* program) {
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
    streamMode ended = strcmp(program, kStill) == 0 ? STILLSTREAM : LIVESTREAM;
    if (ended != to && runningProgram() == ended) endProgram(program);
}

BOOL ramDiskMode(const QVTSettings* s) {
    return s->m_alignPlanes != 0 && s->m_disableRawData != 0 ? TRUE : FALSE;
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

// Waits for a capture file of at least `capSize` bytes and moves it to `target`.
BOOL waitAndMove(const std::string& cap, const std::string& target, U32 capSize, int polls) {
    for (int i = 0; i < polls; ++i) {
        usleep(50000);
        DebugMsg(2, "\rwaiting for mv...\n");
        struct stat st;
        if (stat(cap.c_str(), &st) == 0 && st.st_size >= (off_t)capSize) {
            usleep(20000);
            return rename(cap.c_str(), target.c_str()) == 0 ? TRUE : FALSE;
        }
    }
    return FALSE;
}

// Signals raspistill; a missing one is restarted up to `retry2` times first.
void signalStill(int& retry2) {
    for (;;) {
        DebugMsg(2, "\r%s\n", "killall -SIGUSR1 raspistill");
        if (RunCommandLine("killall -SIGUSR1 raspistill") == 0 || retry2 == 0) return;
        --retry2;
        streamSwitch(STILLSTREAM, kStill);
    }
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
    int ev = expPercent * 6 / 100;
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

// ---------------------------------------------------------------- interfaces

ImagerInfo* QVTImagerGetInfo() { return &gMyImagerInfo; }

BOOL FilePicBusy() { return camBusy.load(); }

BOOL StartStillStream(BOOL restart) {
    streamSwitch(STILLSTREAM, restart ? kStill : kStreamer);
    return TRUE;
}

void StopCameraStreams() {
    {
        std::lock_guard<std::mutex> g(streamLock);
        theStream = NOSTREAM;
    }
    endProgram(kStill);
    endProgram(kStreamer);
    // A program started just before the selection changed is ended too (bounded: 2 s).
    for (int i = 1; i <= 200 && runningProgram() != NOSTREAM; ++i) {
        usleep(10000);
        if (i % 20 == 0) endProgram(runningProgram() == STILLSTREAM ? kStill : kStreamer);
    }
}

BOOL QVTImagerStillInit() {
    QVTSettings* s = QVTCamGetSettings();
    ImagerInfo& info = gMyImagerInfo;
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
    streamSwitch(STILLSTREAM, viewOn ? kStreamer : kStill);
    return TRUE;
}

BOOL QVTImagerLiveViewInit(ViewType) {
    if (viewOn) {
        DebugMsg(2, "\rRequest for live view with live view running\n");
        return TRUE;
    }
    streamSwitch(LIVESTREAM, kStill);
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
        }
        if (mode == NOSTREAM) continue;
        if (mode != STILLSTREAM && mode != LIVESTREAM) {
            if (ZelSleepUs(10000)) return nullptr;
            continue;
        }
        QVTSettings* s = QVTCamGetSettings();
        // Where raspistill writes: the capture looks for it there (CaptureFolder's rule).
        std::string cap = ZelPath(std::string(CaptureFolder(s)) + CAPNAME);
        if (mode == STILLSTREAM) CapFileBusy = 0;
        CamCommand cmd = CamStreamCommand(mode, s, CameraBandData[0].expPercent, cap);
        DebugMsg(2, "\r%s\n", commandText(cmd).c_str());
        // Runs until the program ends: a stream switch, a crash, or the end of the program.
        int rc = RunCommandLine(cmd.format.c_str(), cmd.values);
        {
            std::lock_guard<std::mutex> g(streamLock);
            runningStream = NOSTREAM;
        }
        if (rc < 0) {
            if (mode == STILLSTREAM)
                DebugMsg(2, "\rStillcapture: failed to start raspistill at %llu\n",
                         (unsigned long long)GetMSTime());
            else
                DebugMsg(2, "\rLiveInit: failed to start streamer at %llu\n",
                         (unsigned long long)GetMSTime());
        }
    }
}

void setMetaData(const char* fname) {
    QVTSettings* s = QVTCamGetSettings();
    U32 seconds = (U32)ZelTime();
    U32 exposure = s->m_fixedExposure != 0 ? (U32)s->m_fixedExposure : exifExposure(fname);
    FILE* f = fopen(fname, "r+b");
    if (!f) {
        DebugMsg(2, "\rerror %d opening image file to add metadata\n", errno);
        return;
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
    if (fseek(f, 0, SEEK_END) != 0 || fwrite(block, 1, METADATASIZE, f) != METADATASIZE)
        DebugMsg(2, "\rerror %d adding metadata to %s\n", errno, fname);
    fclose(f);
}

void QVTImagerDoStillCapture() {
    QVTSettings* s = QVTCamGetSettings();
    U32 capSize = captureThreshold(s);
    int number = TheRoot.nextFileNameIndex;
    char name[32];
    snprintf(name, sizeof(name), "%s%05d.JPG", QVPREFIX, number);

    std::string folder;
    if (ramDiskMode(s)) {
        // At most two captures wait for the processing; the wait ends if no processing runs.
        while (CapFileBusy.load() > 1 && iret3 == 0) usleep(2000);
        folder = CAPFILES;
        CapFileBusy.fetch_add(1);
    } else {
        folder = RAWFILES;
        CapFileBusy = 0;
    }
    std::string cap = ZelPath(folder + CAPNAME);
    std::string target = ZelPath(folder + name);
    // A capture left by a late answer to an earlier signal must not be taken for this one.
    unlink(cap.c_str());

    LogTickMessage(IMAGECAPTURE, 0, number, "Start Capture");
    SetReady(FALSE);
    camBusy = TRUE;
    BOOL resignal = TRUE;
    int retry3 = 3, retry2 = 2, retry = 80;
    for (;;) {
        signalStill(retry2);
        if (waitAndMove(cap, target, capSize, retry)) break;
        if (resignal) {
            DebugMsg(2, "\rResignaling raspistill\n");
            resignal = FALSE;
            retry2 = 2;
            retry = 40;
            continue;
        }
        DebugMsg(2, "\rRaspistill unresponsive ..restarting\n");
        streamSwitch(STILLSTREAM, kStill);
        usleep(3000000);
        if (retry3 == 0) {
            DebugMsg(2, "\rFailed to restart raspistill process\n");
            SetReady(TRUE);
            camBusy = FALSE;
            RunCommandLine("reboot");
            return;
        }
        --retry3;
        retry2 = 2;
        retry = 40;
    }

    camBusy = FALSE;
    DebugMsg(2, "\rStillcapture: finished capture for %s\n", (folder + name).c_str());
    setMetaData(target.c_str());
    TheRoot.nextFileNameIndex++;
    if (QVTImageNode* node = QVTListAddNode(name + 1)) QVTListSetBusy(node, FALSE);
    SetReady(TRUE);
}
