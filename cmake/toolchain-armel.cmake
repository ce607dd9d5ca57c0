# Cross build for the 32-bit ARM board with the soft-float EABI (Debian's
# gcc-arm-linux-gnueabi): which float ABI the board's userland uses is not
# known, and a hard-float library does not load into a soft-float process.
# Record layouts and request numbers are those of the armhf build: the
# float ABI changes only how floating-point values are passed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabi)
# GCC notes that std::vector iterators are passed differently than before
# GCC 7.1; nothing here crosses that ABI boundary.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
