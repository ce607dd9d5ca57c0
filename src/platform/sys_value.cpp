// The four routines that read and write one decimal number in a sysfs file
// named by a directory and a file name: the drivers' tunables are published
// that way. The path is joined and tested with access(), never through a
// shell, so a directory or file name is only ever a path.
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "core/log.h"
#include "kqhal.h"
#include "os/kernel.h"
#include "os/unique_fd.h"

using namespace kqhal;

namespace {

// The longest joined path (characters); a longer one is refused like a
// missing file.
constexpr size_t kPathCap = 512;
// The readers take at most this many characters of the file.
constexpr size_t kValueChars = 31;
// The writers write their whole zeroed buffer, value text and zero bytes.
constexpr size_t kText64Size = 128;
constexpr size_t kText32Size = 32;

// How one routine opens its file and answers when it cannot.
struct FileRules {
  int open_flags;
  bool log_missing;  // "%s not exsit\n" for a missing file
  int refused;       // the result for a missing or unopenable file
};
constexpr FileRules kRead64 = {O_RDONLY, false, -1};
constexpr FileRules kRead32 = {O_RDWR, true, -1};
constexpr FileRules kWrite64 = {O_RDWR, true, -1};
constexpr FileRules kWrite32 = {O_RDWR, true, 0};

// Opens dir + file as `rules` say. Returns the open descriptor; on failure
// an invalid one, with the message logged and the routine's answer in
// *refused.
os::UniqueFd open_value_file(const char* dir, const char* file, const FileRules& rules, int* refused) {
  *refused = rules.refused;
  char path[kPathCap] = {};
  int n = snprintf(path, sizeof path, "%s%s", dir, file);
  bool fits = n >= 0 && static_cast<size_t>(n) < sizeof path;
  if (!fits || os::kernel().access(path, F_OK) != 0) {
    if (rules.log_missing) hal_debug(core::kErr, "%s not exsit\n", path);
    return os::UniqueFd();
  }
  os::UniqueFd fd(os::kernel().open(path, rules.open_flags | O_CLOEXEC));
  if (!fd.valid()) hal_debug(core::kErr, "open  %s fail!!!\n", path);
  return fd;
}

// Reads the beginning of dir + file as text. Returns 0 with the text in
// `text` (kValueChars + 1 bytes, terminated), or the routine's answer for a
// missing or unopenable file, or the negative read result.
int read_value_text(const char* dir, const char* file, const FileRules& rules, char* text) {
  if (!dir || !file) return -1;
  int refused = 0;
  os::UniqueFd fd = open_value_file(dir, file, rules, &refused);
  if (!fd.valid()) return refused;
  ssize_t n = os::kernel().read(fd.get(), text, kValueChars);
  return n < 0 ? static_cast<int>(n) : 0;
}

// Writes all `size` bytes of `text` (its zero padding included) in one call
// to dir + file. 0; the routine's answer for a missing or unopenable file;
// the negative write result.
int write_value_text(const char* dir, const char* file, const FileRules& rules, const char* text, size_t size) {
  if (!dir || !file) return -1;
  int refused = 0;
  os::UniqueFd fd = open_value_file(dir, file, rules, &refused);
  if (!fd.valid()) return refused;
  ssize_t n = os::kernel().write(fd.get(), text, size);
  return n < 0 ? static_cast<int>(n) : 0;
}

}  // namespace

extern "C" int read_sys_value(const char* dir, const char* file, uint64_t* value) {
  if (!value) return -1;
  char text[kValueChars + 1] = {};
  int rc = read_value_text(dir, file, kRead64, text);
  if (rc == 0) *value = strtoull(text, nullptr, 10);
  return rc;
}

extern "C" int read_sys_value_int(const char* dir, const char* file, int32_t* value) {
  if (!value) return -1;
  char text[kValueChars + 1] = {};
  int rc = read_value_text(dir, file, kRead32, text);
  // strtol saturates at the range of long; the value saturates at the range
  // of 32 bits the same way on every target, as on the 32-bit board.
  if (rc == 0) *value = static_cast<int32_t>(std::clamp<long>(strtol(text, nullptr, 10), INT32_MIN, INT32_MAX));
  return rc;
}

extern "C" int write_sys_value(const char* dir, const char* file, uint64_t value) {
  char text[kText64Size] = {};
  snprintf(text, sizeof text, "%" PRIu64 "\n", value);
  return write_value_text(dir, file, kWrite64, text, sizeof text);
}

extern "C" int write_sys_value_int(const char* dir, const char* file, int32_t value) {
  char text[kText32Size] = {};
  snprintf(text, sizeof text, "%" PRId32 "\n", value);
  return write_value_text(dir, file, kWrite32, text, sizeof text);
}
