// The guest program's helpers; see vm_support.h.
#include "vm/vm_support.h"

#include <fcntl.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "mtd.h"
#include "os/linux_kernel.h"
#include "tools/capture/raw_pages.h"

namespace kqhal::vm {

// An unreadable release records a test failure without stopping the test, and the caller goes on
// with kBoardKernel. If uname itself fails, the zeroed name makes the message show an empty
// release.
sim::KernelSeries guest_kernel() {
  utsname name{};
  std::optional<sim::KernelSeries> series;
  if (uname(&name) == 0) series = sim::KernelSeries::parse(name.release);
  if (!series) ADD_FAILURE() << "no kernel series in the release \"" << name.release << "\"";
  return series.value_or(sim::kBoardKernel);
}

// Only an unset variable is a failure; one exported empty passes as an empty string.
std::string setting(const char* name) {
  const char* value = getenv(name);
  if (!value) ADD_FAILURE() << name << " is not set: the guest's /init exports it from guest.conf";
  return value ? value : "";
}

// Base 0 takes the radix from the prefix: "0x20" gives 32, "020" gives 16. Text with no leading
// number gives 0.
uint32_t number_setting(const char* name) { return static_cast<uint32_t>(strtoul(setting(name).c_str(), nullptr, 0)); }

// Entries of /sys/block are links into the device tree, so the fragment is matched against the
// link's target, which names the bus path. With several matches the first in directory order wins,
// and that order is unspecified.
std::string disk_by_link(const char* fragment) {
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block")) {
    std::string name = entry.path().filename();
    if (name.rfind("sd", 0) != 0) continue;
    // With an error code, an entry that can't be read as a link is passed over instead of
    // throwing.
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.find(fragment) != std::string::npos) return "/dev/" + name;
  }
  return "";
}

// Gives the first line without its newline, or an empty string when the attribute can't be opened.
std::string mtd_attribute(int index, const char* name) {
  std::ifstream in("/sys/class/mtd/mtd" + std::to_string(index) + "/" + name);
  std::string text;
  std::getline(in, text);
  return text;
}

MtdDevice::MtdDevice(int index) : fd(::open(("/dev/mtd" + std::to_string(index)).c_str(), O_RDWR | O_CLOEXEC)) {}

MtdDevice::~MtdDevice() {
  if (fd >= 0) ::close(fd);
}

mtd_ecc_stats MtdDevice::ecc_stats() const {
  mtd_ecc_stats stats{};
  EXPECT_EQ(::ioctl(fd, ECCGETSTATS, &stats), 0);
  return stats;
}

// The ioctl gives 1 for a bad block, 0 for a good one and -1 with errno on failure.
int MtdDevice::is_bad(uint64_t offset) const {
  loff_t at = static_cast<loff_t>(offset);
  return ::ioctl(fd, MEMGETBADBLOCK, &at);
}

bool MtdDevice::read_raw(uint64_t offset, std::vector<uint8_t>& data, std::vector<uint8_t>& spare) const {
  // As the capture reads them: MEMREAD raw where the kernel has it, else
  // the descriptor's raw mode; straight to the kernel, as every request
  // here, past any kernel a test put in front of the library.
  static os::LinuxKernel direct;
  tools::RawPageReader reader(fd, kPage, kSpare, direct);
  const int err = reader.read(offset, data, spare);
  // The reader returns its error code, so it is copied to errno for callers, as a failed ioctl
  // would leave it.
  if (err) errno = err;
  return err == 0;
}

// Raw mode bypasses the driver's ECC: data and spare reach the flash exactly as given.
bool MtdDevice::write_raw(uint64_t offset, const std::vector<uint8_t>& data, const std::vector<uint8_t>& spare) const {
  mtd_write_req request{};
  request.start = offset;
  request.len = data.size();
  request.ooblen = spare.size();
  request.usr_data = reinterpret_cast<uintptr_t>(data.data());
  request.usr_oob = reinterpret_cast<uintptr_t>(spare.data());
  request.mode = MTD_OPS_RAW;
  return ::ioctl(fd, MEMWRITE, &request) == 0;
}

bool MtdDevice::erase(uint64_t offset, uint32_t len) const {
  erase_info_user request{static_cast<uint32_t>(offset), len};
  return ::ioctl(fd, MEMERASE, &request) == 0;
}

// A short read shortens the result and a failed one empties it, so callers must check the size.
std::vector<uint8_t> MtdDevice::read(uint64_t offset, size_t len) const {
  std::vector<uint8_t> bytes(len);
  ssize_t n = ::pread(fd, bytes.data(), len, static_cast<off_t>(offset));
  bytes.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return bytes;
}

// Finds blocks the kernel counts as good although a bad-block marker position in the spare of page
// 0 or 1 isn't 0xFF. With 0x20000-byte blocks and 2048-byte pages, block 3 is checked at 0x60000
// and 0x60800.
std::vector<uint32_t> MtdDevice::stray_marker_blocks() const {
  mtd_info_user info{};
  std::vector<uint32_t> blocks;
  if (::ioctl(fd, MEMGETINFO, &info) != 0) {
    ADD_FAILURE() << "MEMGETINFO: " << strerror(errno);
    return blocks;
  }
  std::vector<uint8_t> data(info.writesize), spare(info.oobsize);
  for (uint32_t block = 0; block < info.size / info.erasesize; ++block) {
    const uint64_t at = uint64_t{block} * info.erasesize;
    // A failed query (-1) skips the block too.
    if (is_bad(at) != 0) continue;
    for (uint32_t page = 0; page < 2; ++page) {
      if (read_raw(at + page * info.writesize, data, spare) && (spare[0] != 0xFF || spare[1] != 0xFF)) {
        blocks.push_back(block);
        // One marked page is enough; going on could list the block twice.
        break;
      }
    }
  }
  return blocks;
}

OpenPartition::OpenPartition(const char* name) : id_(Mtd_Open(name)) {}

OpenPartition::~OpenPartition() {
  // 255 is the id of a failed open, which leaves nothing to close.
  if (id_ != 255) Mtd_Close(id_);
}

}  // namespace kqhal::vm
