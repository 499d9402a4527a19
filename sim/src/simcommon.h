// What every part of the simulator shares: the sandbox root, its configuration and the calls log.
#ifndef SIMCOMMON_H
#define SIMCOMMON_H

#include <string>
#include <vector>

// The sandbox root (ZEL_ROOT); empty when the tool runs outside a sandbox.
const std::string& SimRoot();
// A path below the sandbox root.
std::string SimPath(const std::string& cameraPath);
// The camera's view of a sandbox path: the root prefix removed wherever it appears.
std::string SimStripRoot(const std::string& text);

// Key=value settings that `zelsim setup` wrote into DIR/sim/config.
std::string SimConfig(const std::string& key, const std::string& fallback = "");
void SimWriteConfig(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& kv);

// Appends one line for this call to DIR/sim/calls.log.
void SimLogCall(const std::vector<std::string>& argv);

bool SimReadFile(const std::string& path, std::string& out);
bool SimWriteFile(const std::string& path, const std::string& text, bool append = false);
bool SimMakeDirs(const std::string& path);

// The data disk's device as the board's processor count makes it.
std::string SimDiskDevice();

#endif
