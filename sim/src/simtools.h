// The system programs that the simulator plays, by name.
#ifndef SIMTOOLS_H
#define SIMTOOLS_H

#include <string>
#include <vector>

// Harmless tools, run for real after being logged.
extern const std::vector<std::string> SimRealTools;
// Programs in the sandbox's bin that the simulator plays.
extern const std::vector<std::string> SimPlayedTools;
// Programs in the home folder that the simulator plays.
extern const std::vector<std::string> SimHomeTools;
bool SimIsRealTool(const std::string& name);

typedef int (*SimTool)(const std::vector<std::string>& argv);

// The simulated program called `name`, or null when the call is only recorded.
SimTool SimFindTool(const std::string& name);
// Runs the machine's own program of that name (for the harmless tools); returns only on failure.
int SimRunReal(const std::vector<std::string>& argv);

#endif
