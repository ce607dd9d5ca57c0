// Version announcement lines and /proc/version of any content: every type's
// parser keeps its tokens inside their bounds and answers 1 or 0.
#include <stdint.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "kqhal_system.h"
#include "platform/kernel_version.h"
#include "sim/board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::ScopedBoard board;
  for (const char* path : {"/proc/cmdline", "/proc/version", "/rootfs_ver.txt", "/appset/version/appset_ver.txt"}) {
    board->write_file(path, text);
  }
  for (uint32_t type = 0; type <= 9; ++type) {
    uint32_t ver = 0, time = 0;
    const int result = kqhal_GetVersion(type, &ver, &time);
    if (result != 0 && result != 1) abort();
  }
  uint32_t build = 0;
  const int result = hal_read_kernel_version(&build);
  if (result != 0 && result != -1) abort();
  return 0;
}
