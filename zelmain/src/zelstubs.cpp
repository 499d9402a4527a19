// Stand-ins, one line each, for operations whose units are not written yet; each is replaced
// by its real unit and then removed from here (docs/ARCHITECTURE.md lists what is left).
#include "qvtimagelist.h"
#include "qvtsignals.h"
#include "zelfuncs.h"
#include "zelglobals.h"

// background processing and previews
// autopilot link
void parseMAVLink() {}
