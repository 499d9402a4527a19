# Cross build for 64-bit Raspberry Pi OS (Pi 3, 4, 5, Zero 2) with Debian's cross compiler.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZEL_CROSS_TRIPLE aarch64-linux-gnu)
set(ZEL_DEB_ARCH arm64)

set(CMAKE_C_COMPILER ${ZEL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZEL_CROSS_TRIPLE}-g++)
# Plain ARMv8-A (the Pi 3's Cortex-A53 is the oldest core), tuned for it. -ffp-contract=off (set for
# every build) matters most here: GCC would otherwise fuse multiplies and adds into FMADD.
set(CMAKE_C_FLAGS_INIT "-march=armv8-a -mtune=cortex-a53")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")

set(CMAKE_FIND_ROOT_PATH /usr/${ZEL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run on this machine under qemu-user with Debian's libraries for the target.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -cpu cortex-a53 -L /usr/${ZEL_CROSS_TRIPLE})
