// Test helper: the control files' camera paths, the calls that install the crontab, and writing
// a control file so that the camera's watcher sees a change.
#ifndef CONTROLFILES_H
#define CONTROLFILES_H

#include "sandbox.h"
#include "zelglobals.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace controlfiles {

const char* const kSettings = SETTINGS_FILE;
const char* const kIndex = INDEX_FILE;
const char* const kBand = BANDALIGN_FILE;
const char* const kCpf = CPF_FILE;
const char* const kCron = CRON_FILE;
const char* const kCrontab = CRONDIR_FILE;

inline const std::vector<std::string> kCrontabInstall = {
    "cp /home/mirovane/qvtron /var/spool/cron/crontabs/mirovane",
    "chown mirovane /var/spool/cron/crontabs/mirovane",
    "chgrp crontab /var/spool/cron/crontabs/mirovane",
};

// Writes a file with a modification time of its own, so the watcher always sees a change. The
// file appears at once, already dated, so the watcher never sees it half made.
inline void writeNew(const Sandbox& box, const std::string& cameraPath, const std::string& text) {
    static long n = 0;
    const std::string staging = cameraPath + ".new";
    box.writeFile(staging, text);
    struct timespec t[2] = {{1500000000 + ++n, 0}, {1500000000 + n, 0}};
    utimensat(AT_FDCWD, box.path(staging).c_str(), t, 0);
    rename(box.path(staging).c_str(), box.path(cameraPath).c_str());
}

} // namespace controlfiles

#endif
