// The simulated board's kernel table (sim/kernel/kernel_series.h,
// sim/KERNELS.md) checked on the guest's kernel: each row says whether a
// kernel of the guest's series has a change, and the guest must answer as
// the row says, and as the simulated board set to that series answers.
// The block-semantics table (tests/support/block_semantics.h) runs on each
// of the guest's disks. Uses block 6 of "rest" (MTD 16) and the first and
// last sectors of the SATA, scsi_debug and USB disks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sim/kernel/board.h"
#include "sim/storage/block_disk.h"
#include "sim/storage/storage_topology.h"
#include "support/block_semantics.h"
#include "support/without_sys_admin.h"
#include "vm/vm_support.h"

namespace kqhal::vm {
namespace {

struct GuestDisk {
  const char* name;
  const char* link;  // a part of the disk's /sys/block link
  int unknown_request_error;  // of its driver: libata's, the SCSI midlayer's
  // The simulated board's disk of the same kind, built on `board`; null:
  // the board has none (scsi_debug).
  sim::StorageDevice (*board_disk)(sim::Board& board);
};
const GuestDisk kDisks[] = {
    {"sata", "/ata1/", ENOTTY, [](sim::Board& b) { return sim::add_sata_disk(b); }},
    {"scsi_debug", "/pseudo_", EINVAL, nullptr},
    {"usb", "/usb", EINVAL, [](sim::Board& b) { return sim::add_usb_disk_behind_hub(b, 1); }},
};

// "sdb" of "/dev/sdb".
std::string node_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// A transfer's result and errno (0 when it moved bytes).
struct Outcome {
  ssize_t n;
  int err;
  bool operator==(const Outcome&) const = default;
};

// A direct pread of `length` bytes at sector 2 into a buffer `offset`
// bytes into a page, through `kernel`.
Outcome direct_read(os::Kernel& kernel, const std::string& path, size_t offset, size_t length) {
  const int fd = kernel.open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC, 0);
  if (fd < 0) return {-2, errno};
  test::block_semantics_detail::AlignedBuffer buffer;  // pages enough for an offset and two
  errno = 0;
  const ssize_t n = kernel.pread(fd, buffer.data.get() + offset, length, 1024);
  const int err = n < 0 ? errno : 0;
  kernel.close(fd);
  return {n, err};
}

class KernelTableDiskVm : public testing::TestWithParam<GuestDisk> {
 protected:
  void SetUp() override {
    path_ = disk_by_link(GetParam().link);
    ASSERT_FALSE(path_.empty()) << "no disk under " << GetParam().link;
  }
  std::string path_;
};

// queue/dma_alignment is shown from 6.0 on (kDmaAlignmentAttribute), and a
// direct transfer's buffer must meet it there, the logical block size
// before (kDirectIoDmaAlignment): buffers at every offset that tells the
// rules apart, on the guest's disk and on a simulated disk set to the
// guest's series with the alignment the guest's disk shows.
TEST_P(KernelTableDiskVm, DirectBuffersAnswerAsTheSimulatedBoardSetToThisKernel) {
  const sim::KernelSeries series = guest_kernel();
  const test::DirectIoLimits limits = test::read_direct_io_limits(os::kernel(), node_name(path_), 512);
  EXPECT_EQ(limits.dma_alignment >= 0, sim::kernel_has(series, sim::KernelChange::kDmaAlignmentAttribute))
      << "Linux " << series.name() << ", " << path_ << ": dma_alignment " << limits.dma_alignment;
  printf("kqhal-vm: %s (%s): dma_alignment %lld on %s\n", path_.c_str(), GetParam().name,
         static_cast<long long>(limits.dma_alignment), series.name().c_str());
  sim::Board board;
  board.set_kernel(series);
  auto disk = sim::add_block_disk(board, "/dev/sdb", 512, 32768);
  if (limits.dma_alignment >= 0) disk->set_dma_alignment(static_cast<uint32_t>(limits.dma_alignment));
  struct Case {
    size_t offset, length;
  };
  const Case cases[] = {{0, 1024}, {512, 1024}, {256, 1024}, {64, 1024}, {4, 1024},
                        {1, 512},  {4, 4096},   {4095, 1024}, {0, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "buffer at +" << c.offset << ", " << c.length << " bytes");
    const Outcome guest = direct_read(os::kernel(), path_, c.offset, c.length);
    const Outcome simulated = direct_read(board, "/dev/sdb", c.offset, c.length);
    EXPECT_EQ(simulated.n, guest.n) << "the guest: " << strerror(guest.err) << ", simulated: " << strerror(simulated.err);
    EXPECT_EQ(simulated.err, guest.err);
  }
}

// A guest disk for the block-semantics table.
class GuestTarget : public test::BlockTarget {
 public:
  GuestTarget(std::string path, int unknown_request_error)
      : path_(std::move(path)), unknown_request_error_(unknown_request_error) {}
  os::Kernel& kernel() override { return os::kernel(); }
  std::string path() const override { return path_; }
  uint32_t sector_size() const override { return 512; }
  test::DirectIoLimits direct_io_limits() const override {
    return test::read_direct_io_limits(os::kernel(), node_name(path_), 512);
  }
  int unknown_request_error() const override { return unknown_request_error_; }
  void unprivileged(const std::function<void()>& call) override { test::without_sys_admin(call); }

