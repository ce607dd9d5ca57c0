# Cross build for the 32-bit ARM board with the hard-float EABI (Debian's
# gcc-arm-linux-gnueabihf).
set(KQHAL_ARM_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-arm-linux.cmake)
