// Helpers of the guest's test program: the hardware settings /init exports,
// disks found by the driver they hang off, an MTD partition opened for one
// test, and the kernel requests the tests use to set up flash states or to
// check the library's results independently of it.
#pragma once

#include <gtest/gtest.h>
#include <mtd/mtd-abi.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/kernel/kernel_series.h"

namespace kqhal::vm {

// The guest's NAND chip (guest.conf) and its "raw" partition.
inline constexpr int kRaw = 15;
inline constexpr uint32_t kRawSize = 0x2000000;
inline constexpr uint32_t kBlock = 0x20000;
inline constexpr uint32_t kPage = 2048;
inline constexpr uint32_t kSpare = 64;

// The series of the guest's kernel (uname), as the simulated board's
// kernel table names it.
sim::KernelSeries guest_kernel();

// The value of a KQHAL_VM_* setting; the test fails when it is missing.
std::string setting(const char* name);
// The setting as a number.
uint32_t number_setting(const char* name);

// "/dev/sdX" of the disk whose /sys/block link contains `fragment`
// ("/ata1/" for the SATA disk, "/ata2/" for the disk larger than 4 GiB,
// "/pseudo_" for scsi_debug, "/usb" for the USB disk), or "" when none
// does. Letters follow probe order, so disks are
// told apart by where they hang, not by name.
std::string disk_by_link(const char* fragment);

// The text of a sysfs attribute of mtd<index> without its newline.
std::string mtd_attribute(int index, const char* name);

// Direct kernel requests on /dev/mtd<index> (a descriptor of its own).
struct MtdDevice {
  explicit MtdDevice(int index);
  ~MtdDevice();
  MtdDevice(const MtdDevice&) = delete;
  MtdDevice& operator=(const MtdDevice&) = delete;

  bool ok() const { return fd >= 0; }
  mtd_ecc_stats ecc_stats() const;
  // MEMGETBADBLOCK: 1 bad, 0 good, -1 the request failed.
  int is_bad(uint64_t offset) const;
  // Page data and spare bytes exactly as stored (no ECC applied): whole
  // pages, data.size() / kPage of them, and their spare bytes.
  bool read_raw(uint64_t offset, std::vector<uint8_t>& data, std::vector<uint8_t>& spare) const;
  // Programs a page's data and spare bytes exactly as given (no ECC).
  bool write_raw(uint64_t offset, const std::vector<uint8_t>& data, const std::vector<uint8_t>& spare) const;
  bool erase(uint64_t offset, uint32_t len) const;
  // Plain read() of len bytes at offset.
  std::vector<uint8_t> read(uint64_t offset, size_t len) const;
  // Erase blocks (partition-relative numbers) that the kernel takes as
  // good now but that carry a bad-block marker (spare byte 0 or 1 of page 0
  // or 1 not 0xFF): the kernel's scan finds them bad when it next attaches
  // the chip, at the next start (this 8-bit chip's scan reads byte 0; byte 1
  // is the marker's second byte on 16-bit chips).
  std::vector<uint32_t> stray_marker_blocks() const;

  int fd;
};

// An MTD partition opened through the library for one test, closed after.
class OpenPartition {
 public:
  explicit OpenPartition(const char* name);
  ~OpenPartition();
  OpenPartition(const OpenPartition&) = delete;
  OpenPartition& operator=(const OpenPartition&) = delete;

  int id() const { return id_; }

 private:
  int id_;
};

}  // namespace kqhal::vm
