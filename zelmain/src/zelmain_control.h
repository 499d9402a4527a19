// Control files on the data disk: their loaders, the crontab install and the hardware refresh.
#ifndef ZELMAIN_CONTROL_H
#define ZELMAIN_CONTROL_H

#include "qvttypes.h"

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
void copyCronTab();
void updateHardwareChanges(QVTSettings* oldValues, QVTSettings* newValues);
// Ends `s` at its first control character (code 31 or less).
void noLineFeeds(char* s);

// Back to the start of the program's life: watcher times 0, tables with their initial content.
void ResetControlFilesForTest();

#endif
