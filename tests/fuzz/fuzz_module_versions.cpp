// Module version files and /proc/version of any content, through the
// version reader and the capability probes built on them: each file is
// read within its 64 (512) bytes, and every probe answers 1, 0 or a
// negative value.
//
// Input, cut at each 0xFF 0x00 pair: the version files of kq_gpio_test,
// nvp6124_kdrv and common_ioctl_kdrv, then /proc/version.
#include <stdint.h>

#include <cstdlib>
#include <string>

#include "core/module_version.h"
#include "fuzz_support.h"
#include "kqhal.h"
#include "platform/kernel_version.h"
#include "sim/kernel/board.h"

namespace {

constexpr const char* kFiles[] = {"/sys/module/kq_gpio_test/version", "/sys/module/nvp6124_kdrv/version",
                                  "/sys/module/common_ioctl_kdrv/version", "/proc/version"};
constexpr size_t kFileCount = sizeof kFiles / sizeof *kFiles;

struct Fixture {
  kqhal::sim::ScopedBoard board;
};

bool is_probe_result(int result) { return result <= 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  sim::Board& board = *fuzz::kept<Fixture>().board;
  auto texts = fuzz::split_input(data, size, kFileCount);
  texts.resize(kFileCount);
  for (size_t i = 0; i < kFileCount; ++i) board.write_file(kFiles[i], texts[i]);

  for (size_t i = 0; i + 1 < kFileCount; ++i) {
    uint32_t version = 0xDEADBEEF;
    const int result = hal_read_module_version(kFiles[i], &version);
    if (result != 0 && (result != -1 || version != 0xDEADBEEF)) abort();  // a failure leaves it alone
  }
  uint32_t build = 0xDEADBEEF;
  const int result = hal_read_kernel_version(&build);
  if (result != 0 && (result != -1 || build != 0xDEADBEEF)) abort();
  if (!is_probe_result(kqHalTrySdmmcDetect()) || !is_probe_result(kqHalTrySensorIndependent()) ||
      !is_probe_result(kqHalTrySensorGetAllFmt())) {
    abort();
  }
  for (unsigned cmd = 0x1005; cmd <= 0x1007; ++cmd) {
    if (!is_probe_result(kqHalCommonIoctl(cmd, nullptr))) abort();
  }
  return 0;
}
