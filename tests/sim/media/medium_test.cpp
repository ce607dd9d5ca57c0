// The media behind simulated disks and NAND chips: both kinds (memory and
// file) keep the same bytes; a file medium stays sparse, checks its file
// when opened, and holds its range locks in the kernel, against other open
// files and other processes; a NAND chip on a file shared by two processes
// loses none of their programs.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "sim/media/file_medium.h"
#include "sim/media/memory_medium.h"
#include "sim/nand/nand_chip.h"

// The file medium's reads and writes, made to come back interrupted or
// short as a kernel may make them (a signal, a full pipe of a FUSE file, a
// network file system): this program's own pread64 and pwrite64 stand in
// front of the C library's, for the descriptor a test names.
namespace {
struct TransferFault {
  int fd = -1;            // the descriptor whose transfers are disturbed
  int interruptions = 0;  // this many calls fail with EINTR first
  size_t most = 0;        // each call moves at most this many bytes (0: all)
} g_fault;

template <typename Real>
Real real(const char* name) {
  return reinterpret_cast<Real>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" ssize_t pread64(int fd, void* buf, size_t n, off64_t at) {
  static const auto next = real<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  if (fd == g_fault.fd && g_fault.interruptions > 0) return --g_fault.interruptions, errno = EINTR, -1;
  if (fd == g_fault.fd && g_fault.most && n > g_fault.most) n = g_fault.most;
  return next(fd, buf, n, at);
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  if (fd == g_fault.fd && g_fault.interruptions > 0) return --g_fault.interruptions, errno = EINTR, -1;
  if (fd == g_fault.fd && g_fault.most && n > g_fault.most) n = g_fault.most;
  return next(fd, buf, n, at);
}

namespace kqhal::sim {
namespace {
namespace fs = std::filesystem;

class MediumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kqhal-medium-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
  return v;
}

TEST_F(MediumTest, BothKindsKeepTheSameBytes) {
  constexpr uint64_t kSize = 3 * MemoryMedium::kChunkBytes + 100;
  for (uint8_t blank : {0x00, 0xFF}) {
    std::vector<std::unique_ptr<Medium>> media;
    media.push_back(std::make_unique<MemoryMedium>(kSize, blank));
    media.push_back(FileMedium::create(dir_ / "medium.img", kSize, blank));
    for (auto& m : media) {
      SCOPED_TRACE(m->as_memory() ? "memory" : "file");
      std::vector<uint8_t> out(200);
      ASSERT_EQ(m->read(kSize - 200, out.data(), out.size()), 0);
      EXPECT_EQ(out, std::vector<uint8_t>(200, blank)) << "never written: the blank byte";
      // Across a chunk boundary, then a fill over part of it.
      const std::vector<uint8_t> data = bytes(5000, blank);
      const uint64_t at = MemoryMedium::kChunkBytes - 2500;
      ASSERT_EQ(m->write(at, data.data(), data.size()), 0);
      ASSERT_EQ(m->fill(at + 1000, 100, 0x3C), 0);
      std::vector<uint8_t> want = data;
      std::fill(want.begin() + 1000, want.begin() + 1100, 0x3C);
      std::vector<uint8_t> back(data.size());
      ASSERT_EQ(m->read(at, back.data(), back.size()), 0);
      EXPECT_EQ(back, want);
      EXPECT_EQ(m->at(at - 1), blank);
      // Outside the medium: refused, nothing moved.
      EXPECT_EQ(m->read(kSize - 10, out.data(), 11), EINVAL);
      EXPECT_EQ(m->write(kSize, data.data(), 1), EINVAL);
      // A snapshot in memory, and back.
      std::unique_ptr<Medium> copy = m->clone();
      ASSERT_EQ(m->fill(0, kSize, blank), 0);
      EXPECT_EQ(m->at(at), blank);
      ASSERT_EQ(m->assign(*copy), 0);
      ASSERT_EQ(m->read(at, back.data(), back.size()), 0);
      EXPECT_EQ(back, want);
    }
  }
}

TEST_F(MediumTest, AFileMediumIsSparseAndCheckedWhenOpened) {
  constexpr uint64_t kTerabyte = 1ull << 40;
  const fs::path path = dir_ / "disk.img";
  {
    auto disk = FileMedium::create(path, kTerabyte, 0);
    const std::vector<uint8_t> sector = bytes(512, 1);
    ASSERT_EQ(disk->write(kTerabyte - 512, sector.data(), sector.size()), 0);
    EXPECT_LE(disk->stored_bytes(), 64u * 1024) << "only what was written takes space";
  }
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "owner only";
  auto again = FileMedium::open(path, kTerabyte, 0, "the disk image");
  EXPECT_EQ(again->at(kTerabyte - 512), bytes(512, 1)[0]);
  try {
    FileMedium::open(path, kTerabyte + 512, 0, "the disk image");
    FAIL() << "a file of another size opened";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), ("the disk image " + path.string() + " holds 1099511627776 bytes, not 1099511628288").c_str());
  }
  EXPECT_THROW(FileMedium::open(dir_, 4096, 0, "the disk image"), std::runtime_error) << "a folder";
  EXPECT_THROW(FileMedium::open(dir_ / "none.img", 4096, 0, "the disk image"), std::runtime_error);
  // A file that cannot be written is read; writes to it fail.
  ASSERT_EQ(chmod(path.c_str(), 0400), 0);
  if (geteuid() != 0) {  // root writes anyway
    auto read_only = FileMedium::open(path, kTerabyte, 0, "the disk image");
    uint8_t b = 0;
    EXPECT_EQ(read_only->write(0, &b, 1), EROFS);
  }
}

