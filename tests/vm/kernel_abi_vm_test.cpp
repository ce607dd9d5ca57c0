// The requests the library sends to the kernel it runs on, against that
// kernel's own request numbers and record layouts. A request record that
// holds a pointer has another size on a 32-bit kernel than on a 64-bit one
// (struct mtd_oob_buf is 12 bytes on the board, 16 on a PC), and the MTD
// requests carry that size in their number; SG_IO carries none, so there
// the record's layout is all the kernel and the library agree on.
//
// The kernel's side is /etc/kernel_abi.txt, compiled on the host from
// kernel_abi.c by the guest kernel's build system with its own headers and
// configuration (kernel_abi.sh): the numbers the kernel's switch statements
// compare with. The library's side is what reaches the kernel boundary
// while MTD and storage calls run (recorded in front of the real kernel),
// and the layouts of the records it fills, from the headers it is built
// with. Uses erase blocks 4-5 of "rest" (MTD 16) and sector 8192 of the
// SATA disk.
#include <gtest/gtest.h>
#include <mtd/mtd-abi.h>
#include <scsi/sg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kqhal.h"
#include "mtd.h"
#include "os/kernel.h"
#include "sim/kernel/trace_kernel.h"
#include "storage/identify.h"  // hal_read_disk_serial
#include "support/open_handle.h"
#include "support/stdout_capture.h"
#include "vm/vm_support.h"

namespace kqhal::vm {
namespace {

constexpr int kRest = 16;
constexpr uint32_t kEraseAt = 4 * kBlock;
constexpr uint32_t kEccAt = 5 * kBlock;

// NAME -> value, from /etc/kernel_abi.txt.
std::map<std::string, unsigned long> kernel_values() {
  std::map<std::string, unsigned long> values;
  std::ifstream in("/etc/kernel_abi.txt");
  std::string name, value;
  while (in >> name >> value) values[name] = std::stoul(value, nullptr, 16);
  return values;
}

// The text of the calls a TraceKernel records, in memory.
struct TraceText {
  TraceText() : file(open_memstream(&text, &size)) {}
  ~TraceText() {
    fclose(file);
    free(text);
  }
  TraceText(const TraceText&) = delete;
  TraceText& operator=(const TraceText&) = delete;

  char* text = nullptr;
  size_t size = 0;
  FILE* file;
};

// An SG_IO record as the kernel reads it: its fields at the kernel's
// offsets.
struct SgRecord {
  int interface_id;
  unsigned cmd_len, opcode, dxfer_len, timeout;
};

// Passes every request on to the real kernel and counts the ioctls by
// number, decodes each SG_IO record with the kernel's layout, and keeps the
// trace of every call for a failure's message. (The trace's buffer is a
// base, so it is made before the TraceKernel writing to it and outlives it.)
class RequestRecorder : private TraceText, public sim::TraceKernel {
 public:
  explicit RequestRecorder(const std::map<std::string, unsigned long>& kernel)
      : TraceKernel(os::kernel(), TraceText::file), kernel_(kernel) {}
  int ioctl(int fd, unsigned long request, void* arg) override {
    ++sent[request];
    if (request == kernel_.at("SG_IO") && arg) sg_records.push_back(as_the_kernel_reads(arg));
    return TraceKernel::ioctl(fd, request, arg);
  }
  std::string trace() {
    fflush(TraceText::file);
    return std::string(text, size);
  }

  std::map<unsigned long, int> sent;
  std::vector<SgRecord> sg_records;

 private:
  template <typename T>
  T field(const void* record, const char* name) const {
    T value;
    memcpy(&value, static_cast<const uint8_t*>(record) + kernel_.at(std::string("offsetof_sg_io_hdr_") + name),
           sizeof value);
    return value;
  }
  SgRecord as_the_kernel_reads(const void* record) const {
    // The command pointer is as wide as the kernel's (the guest program is
    // of the kernel's architecture). A record laid out for another ABI
    // reads a null or foreign pointer here; null is not followed.
    const auto* command = field<const uint8_t*>(record, "cmdp");
    return {field<int32_t>(record, "interface_id"), field<uint8_t>(record, "cmd_len"),
            command ? command[0] : 0x100u, field<uint32_t>(record, "dxfer_len"),
            field<uint32_t>(record, "timeout")};
  }

