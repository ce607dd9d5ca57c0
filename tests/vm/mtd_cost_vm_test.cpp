// What the MTD layer costs on the real MTD stack, against the least its
// calls must do. Three contenders per operation on the same /dev/mtd15:
//   library  Mtd_Read, Mtd_Write;
//   minimum  what those calls cannot do without, made here directly: the
//            four statistics attributes read through descriptors kept open
//            (a pread at offset 0 each) before and after one pread of the
//            range; for a write that read is the erased check of the range
//            (its bytes tested for 0xFF), then one pwrite of the data;
//   plain    pread, pwrite alone.
// Each case runs at 2 KiB pages and at whole 128 KiB blocks. The calls are
// timed one by one and interleaved: every round takes the contenders in
// another order and on another of three blocks, so the emulator's drift and
// any difference between blocks fall on all of them alike. Printed as
// medians per call and as speed ratios (the other contender's time over
// the library's: 1.00 is as fast as the minimum), never asserted: the
// machine is shared. Uses raw blocks 200-202, which no other suite touches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mtd/mtd-abi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "mtd.h"
#include "mtd/raw_io.h"
#include "support/stdout_capture.h"
#include "vm/vm_support.h"

namespace kqhal::vm {
namespace {

constexpr uint32_t kFirstBlock = 200;
constexpr int kContenders = 3;
constexpr uint32_t kPages = kBlock / kPage;
// Rounds of each case: a page round makes 64 calls per contender, a block
// round one.
constexpr int kPageRounds = 24;
constexpr int kBlockRounds = 256;

enum Contender { kLibrary, kMinimum, kPlain };

uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// The minimum sequence of the MTD layer's read and write, on a descriptor
// of the partition and its statistics attributes kept open.
class Minimum {
 public:
  Minimum(int flash, int index) : flash_(flash), scratch_(kBlock) {
    const char* names[] = {"corrected_bits", "ecc_failures", "bad_blocks", "bbt_blocks"};
    for (size_t k = 0; k < stats_.size(); ++k) {
      const std::string path = "/sys/devices/virtual/mtd/mtd" + std::to_string(index) + "/" + names[k];
      stats_[k] = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
  }
  ~Minimum() {
    for (int fd : stats_) {
      if (fd >= 0) ::close(fd);
    }
  }
  Minimum(const Minimum&) = delete;
  Minimum& operator=(const Minimum&) = delete;

  bool ok() const {
    return std::all_of(stats_.begin(), stats_.end(), [](int fd) { return fd >= 0; });
  }

  // A read with ECC accounting: false when it failed or ECC failures grew.
  bool read(uint32_t offset, void* buf, uint32_t len) {
    const mtd_ecc_stats before = stats();
    if (::pread(flash_, buf, len, offset) != static_cast<ssize_t>(len)) return false;
    return stats().failed == before.failed;
  }

  // A write into erased flash; data of all 0xFF is not written. The bytes
  // are tested with the library's own erased check.
  bool write(uint32_t offset, const void* data, uint32_t len) {
    if (mtd::all_bytes_erased(data, len)) return true;
    if (!read(offset, scratch_.data(), len) || !mtd::all_bytes_erased(scratch_.data(), len)) return false;
    return ::pwrite(flash_, data, len, offset) == static_cast<ssize_t>(len);
  }

 private:
  mtd_ecc_stats stats() const {
    uint32_t values[4] = {};
    for (size_t k = 0; k < stats_.size(); ++k) {
      char text[32];
      ssize_t n = ::pread(stats_[k], text, sizeof text - 1, 0);
      text[n > 0 ? n : 0] = '\0';
      values[k] = static_cast<uint32_t>(strtoul(text, nullptr, 10));
    }
    return mtd_ecc_stats{values[0], values[1], values[2], values[3]};
  }

  int flash_;
  std::array<int, 4> stats_{};
  std::vector<uint8_t> scratch_;
};

// Times per call of each contender, in nanoseconds.
struct Times {
  std::array<std::vector<uint64_t>, kContenders> ns;