// The descriptor a file medium reads and writes through: the newest one
// of this process open on `path`.
int descriptor_of(const fs::path& path) {
  int found = -1;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == path) found = std::max(found, std::stoi(e.path().filename().string()));
  }
  return found;
}

TEST_F(MediumTest, AFileMediumMovesEveryByteThroughInterruptionsAndShortTransfers) {
  const fs::path path = dir_ / "disk.img";
  auto medium = FileMedium::create(path, 1 << 20, 0);
  g_fault.fd = descriptor_of(path);
  ASSERT_GE(g_fault.fd, 0);
  const std::vector<uint8_t> data = bytes(10000, 3);
  for (const TransferFault fault : {TransferFault{g_fault.fd, 3, 0}, TransferFault{g_fault.fd, 0, 999}}) {
    SCOPED_TRACE(fault.interruptions ? "interrupted" : "short");
    g_fault = fault;
    EXPECT_EQ(medium->write(4096, data.data(), data.size()), 0);
    g_fault = fault;
    std::vector<uint8_t> back(data.size());
    EXPECT_EQ(medium->read(4096, back.data(), back.size()), 0);
    g_fault.fd = -1;
    EXPECT_EQ(back, data);
    std::vector<uint8_t> on_file(data.size());
    const int plain = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::pread(plain, on_file.data(), on_file.size(), 4096), static_cast<ssize_t>(on_file.size()));
    ::close(plain);
    EXPECT_EQ(on_file, data) << "every byte reached the file";
    g_fault.fd = descriptor_of(path);
  }
  g_fault = {};
  // An image larger than the medium it is to hold is refused as well as a
  // smaller one: its bytes past the end would be lost or belong to another
  // geometry.
  ASSERT_EQ(::truncate(path.c_str(), (1 << 20) + 512), 0);
  try {
    FileMedium::open(path, 1 << 20, 0, "the disk image");
    FAIL() << "a larger file opened";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), ("the disk image " + path.string() + " holds 1049088 bytes, not 1048576").c_str());
  }
}

// Whether another open file of `path` would be refused a lock of `type`
// on [offset, offset + len): what F_OFD_GETLK reports.
bool locked_against(const fs::path& path, short type, off_t offset, off_t len) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock range{};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = offset;
  range.l_len = len;
  EXPECT_EQ(::fcntl(fd, F_OFD_GETLK, &range), 0);
  ::close(fd);
  return range.l_type != F_UNLCK;
}

TEST_F(MediumTest, RangeLocksHoldTheirBytesAgainstOtherOpenFiles) {
  const fs::path path = dir_ / "nand.img";
  auto medium = FileMedium::create(path, 1 << 20, 0xFF);
  {
    RangeLock exclusive = medium->lock(4096, 2112, true);
    EXPECT_EQ(exclusive.error(), 0);
    EXPECT_TRUE(locked_against(path, F_RDLCK, 5000, 10)) << "inside the range";
    EXPECT_FALSE(locked_against(path, F_WRLCK, 4096 + 2112, 100)) << "next to it";
    RangeLock moved = std::move(exclusive);
    EXPECT_TRUE(locked_against(path, F_WRLCK, 4096, 1)) << "moved, still held";
  }
  EXPECT_FALSE(locked_against(path, F_WRLCK, 0, 1 << 20)) << "released when it goes";
  RangeLock shared = medium->lock(0, 8192, false);
  EXPECT_FALSE(locked_against(path, F_RDLCK, 0, 8192)) << "readers share";
  EXPECT_TRUE(locked_against(path, F_WRLCK, 100, 1)) << "a writer waits";
  EXPECT_EQ(MemoryMedium(4096).lock(0, 4096, true).error(), 0) << "a memory medium's lock holds nothing";
}

// Two processes program halves of the same pages of one chip image at
// once; each page program is one operation under its page's lock, so both
// halves of every page land (without the lock, one process's read-modify-
// write of a page would put back what the other had not yet programmed).
TEST_F(MediumTest, ProcessesSharingAChipImageLoseNoProgram) {
  const NandGeometry g{.page_size = 2048, .spare_size = 64, .pages_per_block = 64, .block_count = 16};
  const fs::path path = dir_ / "nand.img";
  FileMedium::create(path, g.array_size(), 0xFF);
  const std::vector<uint8_t> data = bytes(g.page_size, 7);
  int start[2];
  ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
  pid_t children[2];
  for (int half = 0; half < 2; ++half) {
    children[half] = fork();
    if (children[half] == 0) {
      NandChip chip(g, FileMedium::open(path, g.array_size(), 0xFF, "the NAND image"));
      ::close(start[1]);
      char go;
      if (::read(start[0], &go, 1) != 0) _exit(2);  // both start when the pipe closes
      std::vector<uint8_t> page(g.page_size, 0xFF);
      std::copy(data.begin() + half * 1024, data.begin() + half * 1024 + 1024, page.begin() + half * 1024);
      for (uint32_t p = 0; p < g.page_count(); ++p) {
        if (chip.program(p, page.data(), nullptr, 0, 0) != 0) _exit(1);
      }
      _exit(0);
    }
  }
  ::close(start[0]);
  ::close(start[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  NandChip chip(g, FileMedium::open(path, g.array_size(), 0xFF, "the NAND image"));
  for (uint32_t p = 0; p < g.page_count(); ++p) ASSERT_EQ(chip.page_data(p), data) << "page " << p;
}

}  // namespace
}  // namespace kqhal::sim
