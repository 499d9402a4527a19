// The simulated camera programs: raspistill and rpicam-still in signal mode, mjpg_streamer, and killall.
#ifndef SIMCAMERA_H
#define SIMCAMERA_H

#include <string>
#include <vector>

// The two camera programs mark themselves ready to take signals with DIR/sim/ready/NAME.PID.
// raspistill: on each SIGUSR1 writes a capture to its -o file; SIGTERM ends it. Sandbox
// configuration keys (DIR/sim/config, read at each signal): raspistill_deaf=1 ignores SIGUSR1,
// raspistill_delay_ms=N waits N ms before writing; raspistill_ignores_term=1 and
// mjpg_streamer_ignores_term=1 make the program stay on its SIGTERM (only SIGKILL ends it);
// sensor_seed=N fixes the sensor noise (shot k gets seed N + k) instead of following the pid.
int SimRaspistill(const std::vector<std::string>& argv);
// rpicam-still (also named libcamera-still): in signal mode each SIGUSR1 writes the JPEG to its
// -o file and, with -r/--raw, the DNG beside it (same name, extension .dng), both in place;
// "--mode 1640:1232:10:P" gives the half-size frame. Its sandbox keys are those of raspistill
// with its own name (rpicam-still_deaf=1, ...).
int SimRpicamStill(const std::vector<std::string>& argv);
// mjpg_streamer: runs until SIGTERM.
int SimMjpgStreamer(const std::vector<std::string>& argv);
// killall [-SIGNAL] NAME...: signals only processes of this sandbox (ZEL_ROOT equal to ours);
// fails when none of that name runs.
int SimKillall(const std::vector<std::string>& argv);

// Processes of the sandbox at `root` (their ZEL_ROOT is `root`) whose name is `name`.
std::vector<int> SimSandboxProcesses(const std::string& root, const std::string& name);

// The signal number of a killall option such as "-SIGUSR1", "-USR1", "-s TERM" or "-9"; 0 when
// the text names no signal.
int SimSignalNumber(const std::string& name);

#endif
