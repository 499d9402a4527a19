// The data disk pulled out and put back while the camera runs, without real mounts.
#ifndef SIMDISK_H
#define SIMDISK_H

// zelsim disk DIR gone|back: "gone" takes the data disk's line out of DIR/proc/mounts and puts
// the system card's own folder (empty, DIR/sim/RORERE.other) in place of the disk's files, which
// wait there meanwhile, and the disk can no longer be mounted; "back" swaps them again and puts
// the line back. Each swap is one atomic
// exchange, and the mount table never shows the disk while its folder is the card's.
int SimDiskTool(int argc, char** argv);

#endif
