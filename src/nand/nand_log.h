// The "[LOG]" lines of the kqhal_nand unit. The macros capture __func__ and
// __LINE__ where they are written, so each line names the exported call
// that prints it.
#pragma once

#include "core/unit_log.h"

#define NAND_ERR(...) KQHAL_UNIT_ERR("kqhal_nand", __VA_ARGS__)
#define NAND_INFO(...) KQHAL_UNIT_INFO("kqhal_nand", __VA_ARGS__)
