// The console's command set, dispatched from one table of letters: the argument reader, the
// status blocks, settings, pictures in parity blocks or by XMODEM, and file download.
#include "qvtsignals.h"

#include "qvtdebug.h"
#include "qvtimagelist.h"
#include "zelfuncs.h"
#include "zelglobals.h"
#include "zelio.h"
#include "zelplatform.h"
#include "zelsettings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Holds 80 characters and the end mark. getFName fills it while the arguments of 'D' are read, and
// the command's action then hands it to downLoadFile; the next 'D' overwrites it.
char theName[81];

namespace {

enum SendMode { PARITY_BLOCKS = 0, XMODEM = 1 };

#define MICROSPEREXPCOUNT 40
#define PROGRAM_TYPE 567
#define NDOTS 2048
#define NLINES 1536
// One eighth of the full size each way: 2048 / 8 = 256 and 1536 / 8 = 192.
#define JPEGWIDTH (NDOTS / 8)
#define JPEGHEIGHTH (NLINES / 8)
#define BAUDRATE_TAB_LEN 16

// Indexed by the argument of 'B'. setBaud accepts only 6 to 15, so the first six entries cannot be
// chosen; 14 selects 115200.
const long baudTable[BAUDRATE_TAB_LEN] = {9600, 9600,  9600,  300,   1200,  2400,  4800,   7200,
                                          9600, 14400, 19200, 28800, 38400, 57600, 115200, 256000};

// How a command's arguments come: after the letter, after a file name, or after an ACK.
enum ArgForm { PLAIN, NAMED, ACK_FIRST };

struct ConsoleCommand {
    char letter;
    // At most 2, the size of the argument array in ConsoleRequest, which readArguments fills
    // without a check of its own.
    int args;
    BOOL strict; // a malformed argument (or FFFF, the same 16-bit value) cancels the command
    ArgForm form;
    void (*action)(const U16* arg);
};

int getPictCount() {
    return 20;
}

// Does not check for room: the caller sets count to 0 first and adds no more than the 20 items a
// StatusBlock holds.
void addField(StatusBlock* b, char letter, U32 value) {
    b->item[b->count++] = {letter, value, nullptr};
}

// Keeps the pointer and not a copy, so the text must live until the block is sent. Texts built on
// the spot go into the block's own literal buffer; a copied StatusBlock would still point into the
// first one.
void addText(StatusBlock* b, const char* text) {
    b->item[b->count++] = {0, 0, text};
}

// Must agree with what EmitString writes: letter, four hex digits and a blank make 6 characters,
// or 10 when the upper 16 bits are in use. 567 is sent as "S0237 ", while 0x12345 needs eight
// digits.
int itemLength(const StatusItem& item) {
    if (item.letter == 0) return (int)strlen(item.text);
    return (item.value >> 16) ? 10 : 6;
}

std::string imagePath(const char* name) {
    return ZelPath(std::string(TheRoot.imageFolder) + "/" + name);
}

// TRUE when the picture's file can be opened: only then are its size and time reported.
BOOL getImageStats(const QVTImageInfo& info) {
    FILE* f = fopen(imagePath(info.fileName).c_str(), "rb");
    if (!f) return FALSE;
    fclose(f);
    return TRUE;
}

// The settings block follows only when the host has acknowledged the camera block.
void Status() {
    StatusBlock b;
    GetCameraStatusString(&b);
    if (!EmitString(&b, STATUS_BLOCKSIZE, TRUE)) return;
    GetSettingsStatusString(&b);
    EmitString(&b, STATUS_BLOCKSIZE, TRUE);
}

// Zero describes the next picture to be taken; a positive number is the 1-based picture to start
// from, and negative ones are ignored. With 5, the loop asks for positions 4 to 23, pictures 5 to
// 24. Positions without a picture are sent too, with zeros and a bare N, until a block fails to be
// acknowledged.
void addInventory(int imageStartId) {
    StatusBlock b;
    if (imageStartId < 0) return;
    if (imageStartId == 0) {
        GetNextImageStatusString(&b);
        EmitString(&b, STATUS_BLOCKSIZE, TRUE);
        return;
    }
    for (int i = 0; i < getPictCount(); ++i) {
        GetImageStatusString(&b, imageStartId - 1 + i);
        if (!EmitString(&b, STATUS_BLOCKSIZE, TRUE)) return;
    }
}

// The value goes out as two 16-bit halves, upper half first, without a parity exchange.
void getSettingValue(U16 token) {
    U32 value = (U32)GetValueFromToken(token);
    outTrueHexDigits((U16)(value >> 16));
    outTrueHexDigits((U16)value);
}

// Applies one setting in memory by writing it as the text line UnpackSerialSettings reads: tag
// 0x0107 with value 5 becomes "263  5". Tags outside the list are ignored. TAG_SETTINGS_EOF
// changes nothing itself but stores what earlier calls have set, so the host sends it last.
void loadSettingsChange(U16 tag, U16 value) {
    static const U16 serialTags[] = {259, 263, 266, 269, 270, 271, 272,
                                     276, 281, 290, 291, 292, 293, 294};
    QVTSettings* s = QVTCamGetSettings();
    if (tag == TAG_SETTINGS_EOF) {
        s->PutSettings(s);
        return;
    }
    for (U16 t : serialTags) {
        if (t != tag) continue;
        char text[32];
        snprintf(text, sizeof(text), "%d  %d", (int)tag, (int)value);
        UnpackSerialSettings(s, text, (int)strlen(text));
        return;
    }
}

// The new speed is stored and saved; the port takes it at the next start.
void setBaud(S16 baudNum) {
    if (baudNum < 6 || baudNum >= BAUDRATE_TAB_LEN) return;
    QVTSettings* s = QVTCamGetSettings();
    s->m_consoleBaud = (S32)baudTable[baudNum];
    s->PutSettings(s);
}

void setFStop(S16 value) {
    if (value >= -6 && value <= 6) QVTCamGetSettings()->m_exposureAdjust = value;
}

// Widened before the multiplication, because the product soon exceeds 16 bits: 2000 * 40 = 80000.
// The setting changes in memory only; PutSettings is not called here.
void setFixedExp(U16 value) {
    QVTCamGetSettings()->m_fixedExposure = (S32)value * MICROSPEREXPCOUNT;
}

// One block with its parity, repeated on NAK; FALSE when the host abandoned the reply.
S16 sendBlock(const U8* block, S16 blockSize) {
    for (;;) {
        // Reset for every attempt, since putBytes adds to the running parity and a repeated block
        // must give the same value as the first one.
        Parity = 0;
        putBytes(block, blockSize);
        S16 answer = parityWait();
        if (answer != NAK_RECEIVED) return answer == ACK_RECEIVED ? TRUE : FALSE;
    }
}

void sendCompressed(S16 imageNumber, SendMode format) {
    QVTImageInfo info;
    if (imageNumber < 1 || imageNumber > TheRoot.FileTotalCount) return;
    // The size is later passed on as an int, so anything near INT_MAX is refused before memory is
    // requested.
    if (!QVTListGetImageInfo(imageNumber, &info) || info.fileSize > INT_MAX - 2048) return;
    FILE* f = fopen(imagePath(info.fileName).c_str(), "rb");
    if (!f) return;
    // The zeroed tail lets the last parity block be sent at full length. A file of 300 bytes goes
    // out at offsets 0, 128 and 256; the last block reads up to 384, within the 432 bytes
    // allocated.
    U8* data = (U8*)calloc((size_t)info.fileSize + 132, 1);
    if (!data) {
        fclose(f);
        return;
    }
    size_t got = fread(data, 1, info.fileSize, f);
    fclose(f);
    // A short read is only reported: the missing part stays zero and the transfer keeps the length
    // from the picture list.
    if (got < info.fileSize) DebugMsg(2, "\rsendCompressed: could not read all image data\n");
    if (format == PARITY_BLOCKS) {
        for (U32 at = 0; at < info.fileSize; at += CIMG_BLOCKSIZE)
            if (!sendBlock(data + at, CIMG_BLOCKSIZE)) break;
    } else {
        xmodemTransmit(data, (int)info.fileSize);
    }
    free(data);
}

void sendViewJPG() {
    FILE* f = fopen("VIEW.JPG", "rb");
    if (!f) return;
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    rewind(f);
    // The extra byte keeps the request above zero for an empty file, so that a null result means
    // either a size refused or no memory.
    U8* data = size >= 0 && size < INT_MAX - 2048 ? (U8*)calloc((size_t)size + 1, 1) : nullptr;
    if (data) {
        if (fread(data, 1, (size_t)size, f) < (size_t)size)
            DebugMsg(2, "\rsendViewJPG: error reading stamp\n");
        xmodemTransmit(data, (int)size);
        free(data);
    }
    fclose(f);
}

// Writes the whole buffer into a new file; a file that fails half-way is removed.
void writeDownload(const std::string& path, const U8* data, U32 length) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    BOOL ok = TRUE;
    for (U32 done = 0; ok && done < length;) {
        // write may take only part of the data, so the loop goes on from where it stopped. An
        // interrupted call is simply repeated; any other error, or no progress, ends it.
        ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = FALSE;
        else
            done += (U32)n;
    }
    // Some write errors show up only when the data reaches the disk or the file is closed, so both
    // results count towards success.
    if (fsync(fd) != 0) ok = FALSE;
    if (close(fd) != 0) ok = FALSE;
    if (!ok) {
        DebugMsg(2, "\rdownLoadFile: could not write %s\n", path.c_str());
        unlink(path.c_str());
    }
}

