// Version announcement lines of any content, straight into the parser that
// every announcing component's line goes through: for each key it keeps its
// tokens inside their bounds and answers 0 or -1.
#include <stdint.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "system/announcement.h"

namespace {

// The keys the components announce themselves with (types 1 to 6).
constexpr const char* kKeys[] = {"loader", "boot", "kqboot", "kernel", "rootfs", "appset"};

// The first line as the file reader hands it over: through its newline, at
// most 1023 characters, up to the first NUL (the buffer is a C text).
std::string_view first_line(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t newline = text.find('\n');
  if (newline != std::string_view::npos) text = text.substr(0, newline + 1);
  text = text.substr(0, 1023);
  return text.substr(0, text.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  const std::string_view line = first_line(data, size);
  for (const char* key : kKeys) {
    uint32_t ver = 0, time = 0;
    const int result = sysinfo::parse_announcement(line, key, &ver, &time);
    if (result != 0 && result != -1) abort();
  }
  return 0;
}
