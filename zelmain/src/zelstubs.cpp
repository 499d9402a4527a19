// Stand-ins, one line each, for operations whose units are not written yet; each is replaced
// by its real unit and then removed from here (docs/ARCHITECTURE.md lists what is left).
#include "qvtimagelist.h"
#include "qvtsignals.h"
#include "resource.h"
#include "zelfuncs.h"
#include "zelglobals.h"

// background processing and previews
// language resources
char* GetResource(ResourceHandle h) { switch (h) { case RES_EXTRACT_INDEX_STATUS: return (char*)"Extracting Index images in file %s"; case RES_IDLE_STATUS: return (char*)"Nothing To Do."; case RES_NO_EXTRACT_SPACE: return (char*)"Out of Disk Space!"; case RES_FLATTEN_RESPONSE_STATUS: return (char*)"Making Color Planes for %s"; default: return nullptr; } }
// web link
BOOL InitSharedMemory() { return FALSE; }
void ClearAll() {}
void checkSharedMemory() {}
IndexMessage* GetIndexMsgBuff() { return nullptr; }
void doClear() { SendToFifoIn(QVTKEY_ERASE, TRUE); }
void clearImage(S16 n) { if (TheRoot.FileTotalCount > 0 && n <= TheRoot.FileTotalCount) QVTListDeleteByIndex(n, TRUE); }
// status reports
void sendInfoString() {}
