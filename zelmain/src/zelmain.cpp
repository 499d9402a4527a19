// The camera program's core: globals, the command FIFO, start-up, the command loop and quitting.
#include "zelmain.h"

#include "pinoir.h"
#include "qvtdebug.h"
#include "qvtimagelist.h"
#include "resource.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

// ---------------------------------------------------------------- globals

std::atomic<CameraState> CamState{BOOT_NO_FAT};

volatile U8 sigInFifo[FIFOSIZE];
std::atomic<volatile U8*> sigInWritePtr{sigInFifo};
std::atomic<volatile U8*> sigInReadPtr{sigInFifo};
std::mutex fifoSemaphore;

volatile U8 gpioOutFifo[FIFOSIZE];
std::atomic<volatile U8*> gpioOutWritePtr{gpioOutFifo};
std::atomic<volatile U8*> gpioOutReadPtr{gpioOutFifo};

char FATDISK[128] = FATDISK3;
int pi3 = 0;
int catchSignals[10] = {SIGTERM, SIGUSR1, SIGUSR2, SIGTRAP, SIGTTOU, SIGTTIN, 0, 0, 0, 0};
U16 currentLiveBand = VIEW_MASTER_BAND;
std::atomic<uint64_t> gAppStartMS{0};

pthread_t qvtsignal, usbGPS, bgTasks, gpioScan, camStream;
int iret1 = -1, iret2 = -1, iret3 = -1, iret4 = -1, iret5 = -1;

const float SoftwareVersion = 1.79f;
const char* FWName = "zelmain";
const char* RawString = "RAW";
int gCAMID = 0;
char metaData[1024];
char jmData[1024];
volatile U16* bufArray[16];
std::atomic<S16> CapFileBusy{0};

QVTRootNode TheRoot = {RAWFILES, 0, 0.0f, 1, nullptr, nullptr};

// ---------------------------------------------------------------- clock and board

uint64_t GetMSTime() {
    struct timeval tv;
    ZelGetTimeOfDay(&tv);
    return (uint64_t)tv.tv_sec * 1000 + (uint64_t)tv.tv_usec / 1000;
}

BOOL HavePi3() { return pi3 == 4 ? TRUE : FALSE; }

// ---------------------------------------------------------------- command FIFO

void initFifos() {
    sigInWritePtr = sigInFifo;
    sigInReadPtr = sigInFifo;
    gpioOutWritePtr = gpioOutFifo;
    gpioOutReadPtr = gpioOutFifo;
}

BOOL FifoInIsEmpty() {
    if (sigInWritePtr.load() != sigInReadPtr.load()) return FALSE;
    if (sigInWritePtr.load() != sigInFifo) {
        // Re-checked under the lock so a message being posted is never thrown away.
        std::lock_guard<std::mutex> g(fifoSemaphore);
        if (sigInWritePtr.load() == sigInReadPtr.load()) {
            sigInReadPtr = sigInFifo;
            sigInWritePtr = sigInFifo;
        }
    }
    return TRUE;
}

char* readFifoInKey() {
    static char msg[FIFOMSGMAX + 1];
    size_t n = 0;
    while (n < FIFOMSGMAX && sigInFifo[n] != 0) {
        msg[n] = (char)sigInFifo[n];
        ++n;
    }
    msg[n] = '\0';
    DebugMsg(2, "\rFifo In message %s\n", msg);
    sigInReadPtr = sigInFifo;
    sigInWritePtr = sigInFifo;
    return msg;
}

namespace {

// A quit or power-off waits to be posted: a capture waiting for room gives up for it.
std::atomic<int> quitsWaiting{0};

BOOL isQuit(const char* text) { return text[0] == QVTKEY_QUIT || text[0] == QVTKEY_SHUTDOWN; }

// Posts one message once the single slot is empty. The wait is outside the lock and in
// stop-aware sleeps: a thread asked to stop gives up, so whoever stops it (format, quit) is
// never left waiting for a slot only it could empty.
BOOL postMessage(const char* text) {
    const bool quit = isQuit(text);
    if (quit) quitsWaiting++;
    BOOL posted;
    while (!(posted = TryPostToFifoIn(text)) && !ZelSleepUs(100)) {
    }
    if (quit) quitsWaiting--;
    return posted;
}

} // namespace

