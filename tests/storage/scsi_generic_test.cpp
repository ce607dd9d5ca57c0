// SCSI generic requests: the request record handed to the kernel, how each
// kind of reply becomes a result and a message on standard error, and the
// ATA IDENTIFY DEVICE command on disks and card readers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <scsi/sg.h>
#include <string.h>

#include <string>
#include <vector>

#include "storage/scsi_generic.h"
#include "kqhal.h"
#include "os/unique_fd.h"
#include "sim/storage/block_disk.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"

namespace kqhal {
namespace {

using sim::ScsiReply;
using sim::Sense;

// A board that keeps a copy of the last SG_IO request record and command
// block as the library handed them over.
class RecordingBoard : public sim::Board {
 public:
  // The copy is taken before the base call, so it holds the record as passed in and not the status
  // fields that a reply fills in. Requests other than SG_IO, or with a null argument, leave the
  // last copy unchanged.
  int ioctl(int fd, unsigned long request, void* arg) override {
    if (request == SG_IO && arg) {
      last_request = *static_cast<const sg_io_hdr*>(arg);
      // cmdp points at memory of the sender, which may be gone once the call returns, so the bytes
      // are copied here. Tests must read last_cdb and not follow last_request.cmdp.
      last_cdb.assign(last_request.cmdp, last_request.cmdp + last_request.cmd_len);
    }
    return sim::Board::ioctl(fd, request, arg);
  }
  sg_io_hdr last_request{};
  std::vector<uint8_t> last_cdb;
};

class ScsiGeneric : public ::testing::Test {
 protected:
  void SetUp() override { fd_ = board_.open("/dev/sdb", O_RDWR | O_CLOEXEC, 0); }
  // The fixture's own descriptor is closed first, so a count above zero means that a test or the
  // library left one open.
  void TearDown() override {
    board_.close(fd_);
    EXPECT_EQ(board_.open_descriptors(), 0u);
  }
  sim::ScsiTarget& scsi() { return disk_->scsi(); }

  // TEST UNIT READY: no data; returns the result and what went to stderr.
  int test_unit_ready(unsigned char* sense, int sense_len, std::string* err) {
    // Six zero bytes are the whole command: TEST UNIT READY has opcode 0x00 and no parameters.
    unsigned char cdb[6] = {};
    testing::internal::CaptureStderr();
    int r = scsi_command(fd_, SG_DXFER_NONE, cdb, sizeof cdb, nullptr, 0, sense, sense_len);
    *err = testing::internal::GetCapturedStderr();
    return r;
  }

