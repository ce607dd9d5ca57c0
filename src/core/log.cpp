#include "core/log.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kqhal.h"

extern "C" {
int g_debug_level = 5;
kqHalPrintCallback halprintcb = nullptr;
}

namespace kqhal::core {
namespace {

constexpr size_t kLineSize = 512;
constexpr const char* kLevelNames[] = {"DEBUG", "INFO", "WARN", "NORM", "CHECK", "ERR"};
// Long-form lines name the storage unit and the line that formats the
// prefix, whatever file the caller sits in, so every long-form line carries
// the same location.
constexpr const char kUnitFile[] = "kqhal.cpp";

const char* level_name(int level) {
  if (level < 0 || level > kErr) return "";
  return kLevelNames[level];
}

// Set while this thread runs the print callback. A callback may call the
// library, and the library logs: a line raised meanwhile goes to standard
// output, so the callback is never entered again from within itself (it
// would recurse until the stack ran out) and never sees a line half-way
// through handling another.
thread_local bool t_in_callback = false;

// Hands a finished line to the callback, or to standard output when none
// is registered or this thread is already inside it.
void emit(const char* line, size_t length) {
  kqHalPrintCallback cb = halprintcb;
  if (cb && !t_in_callback) {
    t_in_callback = true;
    cb(line);
    t_in_callback = false;
  } else {
    fwrite(line, 1, length, stdout);
  }
}

}  // namespace
}  // namespace kqhal::core

extern "C" int hal_debug(int level, const char* fmt, ...) {
  using namespace kqhal::core;
  if (g_debug_level > level) return 0;
  char line[kLineSize] = {};
  char message[kLineSize] = {};
  if (level >= kCheck) {
    snprintf(line, sizeof line, "[HAL-%s] %-s : [%s:%d <%s()>]", kVersionTag, level_name(level), kUnitFile,
             __LINE__, "hal_debug");
  } else {
    snprintf(line, sizeof line, "[HAL-%s] %-s : %s", kVersionTag, level_name(level), "hal_debug");
  }
  va_list args;
  va_start(args, fmt);
  const int whole = vsnprintf(message, sizeof message, fmt, args);
  va_end(args);
  size_t used = strlen(line);
  size_t room = sizeof line - 1 - used;
  size_t add = strnlen(message, room);
  memcpy(line + used, message, add);
  // A message cut to the line keeps a newline as its last character, so
  // the next line does not run on after it.
  const bool cut = add == room && whole > 0 && static_cast<size_t>(whole) > room;
  if (cut && add > 0) line[used + add - 1] = '\n';
  line[used + add] = '\0';
  emit(line, used + add);
  return static_cast<int>(used + add);
}

// Mode 1 lets kNorm and above through; modes other than 0 and 1 leave the threshold unchanged.
extern "C" void kqHalSetDebugLevel(int mode) {
  if (mode == 0) g_debug_level = 5;
  else if (mode == 1) g_debug_level = 3;
}

extern "C" void kqHalRegisterPrintf(kqHalPrintCallback cb) { halprintcb = cb; }