// Receives a file into the working directory, named by a backslash and the received name.
void downLoadFile(const char* name, U32 length) {
    // Keeps the length within an int, which XmodemReceive takes, with room for the 2048 extra
    // bytes of the buffer.
    if (length > (U32)(INT_MAX - 2048)) {
        DebugMsg(2, "\rdownLoadFile: length %u refused\n", (unsigned)length);
        return;
    }
    if (!PlainFileName(name)) {
        DebugMsg(2, "\rdownLoadFile: file name refused\n");
        U8 none[1];
        XmodemReceive(none, 0); // the sender's blocks are taken and dropped
        return;
    }
    U8* data = (U8*)malloc((size_t)length + 2048);
    if (!data) {
        DebugMsg(2, "\rdownLoadFile: length %u refused\n", (unsigned)length);
        return;
    }
    int got = XmodemReceive(data, (int)length);
    // A transfer that ends early leaves no file. Only `length` bytes are written, so padding that
    // fills up the last XMODEM block does not reach the file.
    if (got >= (int)length) {
        writeDownload(std::string("\\") + name, data, length);
        if (strcmp(name, FWName) == 0) AppFirmwareUpgrade();
    }
    free(data);
}

// The file name of 'D': bytes up to a blank, at most 80; NULL when they stop coming.
char* getFName() {
    int n = 0;
    // Stops at 80 characters, which leaves the last place of theName for the end mark. A negative
    // result from getChar covers both an exhausted time budget and a stop request.
    while (n < 80) {
        S16 c = getChar(TRUE);
        if (c < 0) return nullptr;
        if (c == ' ') break;
        theName[n++] = (char)c;
    }
    theName[n] = '\0';
    return theName;
}

