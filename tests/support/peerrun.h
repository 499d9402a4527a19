// Test helper: finds and runs independent programs (argument vectors, no shell) that judge our files.
#ifndef PEERRUN_H
#define PEERRUN_H

#include <string>
#include <vector>

// The full path of a program found in PATH, or "" when there is none.
std::string FindProgram(const std::string& name);

// What one run of a program left behind.
struct PeerResult {
    int exitCode = -1; // -1 when it could not be started or was killed
    std::string out;
    std::string err;
};

// Runs args[0] (a full path) with the arguments and collects its standard output and error.
PeerResult RunPeer(const std::vector<std::string>& args);

// The lines of a program's output that are not empty.
std::vector<std::string> OutputLines(const std::string& text);

#endif
