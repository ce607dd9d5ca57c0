#include "platform/kernel_version.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "os/kernel.h"
#include "os/line_reader.h"
#include "os/unique_fd.h"

using namespace kqhal;

namespace {

constexpr char kProcVersion[] = "/proc/version";
constexpr size_t kVersionTextSize = 512;
constexpr char kField[] = "kernel=";

// Parses the number of a "kernel=0x<hex>" field (null: no field) as
// "0x%x" would, but strictly: hex digits must follow the "0x" at once, and
// a number beyond 32 bits is refused instead of wrapping.
bool parse_build(const char* field, uint32_t* out) {
  if (!field) return false;
  const char* p = field + strlen(kField);
  if (p[0] != '0' || p[1] != 'x' || !isxdigit(static_cast<unsigned char>(p[2]))) return false;
  errno = 0;
  unsigned long long value = strtoull(p + 2, nullptr, 16);
  if (errno == ERANGE || value > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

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
  uint32_t build = 0;
  if (!parse_build(strstr(text, kField), &build)) {
    hal_debug(core::kErr, "sscanf fail \n");
    return -1;
  }
  *out = build;
  return 0;
}
