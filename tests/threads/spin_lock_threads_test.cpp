// The handles' spin lock between threads: it serialises the sections it
// guards and orders their memory, so a plain counter updated under it loses
// no increment (and ThreadSanitizer sees no race on it).
#include <gtest/gtest.h>

#include <stdint.h>

#include <thread>

#include "kqhal_nand.h"

namespace kqhal {
namespace {

TEST(SpinLock, SerialisesThreads) {
  int32_t word = 0;
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      kqhal_Lock(&word);
      long seen = counter;  // a torn update would lose increments
      counter = seen + 1;
      kqhal_UnLock(&word);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(word, 0);
}

}  // namespace
}  // namespace kqhal