  // Order matters: the board must exist before the scope that refers to it and before the disk
  // that is added to it, and it is destroyed last.
  RecordingBoard board_;
  os::ScopedKernel scope_{board_};
  std::shared_ptr<sim::BlockDisk> disk_ = sim::add_block_disk(board_, "/dev/sdb", 512, 8192);
  int fd_ = -1;
};

TEST_F(ScsiGeneric, IdentifySendsAtaPassThroughTwelveAndReturnsTheData) {
  // ATA word 10 starts at byte 20 of the reply. The serial's first four characters form the pairs
  // "WD" and "-W", which read back swapped as "DW" and "W-".
  scsi().identity().serial = "WD-WX61A12345678";
  uint8_t data[512] = {};
  ASSERT_EQ(ata_identify_device(fd_, data, sizeof data), 0);

  const sg_io_hdr& io = board_.last_request;
  EXPECT_EQ(io.interface_id, 'S');
  EXPECT_EQ(io.dxfer_direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(board_.last_cdb,
            (std::vector<uint8_t>{0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00, 0x00}));
  // The record points straight at the caller's array, so the reply lands there without a copy.
  EXPECT_EQ(io.dxferp, data);
  EXPECT_EQ(io.dxfer_len, 512u);
  EXPECT_EQ(io.mx_sb_len, 32);
  // The timeout of an SG_IO record is in milliseconds, so this is two seconds.
  EXPECT_EQ(io.timeout, 2000u);
  EXPECT_EQ(io.iovec_count, 0);
  EXPECT_EQ(io.flags, 0u);
  EXPECT_EQ(io.pack_id, 0);
  EXPECT_EQ(io.usr_ptr, nullptr);
  // The serial, words 10-19, as ATA stores it: byte pairs swapped.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 20, 4), "DWW-");
  EXPECT_EQ(scsi().identify_requests(), 1);
}

struct Outcome {
  const char* what;
  ScsiReply reply;
  int result;
  const char* err;
};

TEST_F(ScsiGeneric, RepliesBecomeResultsAndMessages) {
  // The result is 0 for success, 1 when the device or the path reports an error, and -1 when the
  // ioctl itself fails. CHECK CONDITION is SCSI status 0x02 but prints as 0x1, shifted right by
  // one as in masked_status. The transport error prints two zeros and still gives 1, so those two
  // fields alone do not decide success.
  const Outcome cases[] = {
      {"good", ScsiReply::good(), 0, ""},
      {"check condition, fixed sense", ScsiReply::check_condition(Sense::fixed(sim::kSenseIllegalRequest, 0x24)), 1,
       "device error (status = 0x1;driver_status = 0x8)\n"
       "sense: 70 00 05 00 00 00 00 0a 00 00 00 00 24 00 00 00 00 00\n"},
      {"check condition, descriptor sense", ScsiReply::check_condition(Sense::descriptor(sim::kSenseNotReady, 0x3A)),
       1, "device error (status = 0x1;driver_status = 0x8)\nsense: 72 02 3a 00 00 00 00 00\n"},
      {"driver error", ScsiReply{sim::kScsiStatusGood, {}, 0, 0x06, 0}, 1,
       "device error (status = 0x0;driver_status = 0x6)\nsense:\n"},
      {"transport error", ScsiReply::transport_error(0x01), 1,
       "device error (status = 0x0;driver_status = 0x0)\nsense:\n"},
      {"request refused", ScsiReply::ioctl_failure(EIO), -1, "ioctl failed (ret = -1)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scsi().set_test_unit_ready(c.reply);
    // The array starts with undefined contents. The rows that expect a bare "sense:" hold only if
    // printing follows the length written, not what the array contains.
    unsigned char sense[32];
    std::string err;
    EXPECT_EQ(test_unit_ready(sense, sizeof sense, &err), c.result);
    EXPECT_EQ(err, c.err);
  }
}

TEST_F(ScsiGeneric, SenseBufferIsClearedFirstAndOnlyItsWrittenBytesArePrinted) {
  unsigned char sense[32];
  std::string err;
  // A fill of 0xEE differs from zero, so the clearing shows even though a good reply brings no
  // sense.
  memset(sense, 0xEE, sizeof sense);
  scsi().set_test_unit_ready(ScsiReply::good());
  ASSERT_EQ(test_unit_ready(sense, sizeof sense, &err), 0);
  for (unsigned char b : sense) EXPECT_EQ(b, 0);

  // An 8-byte buffer takes 8 of the 18 bytes of fixed-format sense.
  memset(sense, 0xEE, sizeof sense);
  scsi().set_test_unit_ready(ScsiReply::check_condition(Sense::medium_not_present()));
  ASSERT_EQ(test_unit_ready(sense, 8, &err), 1);
  EXPECT_EQ(err, "device error (status = 0x1;driver_status = 0x8)\nsense: 70 00 02 00 00 00 00 0a\n");
  // Clearing and filling both stop at the length given: bytes 0 to 7 are replaced and byte 8 keeps
  // its fill.
  EXPECT_EQ(sense[8], 0xEE);
}

TEST_F(ScsiGeneric, IdentifyRefusesBadParametersWithoutSendingAnything) {
  uint8_t small[256];
  uint8_t data[512];
  struct {
    int fd;
    void* buf;
    // A length under 512, a null buffer and a negative descriptor are each refused. The length
    // -512 needs a signed comparison: as an unsigned number it would be huge and pass a minimum of
    // 512.
    int len;
  } const cases[] = {{fd_, small, sizeof small}, {fd_, nullptr, 512}, {-1, data, 512}, {fd_, data, -512}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ata_identify_device(c.fd, c.buf, c.len), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "invalid parameter(s)\n");
  }
  EXPECT_EQ(board_.count("/dev/sdb", "ioctl"), 0);
}

TEST_F(ScsiGeneric, CardReaderRefusesTheIdentify) {
  sim::UsbPlace place;
  place.hub_port = 1;
  auto reader = sim::add_card_reader(board_, place);
  // The slot's descriptor is closed when the test body ends, before TearDown counts the open ones.
  os::UniqueFd slot(board_.open(reader.slots[1].node.c_str(), O_RDWR | O_CLOEXEC, 0));
  ASSERT_TRUE(slot.valid());
  uint8_t data[512] = {};
  testing::internal::CaptureStderr();
  // The ioctl succeeds and the refusal comes back as sense data, so the result is 1 and not -1.
  EXPECT_EQ(ata_identify_device(slot.get(), data, sizeof data), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "device error (status = 0x1;driver_status = 0x8)\n"
            "sense: 70 00 05 00 00 00 00 0a 00 00 00 00 20 00 00 00 00 00\n");
  EXPECT_EQ(data[0], 0);  // no identify data arrived
}

}  // namespace
}  // namespace kqhal
