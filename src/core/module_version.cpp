#include "core/module_version.h"

#include <stdio.h>

#include "core/log.h"
#include "os/kernel.h"
#include "os/unique_fd.h"

namespace kqhal::core {
namespace {

constexpr size_t kVersionTextSize = 64;

// Fills buf with up to len bytes of the file, stopping early at end of file.
bool read_prefix(int fd, char* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = os::kernel().read(fd, buf + got, len - got);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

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
  if (!core::read_prefix(fd.get(), text, core::kVersionTextSize)) {
    hal_debug(core::kErr, "read %s fail \n", path);
    return -1;
  }
  unsigned int year = 0, month = 0, day = 0;
  if (sscanf(text, "%x-%x-%x", &year, &month, &day) < 3) {
    hal_debug(core::kErr, "sscanf fail \n");
    return -1;
  }
  *out = (static_cast<uint32_t>(year) << 16) | (static_cast<uint32_t>(month) << 8) | static_cast<uint32_t>(day);
  return 0;
}