BOOL TryPostToFifoIn(const char* text) {
    std::lock_guard<std::mutex> g(fifoSemaphore);
    if (sigInWritePtr.load() != sigInReadPtr.load()) return FALSE;
    volatile U8* w = sigInWritePtr.load();
    size_t n = strnlen(text, FIFOMSGMAX);
    for (size_t i = 0; i < n; ++i) w[i] = (U8)text[i];
    w[n] = 0;
    sigInWritePtr.store(w + n); // published after the whole text
    return TRUE;
}

BOOL QuitWaiting() {
    if (quitsWaiting.load() > 0) return TRUE;
    std::lock_guard<std::mutex> g(fifoSemaphore);
    return sigInWritePtr.load() != sigInReadPtr.load() && isQuit((const char*)sigInFifo) ? TRUE : FALSE;
}

BOOL SendToFifoIn(U8 key, BOOL block) {
    (void)block; // posting always waits for the slot
    char text[2] = {(char)key, '\0'};
    return postMessage(text);
}

BOOL SendToFifoInText(U8 key, const char* args) {
    char text[FIFOMSGMAX + 1];
    snprintf(text, sizeof(text), "%c%s", (char)key, args ? args : "");
    return postMessage(text);
}

// ---------------------------------------------------------------- signals

void SigHandler(int signo) {
    if (signo == SIGUSR1 || signo == SIGRTMIN)
        SendToFifoIn(QVTKEY_TAKE, TRUE);
    else if (signo == SIGUSR2 || signo == SIGRTMIN + 1)
        SendToFifoIn(QVTKEY_ERASE, TRUE);
    else if (signo == SIGTRAP)
        SendToFifoIn(QVTKEY_FORMAT_FAT, TRUE);
    else if (signo == SIGTERM)
        SendToFifoIn(QVTKEY_QUIT, TRUE);
    // SIGTTIN, SIGTTOU and SIGRTMIN+2 are caught and ignored.
}

namespace {

sigset_t caughtSignals;

// Signals wait in this thread and are turned into posts here, never in an interrupted context.
void* signalWaiter(void*) {
    for (;;) {
        int sig = 0;
        if (sigwait(&caughtSignals, &sig) == 0) SigHandler(sig);
    }
    return nullptr;
}

} // namespace

void BlockCaughtSignals() {
    sigemptyset(&caughtSignals);
    int all[] = {SIGTERM, SIGUSR1, SIGUSR2, SIGTRAP, SIGTTOU, SIGTTIN,
                 SIGRTMIN, SIGRTMIN + 1, SIGRTMIN + 2};
    for (int s : all) sigaddset(&caughtSignals, s);
    pthread_sigmask(SIG_BLOCK, &caughtSignals, nullptr);
}

void InstallSignalHandlers() {
    catchSignals[6] = SIGRTMIN;
    catchSignals[7] = SIGRTMIN + 1;
    catchSignals[8] = SIGRTMIN + 2;
    sigemptyset(&caughtSignals);
    for (int i = 0; i < 10 && catchSignals[i] != 0; ++i) {
        if (sigaddset(&caughtSignals, catchSignals[i]) != 0)
            DebugMsg(2, "\rmain: could not start SIG handler %d.\n", catchSignals[i]);
    }
    pthread_t waiter;
    if (pthread_create(&waiter, nullptr, signalWaiter, nullptr) == 0) pthread_detach(waiter);
}

// ---------------------------------------------------------------- start-up

namespace {

void readProcessorCount() {
    std::string cpus = ZelPath(CPUS_FILE);
    RunCommandLine("lscpu | grep 'CPU(s):' > %s", {cpus});
    pi3 = 0;
    if (FILE* f = fopen(cpus.c_str(), "r")) {
        char word[64];
        int count = 0;
        if (fscanf(f, "%63s %d", word, &count) == 2) pi3 = count;
        fclose(f);
    }
    snprintf(FATDISK, sizeof(FATDISK), "%s", pi3 == 1 ? FATDISK0 : FATDISK3);
}

void mountDisks() {
    std::string log = ZelPath(ERROR_LOG);
    if (!diskIsMounted(FATDISK)) {
        RunCommandLine("e2fsck -p %s > %s", {FATDISK, log});
        if (RunCommandLine("mount -t ext4 -o rw,auto,user,exec %s %s >> %s",
                           {FATDISK, ZelPath(QVTDISK), log}) < 0)
            DebugMsg(2, "\rMount Sata SSD command failed\n");
    }
    // A RAM disk still mounted (the program restarted after a crash) may hold captures: a new
    // one mounted over it would hide them.
    if (!folderIsMounted(CAPFILES))
        RunCommandLine("mount -t tmpfs -o size=40m tmpfs %s  >> %s", {ZelPath(CAPFILES), log});
    sleep(1);
}

void startThreads() {
    iret1 = ZelThreadCreate(&qvtsignal, DecodeQVTSerial, (void*)"QVTSignals 1", "QVTSignals 1");
    iret5 = ZelThreadCreate(&camStream, CamCtlThread, (void*)"CamStream 5", "CamStream 5");
    if (InitGPSPort()) iret2 = ZelThreadCreate(&usbGPS, USBListener, (void*)"QVTUsbGPS 2", "QVTUsbGPS 2");
}

} // namespace

