// Test helper: a copy of a data disk as users bring it to a workstation (the sandbox's control
// files and captures of the simulated camera, each with the metadata block the camera appends),
// and zelproc run on it.
#ifndef DISKCOPY_H
#define DISKCOPY_H

#include "peerrun.h"

#include <string>
#include <vector>

// The camera's 1024-byte metadata block: `text` (GPS sentences or an autopilot line, "" for
// none), then its fixed part. Light readings in the order near-infrared, red, green, blue.
std::string MetaBlock(const std::string& text, long long unixTime, const int light[4],
                      unsigned exposureUs, int serial = 260001);
// A capture file: the simulated camera's JPEG and raw block (half size unless `full`) and the
// block. FALSE when it cannot be written.
bool WriteCapture(const std::string& path, const std::string& block, unsigned seed,
                  bool full = false);
// zelproc with these arguments: exit status, standard output and standard error apart.
PeerResult RunZelproc(const std::vector<std::string>& args);
// zelproc with all three standard streams on a pseudo-terminal: exit status and what it showed.
PeerResult RunZelprocOnTerminal(const std::vector<std::string>& args);
// Every file below `dir` with its size, time and contents' hash, one line each (to see that a run
// changed nothing there).
std::string TreeSnapshot(const std::string& dir);

#endif
