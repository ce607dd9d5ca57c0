#include "platform/kernel_version.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "os/kernel.h"
#include "os/line_reader.h"
#include "os/unique_fd.h"

using namespace kqhal;

namespace {

constexpr char kProcVersion[] = "/proc/version";
constexpr size_t kVersionTextSize = 512;

}  // namespace

extern "C" int hal_read_kernel_version(uint32_t* out) {
  if (!out) return -1;
  os::UniqueFd fd(os::kernel().open(kProcVersion, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    hal_debug(core::kErr, "open :%s fail \n", kProcVersion);
    return -1;
  }
  // One byte more than is read, so the text stays terminated.
  char text[kVersionTextSize + 1] = {};
  if (!os::read_up_to(fd.get(), text, kVersionTextSize)) {
    hal_debug(core::kErr, "read %s fail \n", kProcVersion);
    return -1;
  }
  const char* field = strstr(text, "kernel=");
  unsigned int build = 0;
  if (!field || sscanf(field + strlen("kernel="), "0x%x", &build) != 1) {
    hal_debug(core::kErr, "sscanf fail \n");
    return -1;
  }
  *out = build;
  return 0;
}