void ZelStartUp() {
    QVTSettings* settings = QVTCamGetSettings();
    IMUState* imu = GetIMU();
    (void)imu;
    DebugMsg(2, "\rZelmain Application Version %6.2f\n", SoftwareVersion);
    gAppStartMS = ZelMonotonicMs();
    CamState = BOOT_NO_FAT;

    RunCommandLine("cpufreq-set -g performance");
    readProcessorCount();
    mountDisks();
    if (diskIsMounted(FATDISK)) CamState = BOOT_WITH_FAT;

    InitSharedMemory();
    GetSettings(settings);
    initFifos();
    // The switches are watched from here on: a press during the rest of the start-up (the list,
    // the camera program's start) waits in the GPIO FIFO for the console thread.
    InitGpio();
    iret4 = ZelThreadCreate(&gpioScan, PollGpio, (void*)"QVTPolling 4", "QVTPolling 4");
    InitTermios(0);
    if (RTCInit() >= 0) SetSysClock(RTCGetClock());
    if (CamState == BOOT_WITH_FAT) checkFileUpdates();
    DebugMsg(3, "\rInit List\r\n");
    // Without the data disk its folder is the system card's: no picture folder is made there.
    if (CamState == BOOT_WITH_FAT)
        QVTListInit();
    else
        DebugMsg(0, "\rData disk %s is not mounted: pictures are refused until it is\n", FATDISK);
    // Work a crash or a power cut interrupted is finished or undone before anything else runs.
    if (CamState == BOOT_WITH_FAT) {
        RecoverInterruptedWork();
        AdoptInterruptedCapture();
    }
    // Without a settings file no reload ever estimates the room left, and every capture would
    // be refused on a fresh data disk.
    if (CamState == BOOT_WITH_FAT) calculatePicSpace();
    QVTImagerStillInit();
    InitLogFile();
    startLogging();
    IMUInit();
    startThreads();
    InstallSignalHandlers();
    CamState = CamState == BOOT_WITH_FAT ? IDLE_WITH_FAT : IDLE_NO_FAT;
    SetNewBgStatus(GetResource(RES_IDLE_STATUS));
}

// ---------------------------------------------------------------- command actions

