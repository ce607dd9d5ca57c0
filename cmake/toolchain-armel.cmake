# Cross build for the 32-bit ARM board with the soft-float EABI (Debian's
# gcc-arm-linux-gnueabi, for ARMv5TE and later): which float ABI the board's
# userland uses is not known, and a hard-float library does not load into
# a soft-float process. Record layouts and request numbers are those of the
# armhf build: the float ABI changes only how floating-point values are
# passed.
set(KQHAL_ARM_TRIPLET arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-arm-linux.cmake)
