// zelproc: processes a flight's captures on a workstation (see zelproc --help).
#include "zelproc.h"

int main(int argc, char** argv) {
    return ZelprocMain(argc, argv);
}
