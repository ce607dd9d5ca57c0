# The 32-bit ARM board's cross build with Debian's cross compiler of the
# triplet KQHAL_ARM_TRIPLET (set by toolchain-armhf.cmake or
# toolchain-armel.cmake before they include this file): its compilers, its
# C library's folder for headers, libraries and the user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER ${KQHAL_ARM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KQHAL_ARM_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${KQHAL_ARM_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/${KQHAL_ARM_TRIPLET})
# GCC notes that std::vector iterators are passed differently than before
# GCC 7.1; nothing here crosses that ABI boundary.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
