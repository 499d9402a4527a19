// Control files on the data disk: their loaders, the crontab install and the hardware refresh.
#ifndef ZELMAIN_CONTROL_H
#define ZELMAIN_CONTROL_H

#include "qvttypes.h"

#include <string>
#include <sys/stat.h>

struct QVTSettings;

#define NUMCONTROLFILES 12
#define APACHE_SIZE 300
#define CONTROL_FILE_MAX 2048

// Six pairs: data-disk file, then its home copy.
extern const char* const filesToSave[NUMCONTROLFILES];

// FALSE when all 8 lines were read; TRUE when the file is missing, empty, too long or ends
// before its eighth line feed (the slots read so far keep their new content).
BOOL initIndexForm(struct stat theStat);
// FALSE on success; TRUE when the file is missing, empty or too long (the table is unchanged).
BOOL initAlignmentTable(struct stat* theStat, std::string* why = nullptr);
// The lens flattening made again for the band table in force.
void RebuildFlattening();
void loadCPFValues();
// The same loads from files named by the caller (a copy of a data disk, files given on a command
// line). indices.txt takes its palette files from `paletteFolder`; bandinfo.txt fills the first
// `bands` band records and leaves the flattening table alone (`shownAs` names the file in
// messages); bayer.cpf returns TRUE when it cannot be opened. `size` is the file's size.
// A file that does not read as its kind is not taken (`why` says why): bandinfo.txt and bayer.cpf
// leave their tables as they were; the recipes before a broken line of indices.txt keep their new
// content, as those of a short file do. A broken palette file is named through ControlFileBroken
// and its copy in `lastGoodPalettes` (a folder; "" for none) is read instead when that one reads.
BOOL LoadIndexFormFrom(const std::string& file, const std::string& paletteFolder, off_t size,
                       std::string* why = nullptr, const std::string& lastGoodPalettes = "");
BOOL LoadBandTableFrom(const std::string& file, const char* shownAs, off_t size, int bands,
                       std::string* why = nullptr);
BOOL LoadCPFValuesFrom(const std::string& file, std::string* why = nullptr);
// Why the file `file`, read as the control file `cameraPath` (settings.txt, bandinfo.txt,
// indices.txt, bayer.cpf or a palette in PALETTES), does not read as one; "" when it does.
// Nothing is loaded.
std::string ControlFileReason(const std::string& file, const char* cameraPath);
// Reads a palette file over `out`; "" when it reads as one, else why not (`out` unchanged).
std::string ReadPaletteFile(const std::string& file, ChrPal* out);
void copyCronTab();
void updateHardwareChanges(QVTSettings* oldValues, QVTSettings* newValues);
// Ends `s` at its first control character (code 31 or less).
void noLineFeeds(char* s);

// Back to the start of the program's life: watcher times 0, tables with their initial content.
void ResetControlFilesForTest();

#endif
