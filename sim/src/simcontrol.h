// The control files a new sandbox starts with.
#ifndef SIMCONTROL_H
#define SIMCONTROL_H

#include <string>

// Writes the home copies into sandbox `dir`, and the data-disk files when it has a data disk.
void SimWriteControlFiles(const std::string& dir, bool dataDisk);

#endif
