// What the MTD layer costs over the kernel's own calls, on the real MTD
// stack: Mtd_Read and Mtd_Write of single pages against plain pread and
// pwrite on the same /dev/mtd15, interleaved page by page (alternating
// which goes first) so the emulator's drift cancels out. The ratios are
// printed for the closing note and the README, never asserted: the
// machine is shared. Uses raw blocks 200-201, which no other suite touches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mtd/mtd-abi.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "mtd.h"
#include "support/stdout_capture.h"
#include "vm/vm_support.h"

namespace kqhal::vm {
namespace {

constexpr uint32_t kLibraryBlock = 200 * kBlock;
constexpr uint32_t kPlainBlock = 201 * kBlock;
constexpr uint32_t kPages = kBlock / kPage;

double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds spent in `call`.
template <class Call>
double timed(Call&& call) {
  const double start = now_seconds();
  call();
  return now_seconds() - start;
}

TEST(MtdCostVm, LayerAgainstPlainCallsPrintedAsRatios) {
  const int fd = ::open("/dev/mtd15", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  unsigned char id = 255;
  test::output_of([&] { id = Mtd_Open("raw"); });
  ASSERT_EQ(id, kRaw);
  for (uint32_t block : {kLibraryBlock, kPlainBlock}) {
    erase_info_user erase{block, kBlock};
    ASSERT_EQ(::ioctl(fd, MEMERASE, &erase), 0);
  }
  std::vector<uint8_t> page(kPage), back(kPage);
  for (uint32_t i = 0; i < kPage; ++i) page[i] = static_cast<uint8_t>(i * 13 + 1);

  double library_write = 0, plain_write = 0, library_read = 0, plain_read = 0;
  for (uint32_t p = 0; p < kPages; ++p) {
    auto layer = [&] { EXPECT_EQ(Mtd_Write(kRaw, kLibraryBlock + p * kPage, page.data(), kPage), kPage); };
    auto plain = [&] {
      EXPECT_EQ(::pwrite(fd, page.data(), kPage, kPlainBlock + p * kPage), static_cast<ssize_t>(kPage));
    };
    if (p % 2) {
      library_write += timed(layer);
      plain_write += timed(plain);
    } else {
      plain_write += timed(plain);
      library_write += timed(layer);
    }
  }
  for (uint32_t p = 0; p < kPages; ++p) {
    auto layer = [&] { EXPECT_EQ(Mtd_Read(kRaw, kLibraryBlock + p * kPage, back.data(), kPage), kPage); };
    auto plain = [&] {
      EXPECT_EQ(::pread(fd, back.data(), kPage, kPlainBlock + p * kPage), static_cast<ssize_t>(kPage));
    };
    if (p % 2) {
      library_read += timed(layer);
      plain_read += timed(plain);
    } else {
      plain_read += timed(plain);
      library_read += timed(layer);
    }
  }
  EXPECT_EQ(back, page);
  // Whole blocks: the fixed cost of the statistics reads spread over 64 pages.
  std::vector<uint8_t> block(kBlock);
  double library_block = 0, plain_block = 0;
  for (int round = 0; round < 16; ++round) {
    auto layer = [&] { EXPECT_EQ(Mtd_Read(kRaw, kLibraryBlock, block.data(), kBlock), kBlock); };
    auto plain = [&] { EXPECT_EQ(::pread(fd, block.data(), kBlock, kPlainBlock), static_cast<ssize_t>(kBlock)); };
    if (round % 2) {
      library_block += timed(layer);
      plain_block += timed(plain);
    } else {
      plain_block += timed(plain);
      library_block += timed(layer);
    }
  }
  printf("mtd cost: page Mtd_Read/pread %.2f, Mtd_Write/pwrite %.2f (%u pages each); block Mtd_Read/pread %.2f "
         "(16 blocks); interleaved\n",
         library_read / plain_read, library_write / plain_write, kPages, library_block / plain_block);
  test::output_of([&] { Mtd_Close(kRaw); });
  ::close(fd);
}

}  // namespace
}  // namespace kqhal::vm