void takeFast() {
    ConsolePost(QVTKEY_TAKE);
}

// Makes 'T' a switch: while a continuous capture runs it ends that and takes no picture; otherwise
// it takes one.
void takeOrStop() {
    if (!stopContinuousCapture()) TakePicture();
}

void quitProgram() {
    ConsolePost(QVTKEY_QUIT);
    SetReady(FALSE);
}

// Letters with this action stay in the table so that their arguments are still read; otherwise
// those characters would remain in the input after the letter.
void nothing(const U16*) {}

// Each row gives letter, number of arguments, strictness, argument form and action. Letters are
// case-sensitive ('C' sends a picture, 'c' sets the clock) and must be unique, because findCommand
// returns the first match. 32-bit values come as two arguments, upper half first: 0001 and 0000
// make 65536.
const ConsoleCommand commandTable[] = {
    {'A', 1, TRUE, PLAIN, [](const U16* a) { addInventory((S16)a[0]); }},
    {'B', 1, TRUE, PLAIN, [](const U16* a) { setBaud((S16)a[0]); }},
    {'C', 1, TRUE, PLAIN, [](const U16* a) { sendCompressed((S16)a[0], PARITY_BLOCKS); }},
    {'D', 2, FALSE, NAMED, [](const U16* a) { downLoadFile(theName, (U32)a[0] << 16 | a[1]); }},
    {'E', 0, FALSE, PLAIN, [](const U16*) { doClear(); }},
    {'G', 0, FALSE, PLAIN, [](const U16*) { sendInfoString(); }},
    {'H', 0, FALSE, PLAIN, [](const U16*) { takeFast(); }},
    {'I', 0, FALSE, PLAIN, [](const U16*) { addInventory(1); }},
    {'J', 0, FALSE, PLAIN, [](const U16*) { sendViewJPG(); }},
    {'L', 1, FALSE, PLAIN, [](const U16* a) { DebugLevel = a[0]; }},
    {'M', 2, FALSE, PLAIN, [](const U16* a) { loadSettingsChange(a[0], a[1]); }},
    {'N', 2, FALSE, PLAIN, nothing},
    {'R', 1, FALSE, PLAIN, [](const U16* a) { getSettingValue(a[0]); }},
    {'S', 0, FALSE, PLAIN, [](const U16*) { Status(); }},
    {'T', 0, FALSE, PLAIN, [](const U16*) { takeOrStop(); }},
    {'U', 0, FALSE, PLAIN, [](const U16*) { takeOnePic(); }},
    {'V', 1, FALSE, PLAIN, nothing},
    {'W', 1, FALSE, PLAIN, nothing},
    {'X', 1, TRUE, PLAIN, [](const U16* a) { setFixedExp(a[0]); }},
    {'c', 2, FALSE, PLAIN, [](const U16* a) { SetSysClock((U32)a[0] << 16 | a[1]); }},
    {'d', 1, TRUE, PLAIN,
     [](const U16* a) {
         // Computed as an int so that 0x7FFF becomes 32768 and is refused, instead of wrapping to
         // a negative picture number.
         int number = (S16)a[0] + 1; // a 0-based position
         if (number <= SHRT_MAX) clearImage((S16)number);
     }},
    {'f', 1, FALSE, PLAIN, [](const U16* a) { setFStop((S16)a[0]); }},
    {'g', 0, FALSE, PLAIN, nothing},
    {'i', 1, TRUE, PLAIN, nothing},
    {'j', 0, FALSE, PLAIN, nothing},
    {'p', 1, TRUE, PLAIN, [](const U16* a) { sendCompressed((S16)a[0], XMODEM); }},
    {'q', 0, FALSE, PLAIN, [](const U16*) { quitProgram(); }},
    {'s', 0, FALSE, PLAIN, nothing},
    {'t', 1, FALSE, ACK_FIRST,
     [](const U16* a) {
         // The block is received first, so that the picture taken next can carry the new metadata.
         SaveAutoPilotData(a[0], theData);
         TakePicture();
     }},
    {'u', 0, FALSE, PLAIN, nothing},
    {'x', 1, TRUE, PLAIN, nothing},
};

