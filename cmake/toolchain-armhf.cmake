# Cross build for 32-bit Raspberry Pi OS (Pi 2, 3, 4, Zero 2 in 32-bit mode) with Debian's cross compiler.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ZEL_CROSS_TRIPLE arm-linux-gnueabihf)
set(ZEL_DEB_ARCH armhf)

set(CMAKE_C_COMPILER ${ZEL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZEL_CROSS_TRIPLE}-g++)
# ARMv7 with VFPv4 and NEON, tuned for the Cortex-A53. GCC never puts float arithmetic into NEON
# (which flushes denormals) without -funsafe-math-optimizations, and -ffp-contract=off (set for
# every build) keeps the fused multiply-add of VFPv4 out, so the floats round as they do on x86-64.
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon-vfpv4 -mfloat-abi=hard -mtune=cortex-a53")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")

set(CMAKE_FIND_ROOT_PATH /usr/${ZEL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run on this machine under qemu-user with Debian's libraries for the target.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu cortex-a7 -L /usr/${ZEL_CROSS_TRIPLE})