namespace {

BOOL diskPresent() { return CamState > BOOT_WITH_FAT ? TRUE : FALSE; }

// The background thread runs only while processing is on and the data disk is there: without
// the disk it would take captures it cannot read for failed ones, and write into the system
// card's folder.
void superviseBackgroundThread() {
    S16 align = QVTCamGetSettings()->m_alignPlanes;
    if (align > 0 && iret3 != 0 && diskPresent()) {
        iret3 = ZelThreadCreate(&bgTasks, BackgroundProcs, (void*)"QVTAlign 3", "QVTAlign 3");
    } else if ((align == 0 || !diskPresent()) && iret3 == 0) {
        // A capture in progress finishes first; the wait is bounded all the same.
        if (ZelThreadStop(bgTasks, BG_STOP_WAIT_MS))
            iret3 = -1;
        else
            DebugMsg(1, "\rQVTAlign 3 did not stop within %d ms\n", BG_STOP_WAIT_MS);
    }
}

// The data disk gone or back, seen from the mount table (at most every 100 ms): without it the
// camera refuses pictures, lists none, and writes nothing into the folder, which is then the
// system card's own; when it is back, its pictures are listed again and the watcher goes on.
void followDataDisk() {
    static uint64_t lastLook = 0;
    const uint64_t now = ZelMonotonicMs();
    if (now - lastLook < 100) return;
    lastLook = now;
    const CameraState state = CamState;
    const BOOL mounted = DataDiskMounted();
    if (state > BOOT_WITH_FAT && !mounted) {
        DebugMsg(0, "\rData disk %s is gone: pictures are refused until it is back\n", FATDISK);
        CamState = state == LIVEVIEW_RUNNING ? LIVEVIEW_NO_FAT : IDLE_NO_FAT;
        superviseBackgroundThread();
        QVTListDelete(FALSE);
        QVTListSetRoomLeft(0);
    } else if (state > BOOT_NO_FAT && state <= LIVEVIEW_NO_FAT && mounted) {
        DebugMsg(0, "\rData disk %s is back\n", FATDISK);
        QVTListInit();
        calculatePicSpace();
        CamState = state == LIVEVIEW_NO_FAT ? LIVEVIEW_RUNNING : IDLE_WITH_FAT;
    }
}

// Said, so a press without the disk is never lost without a word.
BOOL refusedWithoutDisk(const char* what) {
    if (DataDiskMounted()) return FALSE;
    DebugMsg(0, "\r%s refused: the data disk is not mounted\n", what);
    return TRUE;
}

void takePicture() {
    if (refusedWithoutDisk("Capture") || QVTListRoomLeft() <= 0) return;
    if (CamState == LIVEVIEW_RUNNING) {
        QVTImagerStillInit();
        SetReady(FALSE);
        CamState = LIVEVIEW_PAUSED;
    }
    QVTImagerDoStillCapture();
    if (CamState == LIVEVIEW_PAUSED && NotInContinuousCapture()) {
        usleep(100000);
        QVTImagerLiveViewInit((ViewType)currentLiveBand);
        usleep(50000);
        CamState = LIVEVIEW_RUNNING;
    }
}

void preview(const char* args) {
    int index = 0, layer = 0;
    QVTImageInfo image;
    if (sscanf(args, "%d %d", &index, &layer) == 2 && QVTListGetImageInfo(index, &image)) {
        DebugMsg(2, "\rRequest Preview for %s layer %d\n", image.fileName, layer);
        MakeJpegPreview(image.fileName, layer, nullptr);
    }
    // A further preview asked for meanwhile is dropped (the page asks again); a capture, erase
    // or anything else posted meanwhile is kept, or it would be lost after its poster was told
    // it was taken.
    std::lock_guard<std::mutex> g(fifoSemaphore);
    U8 pending = sigInWritePtr.load() != sigInReadPtr.load() ? sigInFifo[0] : 0;
    if (pending == QVTKEY_PREVIEWQV || pending == QVTKEY_PREVIEWZOOM) {
        sigInReadPtr = sigInFifo;
        sigInWritePtr = sigInFifo;
    }
}

void erase() {
    ClearAll();
    calculatePicSpace();
    InitLogFile();
    startLogging();
}

void runFormatCommands() {
    std::string disk = ZelPath(QVTDISK);
    RunCommandLine("service smbd stop");
    RunCommandLine("yes | mkfs -t ext4 %s", {FATDISK});
    RunCommandLine("tune2fs -o journal_data_writeback  %s", {FATDISK});
    RunCommandLine("tune2fs -O ^has_journal %s", {FATDISK});
    RunCommandLine("e2fsck -f %s", {FATDISK});
    RunCommandLine("e2label %s %s", {FATDISK, FATLABEL});
    RunCommandLine("mount -t ext4 -o rw,auto,user,exec %s %s", {FATDISK, disk});
    RunCommandLine("chmod a=rwx %s", {disk});
}

void format() {
    QVTSettings* settings = QVTCamGetSettings();
    saveControlFiles();
    S32 fileIndex = settings->m_fileIndex;
    settings->m_fileIndex = 0;
    settings->PutSettings(settings);
    if (CamState != LIVEVIEW_RUNNING) StopCameraStreams();
    endDiskThreads(FALSE);
    usleep(10000);

    int rc = ZelUnmount(QVTDISK, MNT_FORCE);
    if (rc != 0) {
        int err = errno;
        if (CamState != LIVEVIEW_RUNNING) QVTImagerStillInit();
        startDiskThreads();
        DebugMsg(2, "\rFailed to unmount FAT Drive for formatting:%d %d\n", rc, err);
        settings->m_fileIndex = fileIndex;
        settings->PutSettings(settings);
        return;
    }
    CamState = CamState == LIVEVIEW_RUNNING ? LIVEVIEW_NO_FAT : IDLE_NO_FAT;
    QVTListDelete(FALSE);
    runFormatCommands();
    if (diskIsMounted(FATDISK)) {
        if (CamState == LIVEVIEW_NO_FAT) {
            CamState = LIVEVIEW_RUNNING;
        } else {
            QVTImagerStillInit();
            CamState = IDLE_WITH_FAT;
        }
    }
    restoreControlFiles();
    RunCommandLine("service smbd start");
    calculatePicSpace();
    QVTListInit();
    InitLogFile();
    RunCommandLine("chmod -R a+w %s", {ZelPath(QVTDISK)});
    startLogging();
    startDiskThreads();
}

} // namespace

