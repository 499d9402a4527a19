// zelsim: the sandbox builder and, under other names, the simulated programs the camera starts.
#include "simcommon.h"
#include "simdisk.h"
#include "simhardware.h"
#include "simsetup.h"
#include "simtools.h"
#include "simtrack.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string name = argv[0];
    // Without a slash rfind gives npos, and npos + 1 is 0, so a bare name stays whole.
    name = name.substr(name.rfind('/') + 1);
    if (name == "zelsim") {
        // Subcommands get their first operand as argv[0], not a program name.
        if (argc >= 2 && strcmp(argv[1], "setup") == 0) return SimSetup(argc - 2, argv + 2);
        if (argc >= 2 && strcmp(argv[1], "gps") == 0) return SimGpsTool(argc - 2, argv + 2);
        if (argc >= 2 && strcmp(argv[1], "track") == 0) return SimTrackTool(argc - 2, argv + 2);
        if (argc >= 2 && strcmp(argv[1], "disk") == 0) return SimDiskTool(argc - 2, argv + 2);
        fprintf(stderr, "usage: zelsim setup DIR [options] | zelsim gps DIR [--baud N] | "
                        "zelsim disk DIR gone|back | "
                        "zelsim track LAT LON ALT COURSE SPEED SECONDS [--start T] [--pace MS]\n");
        return 2;
    }
    std::vector<std::string> args(argv, argv + argc);
    args[0] = name;
    // Logged before anything runs, since SimRunReal and sudo replace this process and do not
    // return on success.
    SimLogCall(args);
    if (SimIsRealTool(name)) return SimRunReal(args);
    if (SimTool tool = SimFindTool(name)) return tool(args);
    // A program with no behaviour here counts as successful once its call is logged.
    return 0;
}
