# Cross build for 64-bit Raspberry Pi OS (Pi 3, 4, 5, Zero 2) with Debian's cross compiler.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZEL_CROSS_TRIPLE aarch64-linux-gnu)
# Plain ARMv8-A (the Pi 3's Cortex-A53 is the oldest core), tuned for it. -ffp-contract=off (set for
# every build) matters most here: GCC would otherwise fuse multiplies and adds into FMADD.
set(ZEL_PI_FLAGS "-march=armv8-a -mtune=cortex-a53")
set(ZEL_QEMU qemu-aarch64 -cpu cortex-a53)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-pi.cmake)