const ConsoleCommand* findCommand(S16 letter) {
    for (const ConsoleCommand& c : commandTable)
        if (c.letter == letter) return &c;
    return nullptr;
}

// The arguments of one command, all within one time budget.
BOOL readArguments(const ConsoleCommand& command, U16* arg) {
    if (command.form == ACK_FIRST) putChar(ACK);
    // One budget of 2000 ms covers the file name and all arguments together; it does not start
    // again for each character.
    SetWaitBudget(CONSOLE_ARG_MS);
    BOOL arrived = command.form != NAMED || getFName() != nullptr;
    BOOL ok = arrived;
    for (int i = 0; ok && i < command.args; ++i) {
        long value = getHexArg();
        if (value == ARG_TIMED_OUT) arrived = FALSE;
        // getHexArg gives -1 for a malformed argument, which becomes 0xFFFF in 16 bits. A strict
        // command therefore also refuses a genuine FFFF, while the others run with it.
        if (!arrived || (command.strict && (value == -1 || value == 0xFFFF))) ok = FALSE;
        arg[i] = (U16)value; // a malformed argument is 0xFFFF
    }
    // Removes the time limit again; left in place, it would make later waits in getChar fail once
    // it had passed.
    xmodemAbort = 0;
    if (!arrived)
        DebugMsg(2, "\rConsole command %c dropped: its arguments stopped coming\n", command.letter);
    return ok;
}

} // namespace

