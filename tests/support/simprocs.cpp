// Test helper: finds the sandbox's simulated programs and changes the simulator's configuration.
#include "simprocs.h"

#include "simcamera.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

std::vector<int> SandboxProcesses(const std::string& sandboxDir, const std::string& name) {
    return SimSandboxProcesses(sandboxDir, name);
}

bool SandboxProgramWaits(const std::string& sandboxDir, const std::string& name) {
    for (int pid : SandboxProcesses(sandboxDir, name))
        if (access((sandboxDir + "/sim/ready/" + name + "." + std::to_string(pid)).c_str(), F_OK) == 0)
            return true;
    return false;
}

void SetSimConfig(const std::string& sandboxDir, const std::string& key, const std::string& value) {
    std::string path = sandboxDir + "/sim/config";
    std::ifstream in(path);
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) != 0) out << line << "\n";
    out << key << "=" << value << "\n";
    in.close();
    // Replaced in one step: the simulated programs read it at any moment.
    std::string part = path + ".part";
    std::ofstream(part, std::ios::trunc) << out.str();
    std::rename(part.c_str(), path.c_str());
}
