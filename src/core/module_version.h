// Reads the version file a kernel module publishes (a year-month-day date
// such as "2021-06-17") as one packed number (0x20210617).
#pragma once

#include <stdint.h>

// Parses the first 64 bytes of `path` as "%x-%x-%x" and stores
// (first << 16) | (second << 8) | third through `out`. Returns 0, or -1 on
// any failure, leaving *out untouched.
extern "C" int hal_read_module_version(const char* path, uint32_t* out);