BOOL PlainFileName(const char* name) {
    if (!name || !*name || strstr(name, "..")) return FALSE;
    // The cast matters where char is signed: bytes from 0x80 up, as in accented UTF-8 names, would
    // otherwise be negative and count as control characters. The test above refuses ".." anywhere,
    // so "a..b" fails as well.
    for (const char* p = name; *p; ++p)
        if (*p == '/' || (U8)*p < 0x20 || (U8)*p == 0x7F) return FALSE;
    return TRUE;
}

// Sends the items as one block of exactly blockSize characters and repeats it for as long as the
// host answers NAK. Without sendParity it returns TRUE right after sending.
S16 EmitString(const StatusBlock* block, S16 blockSize, S16 sendParity) {
    int length = 0;
    for (int i = 0; i < block->count; ++i)
        length += itemLength(block->item[i]);
    if (length > blockSize) return FALSE; // not a whole block: nothing is sent
    for (;;) {
        Parity = 0;
        for (int i = 0; i < block->count; ++i) {
            const StatusItem& item = block->item[i];
            if (item.letter == 0) {
                putBytes((const U8*)item.text, (int)strlen(item.text));
                continue;
            }
            putChar(item.letter);
            if (item.value >> 16) OutHex4Digit((U16)(item.value >> 16));
            OutHex4Digit((U16)item.value);
            putChar(' ');
        }
        // Blanks fill the block, so the host can count on a fixed length: 108 characters of items
        // get 19 blanks to reach 127.
        for (int i = length; i < blockSize; ++i)
            putChar(' ');
        if (!sendParity) return TRUE;
        S16 answer = parityWait();
        if (answer != NAK_RECEIVED) return answer == ACK_RECEIVED ? TRUE : FALSE;
    }
}

void GetCameraStatusString(StatusBlock* b) {
    const QVTSettings* s = QVTCamGetSettings();
    b->count = 0;
    addField(b, 'S', PROGRAM_TYPE);
    addField(b, 'V', (U32)(SoftwareVersion * 100));
    addField(b, 'C', 0);
    addField(b, 'H', NLINES);
    addField(b, 'W', NDOTS);
    addField(b, 'A', 2048);
    addField(b, 'h', JPEGHEIGHTH);
    addField(b, 'w', JPEGWIDTH);
    // Masked to 16 bits to keep the field short; a count of 70000 would be shown as 4464.
    addField(b, 'N', (U32)TheRoot.FileTotalCount & 0xFFFF);
    addField(b, 'G', 256);
    addField(b, 'B', 5000);
    addField(b, 'L', SysGetFreeDiskSpace());
    addField(b, 'I', (U32)s->m_serialNumber);
    addField(b, 'T', (U32)ZelTime());
    addField(b, 'P', 1);
    addField(b, 'X', 1);
}