  const std::map<std::string, unsigned long>& kernel_;
};

// The MTD calls that send each of the MTD requests once at least:
// MEMERASE, MEMWRITE, MEMWRITEOOB, MEMREADOOB, and ECCGETSTATS after a read
// that the ECC cannot correct.
void run_mtd_calls() {
  MtdDevice rest(kRest);
  ASSERT_TRUE(rest.ok());
  // A page whose first ECC step holds two flipped bits, stored as is.
  ASSERT_TRUE(rest.erase(kEccAt, kBlock));
  std::vector<uint8_t> page(kPage, 0xA7), stored(kPage), spare(kSpare);
  ASSERT_EQ(::pwrite(rest.fd, page.data(), kPage, kEccAt), static_cast<ssize_t>(kPage));
  ASSERT_TRUE(rest.read_raw(kEccAt, stored, spare));
  stored[5] ^= 0x01;
  stored[77] ^= 0x02;
  ASSERT_TRUE(rest.erase(kEccAt, kBlock));
  ASSERT_TRUE(rest.write_raw(kEccAt, stored, spare));

  ASSERT_EQ(Mtd_Open("rest"), kRest);
  const std::vector<uint8_t> data(kPage, 0x5C), extra = {0x01, 0x02, 0x03, 0x04};
  std::vector<uint8_t> back(kPage);
  uint8_t spare_back[256];
  EXPECT_EQ(Mtd_Erase(kRest, kEraseAt, kBlock), 1);
  EXPECT_EQ(Mtd_WiteWithSpare(kRest, kEraseAt, data.data(), kPage, extra.data(), extra.size()), 1);
  EXPECT_EQ(Mtd_WiteWithSpare(kRest, kEraseAt + kPage, nullptr, 0, extra.data(), extra.size()), 1);
  EXPECT_EQ(Mtd_ReadSpare(kRest, kEraseAt, spare_back, kSpare), kSpare);
  EXPECT_EQ(Mtd_Read(kRest, kEraseAt, back.data(), kPage), kPage);
  EXPECT_EQ(back, data);
  EXPECT_EQ(Mtd_Read(kRest, kEccAt, back.data(), kPage), kPage);  // logs the ECC failure
  EXPECT_EQ(Mtd_Close(kRest), 1);
}

// The storage calls that send the block-device requests and SG_IO (ATA
// IDENTIFY for the serial, TEST UNIT READY for the sense key).
void run_storage_calls() {
  const std::string sata = disk_by_link("/ata1/");
  ASSERT_FALSE(sata.empty());
  test::OpenHandle handle(sata);  // BLKGETSIZE64, BLKSSZGET
  ASSERT_GE(handle->hDualFd[0], 0);
  handle->noFlush = 0;  // BLKFLSBUF before every transfer
  memset(handle.buf(), 0x6B, 512);
  // Sector 8192 of the SATA disk: no other suite uses it.
  EXPECT_EQ(hDevBlock_block_sector_write(handle.get(), 8192, handle.buf(), 512), 512);
  EXPECT_EQ(hDevBlock_block_sector_read(handle.get(), 8192, handle.buf(), 512), 512);
  t_DiskSerial serial{};
  serial.path = sata.c_str();
  EXPECT_EQ(hal_read_disk_serial(&serial), 0);
  EXPECT_EQ(std::string(serial.serial, strnlen(serial.serial, sizeof serial.serial)), setting("KQHAL_VM_AHCI_SERIAL"));
  EXPECT_EQ(GetSenseKey(handle->hDualFd[0]), 0);
}

TEST(KernelAbiVm, EveryRequestTheLibrarySendsIsTheKernels) {
  const auto kernel = kernel_values();
  ASSERT_FALSE(kernel.empty()) << "no /etc/kernel_abi.txt";
  RequestRecorder recorder(kernel);
  {
    os::ScopedKernel scoped(recorder);
    test::output_of([] { run_mtd_calls(); });
    run_storage_calls();
  }
  // Requests the calls above must have sent; BLKGETSIZE is only the
  // fallback of a failed BLKGETSIZE64.
  const char* needed[] = {"MEMERASE", "MEMWRITE",     "MEMWRITEOOB", "MEMREADOOB", "ECCGETSTATS",
                          "SG_IO",    "BLKGETSIZE64", "BLKSSZGET",   "BLKFLSBUF"};
  const char* known[] = {"BLKGETSIZE"};
  std::map<unsigned long, std::string> name_of;
  for (const char* name : needed) {
    ASSERT_TRUE(kernel.count(name)) << name << " missing from /etc/kernel_abi.txt";
    name_of[kernel.at(name)] = name;
  }
  for (const char* name : known) name_of[kernel.at(name)] = name;
  for (const char* name : needed) {
    const unsigned long number = kernel.at(name);
    const int times = recorder.sent.count(number) ? recorder.sent.at(number) : 0;
    printf("kernel abi: %-12s 0x%08lx sent %d time(s)\n", name, number, times);
    EXPECT_GT(times, 0) << "the library never sent the kernel's " << name << " (0x" << std::hex << number << ")";
  }
  for (const auto& [number, times] : recorder.sent) {
    EXPECT_TRUE(name_of.count(number)) << "the library sent 0x" << std::hex << number << std::dec << " " << times
                                       << " time(s): none of the kernel's requests";
  }
  // The SCSI commands the storage calls send (ATA PASS-THROUGH (12) with
  // IDENTIFY DEVICE's 512 bytes, TEST UNIT READY), as the kernel reads them.
  struct Command {
    unsigned opcode, cmd_len, dxfer_len, timeout;
  };
  const Command commands[] = {{0xA1, 12, 512, 2000}, {0x00, 6, 0, 1000}};
  ASSERT_EQ(recorder.sg_records.size(), std::size(commands));
  for (size_t i = 0; i < std::size(commands); ++i) {
    const SgRecord& got = recorder.sg_records[i];
    const Command& want = commands[i];
    printf("kernel abi: SG_IO as the kernel reads it: interface '%c', command 0x%02x of %u bytes, %u data bytes, %u ms\n",
           got.interface_id, got.opcode, got.cmd_len, got.dxfer_len, got.timeout);
    EXPECT_EQ(got.interface_id, 'S') << i;
    EXPECT_EQ(got.opcode, want.opcode) << i;
    EXPECT_EQ(got.cmd_len, want.cmd_len) << i;
    EXPECT_EQ(got.dxfer_len, want.dxfer_len) << i;
    EXPECT_EQ(got.timeout, want.timeout) << i;
  }
  if (HasFailure()) ADD_FAILURE() << "the requests made:\n" << recorder.trace();
}

// The records the library fills for the kernel, as the library is built,
// against the kernel's layout. A pointer, or a 64-bit field after one,
// moves with the ABI.
TEST(KernelAbiVm, RequestRecordsHaveTheKernelsLayout) {
  const auto kernel = kernel_values();
  ASSERT_FALSE(kernel.empty()) << "no /etc/kernel_abi.txt";
  struct Field {
    const char* name;
    unsigned long library;
  };
  const Field fields[] = {
      {"sizeof_erase_info_user", sizeof(erase_info_user)},
      {"sizeof_mtd_oob_buf", sizeof(mtd_oob_buf)},
      {"offsetof_mtd_oob_buf_ptr", offsetof(mtd_oob_buf, ptr)},
      {"sizeof_mtd_write_req", sizeof(mtd_write_req)},
      {"offsetof_mtd_write_req_usr_data", offsetof(mtd_write_req, usr_data)},
      {"offsetof_mtd_write_req_usr_oob", offsetof(mtd_write_req, usr_oob)},
      {"offsetof_mtd_write_req_mode", offsetof(mtd_write_req, mode)},
      {"sizeof_mtd_ecc_stats", sizeof(mtd_ecc_stats)},
      {"sizeof_sg_io_hdr", sizeof(sg_io_hdr_t)},
      {"offsetof_sg_io_hdr_dxfer_len", offsetof(sg_io_hdr_t, dxfer_len)},
      {"offsetof_sg_io_hdr_dxferp", offsetof(sg_io_hdr_t, dxferp)},
      {"offsetof_sg_io_hdr_cmdp", offsetof(sg_io_hdr_t, cmdp)},
      {"offsetof_sg_io_hdr_sbp", offsetof(sg_io_hdr_t, sbp)},
      {"offsetof_sg_io_hdr_timeout", offsetof(sg_io_hdr_t, timeout)},
      {"offsetof_sg_io_hdr_usr_ptr", offsetof(sg_io_hdr_t, usr_ptr)},
      {"offsetof_sg_io_hdr_status", offsetof(sg_io_hdr_t, status)},
      {"offsetof_sg_io_hdr_host_status", offsetof(sg_io_hdr_t, host_status)},
      {"offsetof_sg_io_hdr_resid", offsetof(sg_io_hdr_t, resid)},
      {"offsetof_sg_io_hdr_info", offsetof(sg_io_hdr_t, info)},
  };
  for (const Field& f : fields) {
    ASSERT_TRUE(kernel.count(f.name)) << f.name << " missing from /etc/kernel_abi.txt";
    printf("kernel abi: %-32s library %3lu kernel %3lu\n", f.name, f.library, kernel.at(f.name));
    EXPECT_EQ(f.library, kernel.at(f.name)) << f.name;
  }
}

}  // namespace
}  // namespace kqhal::vm
