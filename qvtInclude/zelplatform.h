// The host layer: the one place that touches the machine (paths, commands, clock, unmount,
// shared-memory keys, threads), so the same program runs on the camera and in a sandbox.
#ifndef ZELPLATFORM_H
#define ZELPLATFORM_H

#include "qvttypes.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <linux/i2c.h>
#include <pthread.h>
#include <string>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <vector>

// ---- paths ----
// The sandbox root from ZEL_ROOT, or "" on the camera.
const std::string& ZelRoot();
BOOL ZelInSandbox();
// A camera path such as "/home/mirovane/RORERE" as the program must open it.
std::string ZelPath(const std::string& cameraPath);

// ---- commands ----
// One program start: the argument vector plus what the shell would have wired up.
struct ZelCommand {
    std::vector<std::string> argv;
    std::vector<std::string> pipeFrom; // a first program whose output feeds argv's input
    std::string stdinPath;
    std::string stdoutPath;
    bool stdoutAppend = false;
    std::string stderrPath;
    bool stderrAppend = false;
};

// Starts the command, waits for it and returns its exit status (128 + signal when it was
// killed), or -1 when it cannot be started.
int RunCommand(const ZelCommand& cmd);
// Splits a command text into words (quotes group, operators | > >> 1> 1>> < 2> 2>> understood
// where the text itself writes them), then puts each value in, in order, as one whole word: a
// value never becomes more than one word, nor an operator.
ZelCommand ParseCommandLine(const char* format, const std::vector<std::string>& values = {});
int RunCommandLine(const char* format, const std::vector<std::string>& values = {});
// Where the program of argv[0] is taken from ("" when it cannot be found).
std::string ZelProgramPath(const std::string& name);
// TRUE when a program of that bare name is installed: in the sandbox's bin, or on the camera in
// a folder of PATH.
BOOL ZelHaveProgram(const std::string& name);
// Runs a long-lived program (no pipe) and waits for it in steps that a stop request of the
// calling thread ends. When the thread is asked to stop, or `wanted` turns FALSE, the program
// gets SIGTERM, and SIGKILL if it has not ended `graceMs` later. Its exit status, or -1.
int RunCommandWhile(const ZelCommand& cmd, const std::function<BOOL()>& wanted, U32 graceMs);

// ---- files ----
// fopen, except that in a sandbox DIR/sim/config may name the file in a fault (lines of
// `key=value`, PATTERN a shell pattern of the camera path, PROGRAM of a program's name):
//   fail_write=PATTERN ENOSPC|EIO BYTES  writes fail with that error once BYTES were written
//   fail_fsync=PATTERN                   flushing the file (or folder) to the card fails (EIO)
//   fail_rename=PATTERN ENOSPC|EIO       moving a file to that name without replacing fails
//   slow_write=PATTERN MICROSECONDS      each write takes that long (a slow card)
//   fail_start=PROGRAM                   the program cannot be started
// The file is read again whenever it changes, so a test can lift a fault while the camera runs.
FILE* ZelOpenFile(const std::string& path, const char* mode);
// Flushes the stream and then the file's data to the card (fsync); FALSE when either fails.
BOOL ZelSyncFile(FILE* f, const std::string& path);
// ZelSyncFile and fclose; FALSE when any step failed.
BOOL ZelCloseDurably(FILE* f, const std::string& path);
// Starts writing what the stream holds so far to the card, without waiting: a long file then
// reaches the card while the rest is computed, and its final flush has less left to wait for.
// Durability still comes from ZelSyncFile.
void ZelStartWriteback(FILE* f);
// Flushes a file or a folder (after a rename: its entries) to the card.
BOOL ZelSyncPath(const std::string& path);
// A copy made by another program (cp) to the card: the file, or a folder and the files in it,
// and the folder that holds it.
BOOL ZelSyncCopy(const std::string& path);
std::string ZelFolderOf(const std::string& path);
// Where a file is written before it counts as done: ".NAME.part" beside it. No list, reader
// or peer takes such a name for a capture or an extraction file.
std::string ZelPartPath(const std::string& path);
BOOL ZelIsPartName(const char* name);
// Renames unless `to` exists (then -1 with EEXIST): a camera write never replaces a file.
int ZelRenameNoReplace(const std::string& from, const std::string& to);
// "NAME_n.EXT" beside "NAME.EXT" (the path itself for 0).
std::string ZelNameBeside(const std::string& path, int n);
// Gives a file (a finished part file, or a capture taking its processed name) the name `path`
// and flushes the folder. An existing file is never replaced: on a clash the file keeps both by
// taking the first free "NAME_n.EXT" (n up to 99). `named` gets the name taken. 0 done, -1 not
// moved (errno), -2 moved but the folder could not be flushed.
int ZelPublishFile(const std::string& from, const std::string& path, std::string* named);
// TRUE when the sandbox's fault seam says `program` cannot be started.
BOOL ZelStartFails(const std::string& program);

// ---- clock ----
// The wall clock, including the sandbox's clock offset.
void ZelGetTimeOfDay(struct timeval* tv);
time_t ZelTime();
// Milliseconds on a clock that setting the wall clock does not move: for time-outs.
uint64_t ZelMonotonicMs();
// Sets the system clock (in the sandbox: the offset). 0 on success.
int ZelSetSystemClock(time_t seconds);

