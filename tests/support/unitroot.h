// Unit-test helper: one private camera root per test process, so units never touch the machine.
#ifndef UNITROOT_H
#define UNITROOT_H

#include <string>

// Points ZEL_ROOT at a fresh temporary folder (removed when the process ends) holding the home
// folder, the data disk with its image and extraction folders, and a mount table naming
// /dev/mmcblk0p3. Call before anything asks for a path; later calls return the same root.
const std::string& UseUnitRoot();

// Writes a file below the root (camera path), creating its folders.
void WriteRootFile(const std::string& cameraPath, const std::string& text);
std::string ReadRootFile(const std::string& cameraPath);
// Empties a folder below the root (camera path) and creates it again.
void ResetRootFolder(const std::string& cameraPath);

#endif