 private:
  std::string path_;
  int unknown_request_error_;
};

// A request the driver does not know (the board driver's state request
// among them) is refused as the simulated board's disk of the same kind
// refuses it: ENOTTY from libata, EINVAL from the SCSI midlayer.
TEST_P(KernelTableDiskVm, UnknownRequestsAreRefusedAsByTheSimulatedDiskOfTheKind) {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int value = 0;
  errno = 0;
  EXPECT_EQ(::ioctl(fd, 0x5400, &value), -1);
  const int guest = errno;
  ::close(fd);
  EXPECT_EQ(guest, GetParam().unknown_request_error) << strerror(guest);
  if (!GetParam().board_disk) return;
  sim::Board board;
  const sim::StorageDevice disk = GetParam().board_disk(board);
  const int sim_fd = board.open(disk.node.c_str(), O_RDONLY, 0);
  ASSERT_GE(sim_fd, 0);
  errno = 0;
  EXPECT_EQ(board.ioctl(sim_fd, 0x5400, &value), -1);
  EXPECT_EQ(errno, guest) << "the simulated board: " << strerror(errno) << ", the guest: " << strerror(guest);
  board.close(sim_fd);
}

TEST_P(KernelTableDiskVm, DiskAnswersTheBlockSemanticsTable) {
  GuestTarget target(path_, GetParam().unknown_request_error);
  test::run_block_semantics(target);
}

INSTANTIATE_TEST_SUITE_P(Disks, KernelTableDiskVm, testing::ValuesIn(kDisks),
                         [](const testing::TestParamInfo<GuestDisk>& info) { return std::string(info.param.name); });

// MEMREAD from 5.18 on (kMemRead); before, the request is unknown (ENOTTY)
// and nothing is read.
TEST(KernelTableVm, MemReadIsAnsweredFromItsSeriesOn) {
  MtdDevice rest(16);
  ASSERT_TRUE(rest.ok());
  std::vector<uint8_t> data(kPage, 0xA5), spare(kSpare);
  mtd_read_req request{};
  request.start = 6 * kBlock;
  request.len = kPage;
  request.ooblen = kSpare;
  request.usr_data = reinterpret_cast<uintptr_t>(data.data());
  request.usr_oob = reinterpret_cast<uintptr_t>(spare.data());
  request.mode = MTD_OPS_RAW;
  errno = 0;
  const int rc = ::ioctl(rest.fd, MEMREAD, &request);
  if (sim::kernel_has(guest_kernel(), sim::KernelChange::kMemRead)) {
    EXPECT_EQ(rc, 0) << strerror(errno);
  } else {
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, ENOTTY) << strerror(errno);
    EXPECT_EQ(data[0], 0xA5);
  }
}

// The raw file mode, on every kernel: what the capture and the tests read
// raw pages through where MEMREAD is missing. read and pread give the
// cells (a flipped bit as stored, nothing counted) until the descriptor
// goes back to normal mode (the bit corrected and counted); each mode
// change puts the file position at 0; an unknown mode is refused, and so
// are the OTP modes on a chip without OTP.
TEST(KernelTableVm, TheRawFileModeGivesTheCellsAsTheyAre) {
  MtdDevice rest(16);
  ASSERT_TRUE(rest.ok());
  const uint32_t at = 6 * kBlock;
  ASSERT_TRUE(rest.erase(at, kBlock));
  std::vector<uint8_t> data(kPage), stored(kPage), spare(kSpare);
  for (uint32_t i = 0; i < kPage; ++i) data[i] = static_cast<uint8_t>(i * 5 + 3);
  ASSERT_EQ(::pwrite(rest.fd, data.data(), kPage, at), static_cast<ssize_t>(kPage));
  ASSERT_TRUE(rest.read_raw(at, stored, spare));
  EXPECT_EQ(stored, data);
  stored[10] ^= 0x04;  // one flip: corrected through the ECC
  ASSERT_TRUE(rest.erase(at, kBlock));
  ASSERT_TRUE(rest.write_raw(at, stored, spare));

  auto set_mode = [&](uintptr_t mode) { return ::ioctl(rest.fd, MTDFILEMODE, mode); };
  ASSERT_EQ(::lseek(rest.fd, 3 * kPage, SEEK_SET), 3 * kPage);
  const mtd_ecc_stats before = rest.ecc_stats();
  ASSERT_EQ(set_mode(MTD_FILE_MODE_RAW), 0) << strerror(errno);
  EXPECT_EQ(::lseek(rest.fd, 0, SEEK_CUR), 0);
  std::vector<uint8_t> got(kPage);
  ASSERT_EQ(::pread(rest.fd, got.data(), kPage, at), static_cast<ssize_t>(kPage));
  EXPECT_EQ(got[10], data[10] ^ 0x04);
  EXPECT_TRUE(std::equal(got.begin() + 11, got.end(), data.begin() + 11));
  ASSERT_EQ(::pread(rest.fd, got.data(), kPage, at + 8), static_cast<ssize_t>(kPage));  // across pages
  EXPECT_EQ(got[2], data[10] ^ 0x04);
  EXPECT_EQ(got[kPage - 8], 0xFF);
  EXPECT_EQ(rest.ecc_stats().corrected, before.corrected);
  ASSERT_EQ(set_mode(MTD_FILE_MODE_NORMAL), 0);
  ASSERT_EQ(::pread(rest.fd, got.data(), kPage, at), static_cast<ssize_t>(kPage));
  EXPECT_EQ(got[10], data[10]);
  EXPECT_EQ(rest.ecc_stats().corrected, before.corrected + 1);
  errno = 0;
  EXPECT_EQ(set_mode(7), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(set_mode(MTD_FILE_MODE_OTP_FACTORY), -1);
  EXPECT_EQ(errno, EOPNOTSUPP) << strerror(errno);
}

}  // namespace
}  // namespace kqhal::vm
