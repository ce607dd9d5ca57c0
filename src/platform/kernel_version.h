// The build number of the board's kernel, which its /proc/version carries
// in a field "kernel=0x<hex>" (stock kernels have no such field).
#pragma once

#include <stdint.h>

// Reads /proc/version (at most 512 bytes) and parses the number after the
// first "kernel=" as "0x" and hex digits (a number beyond 32 bits is
// refused). 0 and the number stored through `out`; -1
// when the file cannot be opened or read or holds no such number (each
// failure logged at "ERR"), *out untouched.
extern "C" int hal_read_kernel_version(uint32_t* out);
