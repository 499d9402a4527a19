// Test helper for unit tests: one sandbox root (ZEL_ROOT) per test program, set before first use.
#ifndef TESTROOT_H
#define TESTROOT_H

#include <string>

// Creates the folder and sets ZEL_ROOT on the first call; later calls return the same folder.
const std::string& TestRoot();
// Writes, reads and removes files below the root by camera path.
void TestWrite(const std::string& cameraPath, const std::string& text);
std::string TestRead(const std::string& cameraPath);
bool TestExists(const std::string& cameraPath);
void TestRemove(const std::string& cameraPath);

#endif
