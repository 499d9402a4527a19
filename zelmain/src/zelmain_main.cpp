// zelmain: the camera program. Takes no arguments; the console is its standard input and output.
#include "zelmain.h"

int main(int, char**) {
    BlockCaughtSignals();
    ZelStartUp();
    ZelQuit(ZelCommandLoop());
}
