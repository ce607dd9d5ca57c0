/*
 * Reads the start of a version file into a zeroed buffer, parses three dash-separated fields and
 * packs them into one number, logging which step failed.
 */
#include "core/module_version.h"

#include <stdio.h>

#include "core/log.h"
#include "os/kernel.h"
#include "os/line_reader.h"
#include "os/unique_fd.h"

namespace kqhal::core {
namespace {

constexpr size_t kVersionTextSize = 64;

}  // namespace
}  // namespace kqhal::core

extern "C" int hal_read_module_version(const char* path, uint32_t* out) {
  using namespace kqhal;
  if (!path || !out) return -1;
  os::UniqueFd fd(os::kernel().open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    hal_debug(core::kErr, "open :%s fail \n", path);
    return -1;
  }
  // One byte more than is read, so the text always stays terminated.
  char text[core::kVersionTextSize + 1] = {};
  if (!os::read_up_to(fd.get(), text, core::kVersionTextSize)) {
    hal_debug(core::kErr, "read %s fail \n", path);
    return -1;
  }
  unsigned int year = 0, month = 0, day = 0;
  // Reading decimal digits as hex keeps them visible in the result: "06" becomes 0x06 and lands in
  // bits 8 to 15. Fewer than three fields fail here, before `out` is written.
  if (sscanf(text, "%x-%x-%x", &year, &month, &day) < 3) {
    hal_debug(core::kErr, "sscanf fail \n");
    return -1;
  }
  *out = (static_cast<uint32_t>(year) << 16) | (static_cast<uint32_t>(month) << 8) | static_cast<uint32_t>(day);
  return 0;
}