// A program file received over the console; this version installs nothing.
void AppFirmwareUpgrade() {}

// Carries out one message; returns its letter when it ends the loop, else 0.
char ZelDoCommand(const char* msg) {
    switch (msg[0]) {
    case QVTKEY_TAKE: takePicture(); break;
    case QVTKEY_START_LIVEVIEW:
        CamState = diskPresent() ? LIVEVIEW_RUNNING : LIVEVIEW_NO_FAT;
        QVTImagerLiveViewInit((ViewType)currentLiveBand);
        break;
    case QVTKEY_STOP_LIVEVIEW:
        QVTImagerStillInit();
        CamState = diskPresent() ? IDLE_WITH_FAT : IDLE_NO_FAT;
        break;
    case QVTKEY_PREVIEWQV:
    case QVTKEY_PREVIEWZOOM: preview(msg + 1); break;
    case QVTKEY_ERASE:
        if (!refusedWithoutDisk("Erase")) erase();
        break;
    case QVTKEY_FORMAT_FAT:
        if (!refusedWithoutDisk("Format")) format();
        break;
    case QVTKEY_QUIT:
    case QVTKEY_SHUTDOWN: return msg[0];
    case QVTKEY_USB_CONNECT: break;
    case QVTKEY_NEW_METADATA: DebugMsg(3, "\rUpdating Metadata Display"); break;
    default:
        DebugMsg(1, "\rUnknown %x Fifo Message, %dR %dW %dS\r\n ", (unsigned char)msg[0],
                 (int)(intptr_t)sigInReadPtr.load(), (int)(intptr_t)sigInWritePtr.load(),
                 (int)(intptr_t)sigInFifo);
        break;
    }
    return 0;
}

char ZelCommandLoop() {
    for (;;) {
        followDataDisk();
        if (CamState > BOOT_WITH_FAT) checkFileUpdates();
        superviseBackgroundThread();
        PollI2c();
        usleep(8000);
        if (FifoInIsEmpty()) continue;
        char quit = ZelDoCommand(readFifoInKey());
        if (quit) return quit;
    }
}

[[noreturn]] void ZelQuit(char letter) {
    bool powerOff = letter == QVTKEY_SHUTDOWN;
    if (CamState > BOOT_WITH_FAT) {
        QVTSettings* settings = QVTCamGetSettings();
        // The number in force now is the one saved, not the one of the last list rebuild.
        settings->m_fileIndex = TheRoot.nextFileNameIndex;
        settings->PutSettings(settings);
        CamState = powerOff ? SYSTEM_SHUTDOWN_FAT : EXIT_APPLICATION_FAT;
    } else {
        CamState = powerOff ? SYSTEM_SHUTDOWN_NO_FAT : EXIT_APPLICATION_NO_FAT;
    }
    IMUState* imu = GetIMU();
    if (imu && imu->IMUHalt) imu->IMUHalt();
    StopCameraStreams();
    SetReady(FALSE);
    endDiskThreads(TRUE);
    ResetTermios();
    if (CamState > BOOT_WITH_FAT) saveControlFiles();
    sleep(2);
    if (CamState == SYSTEM_SHUTDOWN_FAT || CamState == SYSTEM_SHUTDOWN_NO_FAT) {
        if (RunCommandLine("shutdown now") < 0) DebugMsg(2, "\rShutdown Command Failed\n");
    }
    fflush(nullptr);
    // Threads that no stop reached (no data disk) end with the process, not in its destructors.
    _exit(0);
}
