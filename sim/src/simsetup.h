// Building a sandbox.
#ifndef SIMSETUP_H
#define SIMSETUP_H

// argv[0] is the sandbox folder, the rest are options.
int SimSetup(int argc, char** argv);

#endif
