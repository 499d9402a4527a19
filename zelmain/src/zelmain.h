// The camera program's own entry points: start-up, the command loop and quitting.
#ifndef ZELMAIN_H
#define ZELMAIN_H

#include "qvttypes.h"

// Blocks the signals that the signal thread waits for; first thing in main, before any thread.
void BlockCaughtSignals();
void InstallSignalHandlers();
void SigHandler(int signo);

void ZelStartUp();
char ZelDoCommand(const char* msg);
char ZelCommandLoop();
[[noreturn]] void ZelQuit(char letter);

#endif