// With four- and eight-digit values as laid out, the text is 121 characters long. A negative
// 16-bit setting takes four more, 125, which still fits the 127 of a block; EmitString sends
// nothing at all for a longer text.
void GetSettingsStatusString(StatusBlock* b) {
    const QVTSettings* s = QVTCamGetSettings();
    // Signed 16-bit values keep their sign: -6 is printed as FFFFFFFA.
    snprintf(
        b->literal, sizeof(b->literal),
        "0100 %04X 0101 %08X 0103 %08X 0107 %04X 010D %04X 010E %04X 010F %04X 0119 %04X "
        "0122 %04X 0123 %08X 0126 %04X",
        (unsigned)(s->m_version & 0xFFFF), (unsigned)s->m_serialNumber, (unsigned)s->m_consoleBaud,
        (unsigned)(int)s->m_exposureAdjust, (unsigned)(int)s->m_captureDelay,
        (unsigned)(int)s->m_resFactor, (unsigned)(int)s->m_captureMode, (unsigned)s->m_logEvents,
        (unsigned)(int)s->m_lossLess, (unsigned)s->m_fixedExposure, (unsigned)(int)s->m_autoMethod);
    b->count = 0;
    addText(b, b->literal);
}

void GetImageStatusString(StatusBlock* b, int imgNum) {
    QVTImageInfo info;
    // imgNum counts from 0 and the picture list from 1. A listed picture whose file cannot be
    // opened keeps its name in the block, but its size and time are sent as 0.
    BOOL have = imgNum >= 0 && QVTListGetImageInfo(imgNum + 1, &info);
    BOOL stats = have && getImageStats(info);
    b->count = 0;
    addField(b, 'S', stats ? info.fileSize : 0);
    addField(b, 'E', 0);
    addField(b, 'T', stats ? (U32)info.imgTimeStamp : 0);
    for (char letter : {'C', 'F', 's', 'h', 'w'})
        addField(b, letter, 0);
    snprintf(b->literal, sizeof(b->literal), "N%s", have ? info.fileName : "");
    addText(b, b->literal);
}

void GetNextImageStatusString(StatusBlock* b) {
    BOOL half = QVTCamGetSettings()->m_resFactor == 1;
    b->count = 0;
    for (char letter : {'S', 'E', 'T', 'C', 'F', 's'})
        addField(b, letter, 0);
    addField(b, 'h', half ? 512 : 1024);
    addField(b, 'w', half ? 640 : 1280);
    // The number is padded to four digits: index 7 gives "NQVT0007".
    snprintf(b->literal, sizeof(b->literal), "N%s%04d", "QVT", TheRoot.nextFileNameIndex);
    addText(b, b->literal);
}

BOOL ReadConsoleCommand(ConsoleRequest* request) {
    S16 letter;
    do {
        // This wait goes on polling the triggers and the web link, as no argument is pending yet.
        // A negative result means no letter came, and the request is then left unfilled.
        letter = getChar(FALSE);
    } while (letter == ESC);
    const ConsoleCommand* command = letter < 0 ? nullptr : findCommand(letter);
    if (!command) return FALSE;
    request->letter = (char)letter;
    // Cleared because readArguments fills only as many arguments as the command has.
    request->arg[0] = request->arg[1] = 0;
    return readArguments(*command, request->arg);
}

void RunConsoleCommand(const ConsoleRequest* request) {
    const ConsoleCommand* command = findCommand((U8)request->letter);
    if (command) command->action(request->arg);
}

void DoConsoleCommand() {
    ConsoleRequest request;
    if (ReadConsoleCommand(&request)) RunConsoleCommand(&request);
}
