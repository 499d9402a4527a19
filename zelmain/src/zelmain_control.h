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
BOOL initAlignmentTable(struct stat* theStat);
void loadCPFValues();
// The same loads from files named by the caller (a copy of a data disk, files given on a command
// line). indices.txt takes its palette files from `paletteFolder`; bandinfo.txt fills the first
// `bands` band records and leaves the flattening table alone (`shownAs` names the file in
// messages); bayer.cpf returns TRUE when it cannot be opened. `size` is the file's size.
BOOL LoadIndexFormFrom(const std::string& file, const std::string& paletteFolder, off_t size);
BOOL LoadBandTableFrom(const std::string& file, const char* shownAs, off_t size, int bands);
BOOL LoadCPFValuesFrom(const std::string& file);
void copyCronTab();
void updateHardwareChanges(QVTSettings* oldValues, QVTSettings* newValues);
// Ends `s` at its first control character (code 31 or less).
void noLineFeeds(char* s);

// Back to the start of the program's life: watcher times 0, tables with their initial content.
void ResetControlFilesForTest();

#endif
