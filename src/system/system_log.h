// The "[LOG]" lines of the kqhal_system unit. The macros capture __func__
// and __LINE__ where they are written, so each line names the exported
// function that prints it.
#pragma once

#include "core/unit_log.h"

#define SYS_ERR(...) KQHAL_UNIT_ERR("kqhal_system", __VA_ARGS__)
#define SYS_INFO(...) KQHAL_UNIT_INFO("kqhal_system", __VA_ARGS__)

// For a shared step that prints on behalf of an exported call: `func` is
// that call's name, the line that of the printing statement.
#define SYS_ERR_FOR(func, ...) \
  ::kqhal::core::unit_log("kqhal_system", ::kqhal::core::LogLevel::kErr, func, __LINE__, __VA_ARGS__)
#define SYS_INFO_FOR(func, ...) \
  ::kqhal::core::unit_log("kqhal_system", ::kqhal::core::LogLevel::kInfo, func, __LINE__, __VA_ARGS__)
