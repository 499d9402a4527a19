// Test helper: the simulated programs running in a sandbox, seen from outside.
#ifndef SIMPROCS_H
#define SIMPROCS_H

#include <string>
#include <vector>

// Pids of the sandbox's processes called `name`.
std::vector<int> SandboxProcesses(const std::string& sandboxDir, const std::string& name);
// True when a camera program `name` of the sandbox waits for its signals, so a signal sent now
// is taken and cannot end it by default.
bool SandboxProgramWaits(const std::string& sandboxDir, const std::string& name);
// Replaces or adds `key=value` in the sandbox's simulator configuration (DIR/sim/config).
void SetSimConfig(const std::string& sandboxDir, const std::string& key, const std::string& value);

#endif
