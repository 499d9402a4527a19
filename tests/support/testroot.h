// Test helper for unit tests: one sandbox root (ZEL_ROOT) per test program, set before first use.
#ifndef TESTROOT_H
#define TESTROOT_H

#include <string>

// Creates the folder and sets ZEL_ROOT on the first call; later calls return the same folder.
// It holds the home folder, the data disk with its image and extraction folders, the RAM disk and
// a mount table naming /dev/mmcblk0p3. Call before anything asks for a path. ZEL_SHM_KEY is set
// to keys of this process, whose segments are removed when the program ends.
const std::string& TestRoot();
// Writes, reads and removes files below the root by camera path.
void TestWrite(const std::string& cameraPath, const std::string& text);
std::string TestRead(const std::string& cameraPath);
bool TestExists(const std::string& cameraPath);
void TestRemove(const std::string& cameraPath);
// Empties a folder (camera path) and creates it again.
void TestResetFolder(const std::string& cameraPath);

#endif
