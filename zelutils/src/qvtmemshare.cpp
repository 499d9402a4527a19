// The web link's six System V shared-memory segments: created (or found) by key, locked into
// memory and attached; the request slots, the reply segments and the index message.
#include "qvtdebug.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelplatform.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/ipc.h>
#include <sys/shm.h>

static_assert(IMAGESIZE == 2544896, "image-out segment size");
static_assert(INDEXMSGSIZE == 2542896, "index-message segment size");

namespace {

const key_t httpIn_key = 0x5551;
const key_t httpOut_key = 0x5552;
const key_t imageOut_key = 0x5553;
const key_t cronIn_key = 0x5554;
const key_t cronOut_key = 0x5555;
const key_t indexMsg_key = 0x5556;

const int kShmFlags = 0x3B6; // IPC_CREAT, read and write for owner, group and others

// A failed set-up is tried again on a later use, but not more than once a second: a segment
// that can never be made would otherwise fill the error log at the console's poll rate.
const uint64_t kRetryMs = 1000;

struct Segment {
    key_t key;
    size_t size;
    const char* lockMessage;
    const char* attachMessage;
    int id = -1;
    struct shmid_ds ds = {};
    int flags = 0;
    U8* buf = nullptr;
    BOOL ready = FALSE;
};

enum { HTTP_IN, HTTP_OUT, CRON_IN, CRON_OUT, INDEX_MSG, IMAGE_OUT, SEGMENTS };

// In the order they are set up.
Segment segments[SEGMENTS] = {
    {httpIn_key, SHMDATASIZE, "\rshmctl: could not Lock Data In\n",
     "\rshmat returned bad pointer for Data In\n"},
    {httpOut_key, SHMDATASIZE, "\rshmctl: could not Lock Data Out\n",
     "\rshmat returned bad pointer for Data Out\n"},
    {cronIn_key, SHMDATASIZE, "\rshmctl: could not Lock Data In\n",
     "\rshmat returned bad pointer for Cron In\n"},
    {cronOut_key, SHMDATASIZE, "\rshmctl: could not Lock Data Out\n",
     "\rshmat returned bad pointer for Cron Out\n"},
    {indexMsg_key, INDEXMSGSIZE, "\rshmctl: could not set permissions for Index Message",
     "\rshmat returned bad pointer for Index Message"},
    {imageOut_key, IMAGESIZE, "\rshmctl: could not set permissions for Image Out",
     "\rshmat returned bad pointer for Image Out"},
};

// Set-up runs on the main thread at start and lazily on the console and background threads.
std::mutex setupLock;
std::atomic<BOOL> shareReady{FALSE};
// A program without the web link (the workstation tool) never makes or attaches a segment.
std::atomic<BOOL> shareOff{FALSE};
uint64_t lastAttempt = 0;
bool attempted = false;
// Requests found waiting when the link was set up: written before this run of the camera.
std::atomic<bool> webLeftOver{false};
std::atomic<bool> cronLeftOver{false};

BOOL setUp(Segment& s) {
    s.flags = kShmFlags;
    key_t key = ZelShmKey(s.key);
    s.id = shmget(key, s.size, s.flags);
    if (s.id < 0) {
        DebugMsg(2, "\rshmget: shmget failed to get %0x\n", (unsigned)key);
        return FALSE;
    }
    DebugMsg(3, "\rshmget: shmget returned %d\n", s.id);
    if (shmctl(s.id, SHM_LOCK, &s.ds) != 0) DebugMsg(3, "%s", s.lockMessage);
    void* at = shmat(s.id, nullptr, 0);
    if (at == (void*)-1) {
        DebugMsg(3, "%s", s.attachMessage);
        return FALSE;
    }
    s.buf = static_cast<U8*>(at);
    s.ready = TRUE;
    return TRUE;
}

// The state byte of a request slot, shared with other processes without a lock.
U8 stateByte(const Segment& s) {
    return __atomic_load_n(s.buf, __ATOMIC_ACQUIRE);
}
void setStateByte(Segment& s, U8 value) {
    __atomic_store_n(s.buf, value, __ATOMIC_RELEASE);
}
// Changes the state byte only when it still holds `from`: a page may withdraw its request, or
// post the next one, at any moment.
bool swapStateByte(Segment& s, U8 from, U8 to) {
    return __atomic_compare_exchange_n(s.buf, &from, to, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}

// What the slots hold when this run first reaches them: a request taken by an earlier run
// and never finished is refused; one still waiting is judged when it is taken.
void noteLeftOvers() {
    Segment& web = segments[HTTP_IN];
    if (swapStateByte(web, SHM_TAKEN, SHM_REFUSED))
        DebugMsg(1, "\rRefused web request '%c' left unfinished by the last run\n", web.buf[1]);
    webLeftOver = stateByte(web) == SHM_WAITING;
    cronLeftOver = stateByte(segments[CRON_IN]) == SHM_WAITING;
}

// The caller holds setupLock.
BOOL initLocked() {
    attempted = true;
    lastAttempt = ZelMonotonicMs();
    for (Segment& s : segments)
        if (!s.ready && !setUp(s)) return FALSE;
    if (!shareReady.load()) noteLeftOvers();
    shareReady = TRUE;
    return TRUE;
}

// TRUE when all six segments are attached; a failed set-up is retried here.
BOOL linkReady() {
    if (shareReady.load()) return TRUE;
    if (shareOff.load()) return FALSE;
    std::lock_guard<std::mutex> g(setupLock);
    if (shareReady.load()) return TRUE;
    if (attempted && ZelMonotonicMs() - lastAttempt < kRetryMs) return FALSE;
    return initLocked();
}

void putText(Segment& s, const char* text) {
    strncpy(reinterpret_cast<char*>(s.buf), text ? text : "", SHMDATASIZE);
}

} // namespace

key_t WebLinkKey() {
    return ZelShmKey(httpIn_key);
}

BOOL InitSharedMemory() {
    std::lock_guard<std::mutex> g(setupLock);
    return shareOff.load() ? FALSE : initLocked();
}

void SharedMemoryOff() {
    shareOff = TRUE;
}

BOOL CheckForShmIn(char* rcvBuf, BOOL* fromWeb, BOOL* leftOver) {
    if (!linkReady()) return FALSE;
    Segment& web = segments[HTTP_IN];
    Segment& cron = segments[CRON_IN];
    if (stateByte(web) == SHM_WAITING) {
        memcpy(rcvBuf, web.buf, SHMDATASIZE);
        // Taken only if the page has not withdrawn it meanwhile.
        if (!swapStateByte(web, SHM_WAITING, SHM_TAKEN)) return FALSE;
        memset(web.buf + SHM_DEADLINE_AT, 0, SHMDATASIZE - SHM_DEADLINE_AT);
        DebugMsg(3, "\rShared Mem Http Msg %.*s\n", SHM_DEADLINE_AT, rcvBuf);
        if (fromWeb) *fromWeb = TRUE;
        if (leftOver) *leftOver = webLeftOver.exchange(false) ? TRUE : FALSE;
        return TRUE;
    }
    if (stateByte(cron) == SHM_WAITING) {
        memcpy(rcvBuf, cron.buf, SHMDATASIZE);
        DebugMsg(2, "\rShared Mem Cron Msg %.*s\n", SHMDATASIZE, rcvBuf);
        setStateByte(cron, SHM_HANDLED);
        if (fromWeb) *fromWeb = FALSE;
        if (leftOver) *leftOver = cronLeftOver.exchange(false) ? TRUE : FALSE;
        return TRUE;
    }
    return FALSE;
}

BOOL ShmRequestExpired(const char* request) {
    if (strncmp(request + SHM_DEADLINE_AT, SHM_DEADLINE_TAG, strlen(SHM_DEADLINE_TAG)) != 0)
        return FALSE;
    const char* digits = request + SHM_DEADLINE_AT + strlen(SHM_DEADLINE_TAG);
    char* end = nullptr;
    unsigned long long deadline = strtoull(digits, &end, 10);
    if (end == digits) return FALSE;
    // Read after the request was taken: a page that found it untaken after its deadline
    // knows that it is never carried out.
    return ZelMonotonicMs() > deadline ? TRUE : FALSE;
}

void AckShmIn() {
    if (!linkReady()) return;
    // Only the request taken: a page may have posted the next one meanwhile.
    swapStateByte(segments[HTTP_IN], SHM_TAKEN, SHM_HANDLED);
}

void RefuseShmIn() {
    if (linkReady()) swapStateByte(segments[HTTP_IN], SHM_TAKEN, SHM_REFUSED);
}

void PutShmOut(const char* infoString) {
    if (!linkReady()) return;
    DebugMsg(3, "\rSending command response\n");
    putText(segments[HTTP_OUT], infoString);
}

void PutCronOut(const char* infoString) {
    if (!linkReady()) return;
    DebugMsg(3, "\rSending Cron command response\n");
    putText(segments[CRON_OUT], infoString);
}

void PutSharedImage(const char* buffer, int len) {
    if (!linkReady() || !buffer || len <= 0) return;
    DebugMsg(3, "\rSending image buffer\n");
    memcpy(segments[IMAGE_OUT].buf, buffer, len > IMAGESIZE ? (size_t)IMAGESIZE : (size_t)len);
}

IndexMessage* GetIndexMsgBuff() {
    linkReady();
    std::lock_guard<std::mutex> g(setupLock);
    const Segment& s = segments[INDEX_MSG];
    return s.ready ? reinterpret_cast<IndexMessage*>(s.buf) : nullptr;
}

void ResetSharedMemoryForTest() {
    std::lock_guard<std::mutex> g(setupLock);
    for (Segment& s : segments) {
        if (s.ready) shmdt(s.buf);
        s.buf = nullptr;
        s.ready = FALSE;
        s.id = -1;
    }
    shareReady = FALSE;
    attempted = false;
    webLeftOver = cronLeftOver = false;
}
