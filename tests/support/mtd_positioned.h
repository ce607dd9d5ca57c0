// Positioned transfers on an MTD character device and a kept sysfs
// attribute, as Linux serves them, checked against two targets: the
// simulated board (unit tier) and the guest's kernel (vm tier). Where they
// differ, the simulator is wrong.
//
// The facts the MTD layer builds on: pread and pwrite move the bytes at the
// given position and leave the descriptor's file offset where it was; at
// and past the end a read gives 0 bytes and a write fails with ENOSPC (where
// lseek would fail with EINVAL); a read across the end is cut; a negative
// position is EINVAL. An attribute read to its end shows its text again to
// a pread at 0, with no seek in between.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <mtd/mtd-abi.h>

#include <string>
#include <vector>

#include "os/kernel.h"

namespace kqhal::test {

// `dev` is an MTD partition of `size` bytes with pages of `page` bytes;
// the erase block of `block_size` bytes at `block` is the check's to erase
// and program. `attribute` is a sysfs attribute of that partition whose
// text (e.g. "size") does not change.
inline void check_mtd_positioned_transfers(os::Kernel& k, const std::string& dev, uint64_t size, uint32_t page,
                                           uint32_t block, uint32_t block_size, const std::string& attribute) {
  const int fd = k.open(dev.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << dev;
  erase_info_user erase{block, block_size};
  ASSERT_EQ(k.ioctl(fd, MEMERASE, &erase), 0);

  // The file offset stays where lseek put it, whatever the transfers do.
  const off64_t parked = 3 * page;
  ASSERT_EQ(k.lseek(fd, parked, SEEK_SET), parked);
  std::vector<uint8_t> data(page), back(page);
  for (uint32_t i = 0; i < page; ++i) data[i] = static_cast<uint8_t>(i * 29 + 5 + (i >> 8));
  EXPECT_EQ(k.pwrite(fd, data.data(), page, block + page), static_cast<ssize_t>(page));
  EXPECT_EQ(k.pread(fd, back.data(), page, block + page), static_cast<ssize_t>(page));
  EXPECT_EQ(back, data);
  EXPECT_EQ(k.lseek(fd, 0, SEEK_CUR), parked);

  const struct {
    const char* what;
    bool write;
    int64_t at;
    size_t len;
    ssize_t result;
    int err;
  } rows[] = {
      {"read at the end", false, static_cast<int64_t>(size), page, 0, 0},
      {"read past the end", false, static_cast<int64_t>(size + page), page, 0, 0},
      {"read across the end", false, static_cast<int64_t>(size - 100), 1000, 100, 0},
      {"read at a negative position", false, -1, page, -1, EINVAL},
      {"write at the end", true, static_cast<int64_t>(size), page, -1, ENOSPC},
      {"write past the end", true, static_cast<int64_t>(size + page), page, -1, ENOSPC},
      {"write at a negative position", true, -static_cast<int64_t>(page), page, -1, EINVAL},
  };
  std::vector<uint8_t> buf(1000 > page ? 1000 : page, 0x5A);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    errno = 0;
    ssize_t n = row.write ? k.pwrite(fd, buf.data(), row.len, row.at) : k.pread(fd, buf.data(), row.len, row.at);
    EXPECT_EQ(n, row.result);
    if (row.result < 0) {
      EXPECT_EQ(errno, row.err);
    }
    EXPECT_EQ(k.lseek(fd, 0, SEEK_CUR), parked);
  }
  k.close(fd);

  const int attr = k.open(attribute.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(attr, 0) << attribute;
  char first[64] = {}, again[64] = {};
  const ssize_t n = k.read(attr, first, sizeof first - 1);
  EXPECT_GT(n, 0);
  EXPECT_EQ(k.read(attr, again, sizeof again - 1), 0) << "a read at its end";
  EXPECT_EQ(k.pread(attr, again, sizeof again - 1, 0), n) << "pread at 0 renders the text again";
  EXPECT_STREQ(again, first);
  EXPECT_EQ(k.lseek(attr, 0, SEEK_CUR), n);
  k.close(attr);
}

}  // namespace kqhal::test
