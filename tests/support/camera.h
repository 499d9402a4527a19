// Test helper: driving the camera in a sandbox as a user does (start, shutter presses, quit).
#ifndef CAMERA_H
#define CAMERA_H

#include "sandbox.h"

// The sandbox's still program: rpicam-still in a sandbox of the libcamera stack, else raspistill.
std::string StillProgramOf(const Sandbox& sb);
// Starts zelmain and waits until the console greeted and the still program takes signals.
// False (with the reason in `why`) when that does not happen in time.
bool StartCamera(Sandbox& sb, std::string* why = nullptr);
// A short press of the shutter switch (active low); the polling thread acts on the release.
void PressShutter(Sandbox& sb);
// SIGTERM, then the exit status (-1 when the camera did not end in time).
int QuitCamera(Sandbox& sb);
// The capture's camera path in the image folder ("QVR00002.JPG" for 2 and 'R').
std::string CapturePath(int number, char kind = 'R');
// Waits until capture `number` is complete: the camera reported it and appended its block.
bool WaitCapture(const Sandbox& sb, int number, int timeoutMs = 30000);
// The metadata block at the end of a complete capture (1024 bytes).
std::string CaptureBlock(const Sandbox& sb, int number);

#endif