// ---- data disk ----
// Forced unmount of a camera path; 0 on success, -1 with errno set otherwise.
int ZelUnmount(const std::string& cameraPath, int flags);

// ---- shared memory ----
// The key that stands for one of the fixed keys 0x5551 to 0x5556 (ZEL_SHM_KEY moves them).
key_t ZelShmKey(key_t fixedKey);

// ---- GPIO lines (sysfs) ----
// One write to a file under "/sys/class/gpio": open write-only, one write, close. Returns the
// open result (negative when the file cannot be opened, else 0); *written gets the write's
// result (-1 with errno set when it fails). In a sandbox the kernel's behaviour is played:
// writing N to "export" creates gpioN/direction and gpioN/value (EBUSY when N is exported
// already), "unexport" removes them (EINVAL when N is not exported), and the direction and value
// files keep what the kernel would show ("in\n"/"out\n", "0\n"/"1\n").
int ZelGpioWrite(const char* cameraPath, const void* data, size_t length, ssize_t* written);
// One read from such a file: open read-only, one read, close; the same results.
int ZelGpioRead(const char* cameraPath, void* buffer, size_t length, ssize_t* got);
// The header's lines keep their wiring (Broadcom) numbers; sysfs numbers them from the base of
// the chip they sit on: 0 on older kernels, from 6.6 on a base of its own (gpiochip512 on a Pi 4,
// the RP1's chip on a Pi 5, e.g. 571).
struct ZelGpioChip {
    BOOL found = FALSE;
    int base = 0;      // 0 when no header chip was found: the numbers as wired
    std::string name;  // "gpiochip512"
    std::string label; // "pinctrl-bcm2711"
};
// The header chip among the gpiochipN folders of `folder` (a path as opened): the one labelled
// pinctrl-bcm2835, pinctrl-bcm2711 or pinctrl-rp1 (the lowest N when there are several). A chip
// with another label, or whose label or base cannot be read, is passed over.
ZelGpioChip ZelFindGpioChip(const std::string& folder);
// This machine's (or sandbox's) header chip under "/sys/class/gpio", looked up once.
const ZelGpioChip& ZelHeaderGpioChip();
// The sysfs number of header line `line`: the header chip's base added. Every line number
// written to export or unexport, and every line path, comes from here.
unsigned ZelGpioNumber(unsigned line);
// The camera path "/sys/class/gpio/gpioN/FILE" of header line `line` (N its sysfs number).
std::string ZelGpioLinePath(unsigned line, const char* file);

// ---- I2C bus (i2c-dev) ----
// On the camera: the device file and its I2C_SLAVE / I2C_SMBUS requests. In a sandbox the bus
// is a folder of 256-byte register files, one per device, named by the 7-bit address in
// lower-case hexadecimal ("68"); the two light sensors at 0x10 are "10-0" and "10-1", chosen
// by the value of GPIO 22; their registers are 16-bit words, register N at bytes 2N and 2N+1
// (low byte first). A block read from the ST inertial parts (0x1c-0x1e, 0x6a, 0x6b) starts at
// the register in the low seven bits of the number (bit 7 asks them to read on). A missing file
// is a device that does not answer; a register beyond the end of a shorter file does not
// answer either.
// The descriptor, or negative when the bus cannot be opened.
int ZelI2cOpen(const char* cameraPath);
// The I2C_SLAVE request's result.
int ZelI2cSelect(int fd, U8 address);
// One I2C_SMBUS request (standard layout); its result: 0, or -1 with errno set.
int ZelI2cSmbus(int fd, U8 readWrite, U8 command, U32 size, union i2c_smbus_data* data);
void ZelI2cClose(int fd);

// ---- threads ----
// Threads are stopped only inside their sleeps: ZelSleepUs returns TRUE when the calling
// thread has been asked to stop, and the thread's loop then ends.
// `name` (at most 15 characters shown) labels the thread for tools and tests.
int ZelThreadCreate(pthread_t* thread, void* (*body)(void*), void* arg, const char* name = nullptr);
// Asks the thread to stop and waits at most `timeoutMs` for it to end; FALSE when it did not
// end in time (it keeps its stop request, and a later call waits for it again).
#define ZEL_STOP_WAIT_MS 10000
BOOL ZelThreadStop(pthread_t thread, U32 timeoutMs = ZEL_STOP_WAIT_MS);
BOOL ZelSleepUs(U32 microseconds);
// Makes the calling thread's short sleeps last what they ask for: the kernel's default timer
// slack (50 us) would add itself to every sleep, more than a 10 or 50 us yield asks for.
void ZelPreciseSleeps();
// A short pause that evens out over the calling thread's pauses: what a sleep lasts beyond what
// it asked for (the machine's wake-up delay) is taken off the next pauses (at most 5 ms owed), so
// that a run of them costs in all what they ask for. TRUE when the thread was asked to stop.
BOOL ZelPauseUs(U32 microseconds);
// Makes every page of a buffer the process's own now (one write per page), so that a later step
// does not pay for mapping fresh memory on the way.
void ZelMapPages(void* buffer, size_t bytes);
BOOL ZelStopRequested();

#endif
