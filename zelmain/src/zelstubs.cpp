// Stand-ins, one line each, for operations whose units are not written yet; each is replaced
// by its real unit and then removed from here (docs/ARCHITECTURE.md lists what is left).
#include "qvtsignals.h"
#include "zelfuncs.h"

// background processing and previews
// serial console
void InitTermios(int) {}
void ResetTermios() {}
// autopilot link
void parseMAVLink() {}