  double median_us(Contender c) const {
    std::vector<uint64_t> v = ns[c];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    const double median = v.size() % 2 ? static_cast<double>(v[mid]) : (v[mid - 1] + v[mid]) / 2.0;
    return median / 1000.0;
  }
};

// The order in which round `round` takes the contenders: all six in turn.
std::array<int, kContenders> order_of(int round) {
  std::array<int, kContenders> order{0, 1, 2};
  for (int i = 0; i < round % 6; ++i) std::next_permutation(order.begin(), order.end());
  return order;
}

// The block contender `c` works on in round `round`.
uint32_t block_of(int c, int round) { return (kFirstBlock + static_cast<uint32_t>(c + round) % kContenders) * kBlock; }

void print(const char* what, const char* plain_call, const Times& t) {
  const double lib = t.median_us(kLibrary), min = t.median_us(kMinimum), plain = t.median_us(kPlain);
  printf("mtd cost: %-10s library %9.1f us, minimum %9.1f us, %s %9.1f us per call (median of %zu); "
         "library/minimum %.3f, library/%s %.3f\n",
         what, lib, min, plain_call, plain, t.ns[kLibrary].size(), min / lib, plain_call, plain / lib);
}

class MtdCostVm : public testing::Test {
 protected:
  void SetUp() override {
    fd_ = ::open("/dev/mtd15", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    minimum_ = std::make_unique<Minimum>(fd_, kRaw);
    ASSERT_TRUE(minimum_->ok());
    unsigned char id = 255;
    test::output_of([&] { id = Mtd_Open("raw"); });
    ASSERT_EQ(id, kRaw);
    data_.resize(kBlock);
    for (uint32_t i = 0; i < kBlock; ++i) data_[i] = static_cast<uint8_t>(i * 13 + i / 4096 + 1);
  }
  void TearDown() override {
    test::output_of([&] { Mtd_Close(kRaw); });
    minimum_.reset();
    if (fd_ >= 0) ::close(fd_);
  }

  void erase_blocks() {
    for (int c = 0; c < kContenders; ++c) {
      erase_info_user erase{block_of(c, 0), kBlock};
      ASSERT_EQ(::ioctl(fd_, MEMERASE, &erase), 0);
    }
  }

  // One write of `len` bytes of the pattern at `offset` by contender `c`.
  bool write(int c, uint32_t offset, uint32_t len) {
    const uint8_t* data = data_.data() + offset % kBlock;
    switch (c) {
      case kLibrary:
        return Mtd_Write(kRaw, offset, data, len) == len;
      case kMinimum:
        return minimum_->write(offset, data, len);
      default:
        return ::pwrite(fd_, data, len, offset) == static_cast<ssize_t>(len);
    }
  }

  bool read(int c, uint32_t offset, uint8_t* buf, uint32_t len) {
    switch (c) {
      case kLibrary:
        return Mtd_Read(kRaw, offset, buf, len) == len;
      case kMinimum:
        return minimum_->read(offset, buf, len);
      default:
        return ::pread(fd_, buf, len, offset) == static_cast<ssize_t>(len);
    }
  }

  // `rounds` rounds of `len`-byte writes over three erased blocks, then
  // reads of what they wrote, every call timed; the reads are checked.
  void run(uint32_t len, int rounds, Times& writes, Times& reads) {
    std::vector<uint8_t> back(len);
    for (int round = 0; round < rounds; ++round) {
      erase_blocks();
      const auto order = order_of(round);
      for (uint32_t at = 0; at < kBlock; at += len) {
        for (int c : order) {
          const uint32_t offset = block_of(c, round) + at;
          const uint64_t start = now_ns();
          const bool ok = write(c, offset, len);
          writes.ns[c].push_back(now_ns() - start);
          ASSERT_TRUE(ok) << "contender " << c << " writing at 0x" << std::hex << offset;
        }
      }
      for (uint32_t at = 0; at < kBlock; at += len) {
        for (int c : order) {
          const uint32_t offset = block_of(c, round) + at;
          std::fill(back.begin(), back.end(), 0);
          const uint64_t start = now_ns();
          const bool ok = read(c, offset, back.data(), len);
          reads.ns[c].push_back(now_ns() - start);
          ASSERT_TRUE(ok) << "contender " << c << " reading at 0x" << std::hex << offset;
          ASSERT_EQ(memcmp(back.data(), data_.data() + at, len), 0) << "contender " << c << " at 0x" << std::hex
                                                                     << offset;
        }
      }
    }
  }

  int fd_ = -1;
  std::unique_ptr<Minimum> minimum_;
  std::vector<uint8_t> data_;
};

TEST_F(MtdCostVm, LayerAgainstItsMinimumAndPlainCallsPrintedPerCall) {
  Times page_writes, page_reads, block_writes, block_reads;
  ASSERT_NO_FATAL_FAILURE(run(kPage, kPageRounds, page_writes, page_reads));
  ASSERT_NO_FATAL_FAILURE(run(kBlock, kBlockRounds, block_writes, block_reads));
  print("page read", "pread", page_reads);
  print("page write", "pwrite", page_writes);
  print("block read", "pread", block_reads);
  print("block write", "pwrite", block_writes);
}

}  // namespace
}  // namespace kqhal::vm
