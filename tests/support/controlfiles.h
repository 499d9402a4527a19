// Test helper: the control files' camera paths and the calls that install the crontab.
#ifndef CONTROLFILES_H
#define CONTROLFILES_H

#include "zelglobals.h"

#include <string>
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

} // namespace controlfiles

#endif
