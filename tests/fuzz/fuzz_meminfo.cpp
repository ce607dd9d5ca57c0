// /proc/meminfo of any content: the memory size is read from the head of
// the file within its buffer, and is never negative.
#include <stdint.h>

#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "kqhal.h"
#include "sim/kernel/board.h"

namespace {

struct Fixture {
  kqhal::sim::ScopedBoard board;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  fuzz::kept<Fixture>().board->write_file("/proc/meminfo", std::string(reinterpret_cast<const char*>(data), size));
  if (KqHalMemSizeGet() < 0) abort();  // the file is there: a size, 0 when it names none
  return 0;
}
