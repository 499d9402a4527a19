# What both Raspberry Pi toolchains share; each sets ZEL_CROSS_TRIPLE, ZEL_PI_FLAGS and
# ZEL_QEMU (the emulator and the core it plays) first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ZEL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZEL_CROSS_TRIPLE}-g++)
set(CMAKE_C_FLAGS_INIT "${ZEL_PI_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZEL_PI_FLAGS}")

set(CMAKE_FIND_ROOT_PATH /usr/${ZEL_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run on this machine under qemu-user with Debian's libraries for the target.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEL_QEMU} -L /usr/${ZEL_CROSS_TRIPLE})
