# Cross build for 32-bit Raspberry Pi OS (Pi 2, 3, 4, Zero 2 in 32-bit mode) with Debian's cross compiler.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ZEL_CROSS_TRIPLE arm-linux-gnueabihf)
# ARMv7 with VFPv4 and NEON, tuned for the Cortex-A53. GCC never puts float arithmetic into NEON
# (which flushes denormals) without -funsafe-math-optimizations, and -ffp-contract=off (set for
# every build) keeps the fused multiply-add of VFPv4 out, so the floats round as they do on x86-64.
set(ZEL_PI_FLAGS "-march=armv7-a -mfpu=neon-vfpv4 -mfloat-abi=hard -mtune=cortex-a53")
set(ZEL_QEMU qemu-arm -cpu cortex-a7)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-pi.cmake)
