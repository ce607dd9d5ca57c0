// 64-bit byte positions on the real kernel: the disk larger than 4 GiB on
// the AHCI controller's second port, opened through the library by name,
// with sectors whose byte positions lie past 2 GiB (where a signed 32-bit
// offset turns negative) and past 4 GiB (where a 32-bit one wraps) written
// and read with the sector engine. Each transfer is compared with what a
// plain positioned read or write of the node at the same 64-bit position
// does. On the 32-bit guest a 32-bit off_t, or a position computed in 32
// bits, would fail the transfer or put it 4 GiB lower; the image starts
// empty at every boot, so the wrapped places must read as zeros.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "block/block_handle.h"
#include "kqhal.h"
#include "support/stdout_capture.h"
#include "vm/vm_support.h"

namespace kqhal::vm {
namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kGiB = uint64_t{1} << 30;
// USB mass storage behind hub port 1: a type and port whose rules pass any
// disk with a link of 60 to 127 characters, as the guest's AHCI links are.
constexpr int kTypeCode = 0x501;
constexpr int kHubPort = 1;

// A descriptor of the node for direct I/O, with a sector-aligned buffer:
// what the disk holds, past the library and the page cache.
class PlainDisk {
 public:
  explicit PlainDisk(const std::string& node)
      : fd_(::open(node.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC)),
        buf_(static_cast<uint8_t*>(aligned_alloc(4096, kBuffer))) {}
  ~PlainDisk() {
    if (fd_ >= 0) ::close(fd_);
    free(buf_);
  }
  PlainDisk(const PlainDisk&) = delete;
  PlainDisk& operator=(const PlainDisk&) = delete;

  bool ok() const { return fd_ >= 0 && buf_; }
  std::vector<uint8_t> read(uint64_t at, size_t len) {
    if (len > kBuffer || ::pread(fd_, buf_, len, static_cast<off_t>(at)) != static_cast<ssize_t>(len)) return {};
    return {buf_, buf_ + len};
  }
  bool write(uint64_t at, const std::vector<uint8_t>& data) {
    if (data.size() > kBuffer) return false;
    memcpy(buf_, data.data(), data.size());
    return ::pwrite(fd_, buf_, data.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(data.size());
  }

 private:
  static constexpr size_t kBuffer = 64 * 1024;
  int fd_;
  uint8_t* buf_;
};

// A storage handle opened by name, closed (with its buffer) at the end.
class OpenedByName {
 public:
  explicit OpenedByName(const std::string& node) {
    test::output_of([&] {
      h_ = kqHalSdmmcOpenDev(kTypeCode, kHubPort, node.c_str(), O_RDWR);
      if (h_ && kqHalSdmmcDualBufferAlloc(h_, &buf_, nullptr, 0) != 0) buf_ = nullptr;
    });
  }
  ~OpenedByName() {
    test::output_of([&] {
      if (buf_) kqHalSdmmcDualBufferFree(h_, buf_, nullptr);
      kqHalSdmmcClose(&h_);
    });
  }
  OpenedByName(const OpenedByName&) = delete;
  OpenedByName& operator=(const OpenedByName&) = delete;

  kqHalHandle get() const { return h_; }
  uint8_t* buf() const { return static_cast<uint8_t*>(buf_); }

 private:
  kqHalHandle h_ = nullptr;
  void* buf_ = nullptr;
};

// `len` bytes that differ from sector to sector and from `seed` to `seed`,
// and are nowhere zero.
std::vector<uint8_t> pattern(uint64_t sector, size_t len, uint8_t seed) {
  std::vector<uint8_t> v(len);
  for (size_t i = 0; i < len; ++i) v[i] = static_cast<uint8_t>((sector + i / kSector) * 31 + i * 7 + seed) | 1;
  return v;
}

TEST(LargeDiskVm, SectorsPastTwoAndFourGiBLandAtTheirByteOffsets) {
  const std::string node = disk_by_link("/ata2/");
  ASSERT_FALSE(node.empty()) << "no disk on the AHCI controller's second port";
  const uint64_t bytes = number_setting("KQHAL_VM_LARGE_DISK_GB") * kGiB;
  ASSERT_GT(bytes, 4 * kGiB);
  const OpenedByName opened(node);
  const kqHalHandle h = opened.get();
  ASSERT_NE(h, nullptr) << node << " does not open";
  ASSERT_NE(opened.buf(), nullptr);
  EXPECT_EQ(h->hTotalSize, bytes);
  EXPECT_EQ(h->hSectorSize, kSector);
  EXPECT_EQ(h->hSectorNum, bytes / kSector);
  uint8_t* buf = opened.buf();
  PlainDisk plain(node);
  ASSERT_TRUE(plain.ok());

  const uint64_t last = bytes / kSector - 1;
  const struct {
    const char* where;
    uint64_t sector;
    uint32_t sectors;
  } cases[] = {
      {"just past 2 GiB", 2 * kGiB / kSector + 3, 8},
      {"across 4 GiB", 4 * kGiB / kSector - 2, 4},
      {"past 4 GiB", 4 * kGiB / kSector + 17, 8},
      {"past 5 GiB", 5 * kGiB / kSector + 1001, 16},
      {"the last sector", last, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const uint64_t at = c.sector * kSector;
    const int size = static_cast<int>(c.sectors * kSector);
    const auto written = pattern(c.sector, static_cast<size_t>(size), 0x10);
    memcpy(buf, written.data(), written.size());
    int result = 0;
    test::output_of([&] { result = kqHalSdmmcWrite(h, static_cast<int>(c.sector), buf, size); });
    ASSERT_EQ(result, size);
    EXPECT_TRUE(plain.read(at, written.size()) == written) << "the library's write is not at byte " << at;
    if (at >= 4 * kGiB) {
      EXPECT_TRUE(plain.read(at % (4 * kGiB), written.size()) == std::vector<uint8_t>(written.size(), 0))
          << "the write also landed 4 GiB lower, at byte " << at % (4 * kGiB);
    }

    const auto put = pattern(c.sector, static_cast<size_t>(size), 0x80);
    ASSERT_TRUE(plain.write(at, put));
    memset(buf, 0, static_cast<size_t>(size));
    test::output_of([&] { result = kqHalSdmmcRead(h, static_cast<int>(c.sector), buf, size); });
    ASSERT_EQ(result, size);
    EXPECT_EQ(memcmp(buf, put.data(), put.size()), 0) << "the library's read is not from byte " << at;
  }
  // No sector past the end.
  int result = 0;
  test::output_of([&] { result = kqHalSdmmcRead(h, static_cast<int>(last + 1), buf, kSector); });
  EXPECT_EQ(result, -1);
}

}  // namespace
}  // namespace kqhal::vm
