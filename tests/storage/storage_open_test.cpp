// Opening storage by node name and closing: the whole road of a request on
// the simulated board, and every failure releasing what it built.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <string.h>
#include <unistd.h>

#include <functional>

#include "block/block_handle.h"
#include "block/live_handles.h"
#include "core/log.h"
#include "discovery/registry.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"
#include "support/log_capture.h"

namespace kqhal {
namespace {

using test::LogCapture;

// The default size is 2097152 sectors of 512 bytes, which is 1 GiB. Fields not set here keep the
// simulator's defaults.
sim::DiskConfig lettered(char letter, uint32_t sector_size = 512, uint64_t sectors = 2097152) {
  sim::DiskConfig config;
  config.letter = letter;
  config.sector_size = sector_size;
  config.sectors = sectors;
  return config;
}

class StorageOpen : public ::testing::Test {
 protected:
  // Closes a handle the test left open, also after a failed ASSERT. The slots are global and
  // outlive the board, so their handles are cleared to keep the next test from meeting a stale
  // pointer.
  void TearDown() override {
    if (h) kqHalSdmmcClose(&h);
    for (auto& slot : g_hDevSlots) slot.handle = nullptr;
  }
  // The status flags the board keeps for a device descriptor.
  int descriptor_flags(int fd) { return board->fcntl(fd, F_GETFL, 0); }

  // A fresh board for each test. It outlives TearDown, so the close there still has its kernel to
  // work with.
  sim::ScopedBoard board;
  kqHalHandle h = nullptr;
};

TEST_F(StorageOpen, RoadOfATypicalRequest) {
  sim::DiskConfig config;
  config.letter = 'b';
  config.model = "Ultra USB 3.0";
  auto disk = sim::add_usb_disk_behind_hub(*board, 1, config);
  // Both baselines are taken with the disk present and nothing opened; the close at the end must
  // bring the board back to exactly these numbers.
  size_t fds = board->open_descriptors();
  size_t allocations = board->live_allocations();

  h = kqHalSdmmcOpenDev(0x301, 1, "/dev/sdb", O_RDWR);
  ASSERT_NE(h, nullptr);
  // 1. The mode gained O_DIRECT.
  EXPECT_EQ(descriptor_flags(h->hDualFd[0]) & (O_DIRECT | O_ACCMODE), O_DIRECT | O_RDWR);
  // 2. The state check read the node's link.
  EXPECT_GE(board->count("/sys/block/sdb", "readlink"), 1);
  // 3. Identity, geometry, the page-aligned 1 MiB buffer. The vendor and
  // model read at identification survive the registration's model read.
  EXPECT_STREQ(h->model, "ATA     Ultra USB 3.0   \n");
  EXPECT_STREQ(h->_devName, " ");
  EXPECT_EQ(h->hSectorSize, 512u);
  EXPECT_EQ(h->hSectorNum, 2097152u);
  EXPECT_EQ(h->openGeometry.totalSize, 2097152ull * 512);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h->bufA) % 4096, 0u);
  EXPECT_EQ(h->bufASize, 1048576);
  EXPECT_EQ(h->bufSlot[0], h->bufA);  // hub port 1
  EXPECT_EQ(h->hDualFd[0], h->nodeFd);
  EXPECT_EQ(h->phyhub, 1);
  EXPECT_EQ(h->noFlush, 0);  // a card: flush before every request
  EXPECT_EQ(h->stat, stat_Ok);
  // 4. The one-sector proof read reached the disk.
  EXPECT_EQ(disk.disk->reads(), 1);
  // 5. Registry slot 0 (type 0x301).
  const hDevSlot& slot = g_hDevSlots[0];
  EXPECT_EQ(slot.handle, h);
  EXPECT_STREQ(slot.nodeName, "/dev/sdb");
  // The sysfs link is relative and starts with two dots. Dropping them and putting /sys in front
  // gives the absolute path that the slot should hold.
  EXPECT_EQ(std::string(slot.sysfsPath), "/sys" + disk.link_text.substr(2));
  // The directory is stored with its trailing slash, so the block part can be appended directly.
  EXPECT_EQ(std::string(slot.sysfsDir) + "block/sdb", std::string(slot.sysfsPath));
  EXPECT_EQ(slot.sdnum, 0);
  EXPECT_EQ(slot.smr, 0);
  EXPECT_EQ(slot.phyHubPort, 1);
  EXPECT_EQ(slot.vp_devid, 0x301);

  // 6. A write of whole sectors through the obtained buffer.
  void* a = nullptr;
  ASSERT_EQ(kqHalSdmmcDualBufferAlloc(h, &a, nullptr, 3), 0);
  memset(a, 0xC3, 4096);
  EXPECT_EQ(kqHalSdmmcWrite(h, 100, a, 4096), 4096);
  // 4096 bytes from sector 100 cover sectors 100 to 107. The first byte of the first and the last
  // byte of the last show that the whole span was written.
  EXPECT_EQ(disk.disk->sector(100)[0], 0xC3);
  EXPECT_EQ(disk.disk->sector(107)[511], 0xC3);
  kqHalSdmmcDualBufferFree(h, a, nullptr);

  // 7. Close frees everything and clears the registry reference.
  kqHalHandle closed = h;
  kqHalSdmmcClose(&h);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(g_hDevSlots[0].handle, nullptr);
  // Anything that walks the slots must test the handle and not the name, since a closed slot still
  // names its node.
  EXPECT_STREQ(g_hDevSlots[0].nodeName, "/dev/sdb");  // the rest of the slot stays
  EXPECT_EQ(board->open_descriptors(), fds);
  EXPECT_EQ(board->live_allocations(), allocations);
  (void)closed;
}

// Here the caller passes O_DIRECT itself, with read-only access. Opening must not widen that
// access to read and write.
TEST_F(StorageOpen, ModeWithDirectIoIsKept) {
  sim::add_usb_disk_behind_hub(*board, 2, lettered('c'));
  h = kqHalSdmmcOpenDev(0x401, 2, "/dev/sdc", O_RDONLY | O_DIRECT);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(descriptor_flags(h->hDualFd[0]) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(h->noFlush, 1);  // not a card
  // Hub ports count from 1 and buffer slots from 0, so port 2 uses slot 1.
  EXPECT_EQ(h->bufSlot[1], h->bufA);
}

// Port 0 stands apart from the hub ports: its buffer goes to slot 5, and with type 0x401 the
// handle is registered in slot 6.
TEST_F(StorageOpen, SataDiskOnPortZeroIsIdentifiedByItsModel) {
  sim::DiskConfig config = lettered('a');
  config.model = "Samsung SSD 870";
  sim::add_sata_disk(*board, config);
  h = kqHalSdmmcOpenDev(0x401, 0, "/dev/sda", O_RDWR);
  ASSERT_NE(h, nullptr);
  // The 15-character name is padded to 16 and keeps the newline. No vendor field precedes it,
  // unlike the text of the USB disks.
  EXPECT_STREQ(h->model, "Samsung SSD 870 \n");
  EXPECT_EQ(h->isSSD, 1);
  EXPECT_EQ(h->bufSlot[5], h->bufA);
  EXPECT_EQ(g_hDevSlots[6].handle, h);
}

TEST_F(StorageOpen, EveryHubPortAndTheLastLetterOpen) {
  struct Case {
    int port;
    char letter;
  };
  for (const Case& c : {Case{1, 'b'}, Case{2, 'c'}, Case{3, 'd'}, Case{4, 'z'}}) {
    SCOPED_TRACE(c.port);
    // Each round gets its own board, so disks from earlier rounds are not there to be found.
    sim::ScopedBoard fresh;
    sim::add_usb_disk_behind_hub(*fresh, c.port, lettered(c.letter));
    const std::string node = std::string("/dev/sd") + c.letter;
    // Kept in a local instead of h, because it must be closed while this round's board exists and
    // TearDown runs only after that board is gone.
    kqHalHandle opened = kqHalSdmmcOpenDev(0x401, c.port, node.c_str(), O_RDWR);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->bufSlot[c.port - 1], opened->bufA);
    EXPECT_EQ(opened->phyhub, c.port);
    kqHalSdmmcClose(&opened);
    // TearDown clears the slots only once, at the end of the test, so each round does it for the
    // next.
    for (auto& slot : g_hDevSlots) slot.handle = nullptr;
  }
}

TEST_F(StorageOpen, IdentityTextSurvivesRegistration) {
  // The reader sits on hub port 3 to match the port number passed to the open call below.
  sim::UsbPlace hub_port_3;
  hub_port_3.hub_port = 3;
  sim::CardReader reader = sim::add_card_reader(*board, hub_port_3);
  h = kqHalSdmmcOpenDev(0x301, 3, reader.slots[0].node.c_str(), O_RDWR);
  ASSERT_NE(h, nullptr);
  t_SDInfo info{};
  ASSERT_EQ(kqHalSdmmcGetSDInfos(h, &info), 1);
  EXPECT_STREQ(info.vendor, "Generic");
  // The product is the text after the eight-character vendor, as sysfs pads it.
  EXPECT_STREQ(info.productType, "Multiple Reader \n");
  // Closing also sets h to null, so it can take the second handle without losing the first.
  kqHalSdmmcClose(&h);

  sim::DiskConfig config = lettered('e');
  config.vendor = "TOSHIBA";
  config.model = "MQ01ABF050";
  sim::add_usb_disk_behind_hub(*board, 2, config);
  h = kqHalSdmmcOpenDev(0x401, 2, "/dev/sde", O_RDWR);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(kqHalSdmmcGetSDInfos(h, &info), 1);
  EXPECT_STREQ(info.vendor, "TOSHIBA");
}

TEST_F(StorageOpen, DiskWithLargeSectorsOpens) {
  // 4096 sectors of 4096 bytes make a 16 MiB disk. The sector size must come from the device, as
  // the expected 4096 is not the usual 512.
  sim::add_usb_disk_behind_hub(*board, 3, lettered('d', 4096, 4096));
  h = kqHalSdmmcOpenDev(0x401, 3, "/dev/sdd", O_RDWR);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->hSectorSize, 4096u);
}

TEST_F(StorageOpen, OnlyTheTwoNodeNameFormsAreAccepted) {
  LogCapture log(core::kErr);
  long allocations = board->allocation_count();
  // These are near misses: a second letter or digit, a digit where a letter belongs or the
  // reverse, a missing letter, another prefix and a missing leading slash.
  for (const char* name : {"/dev/sdbb", "/dev/sd1", "/dev/sd", "/dev/mmcblk10", "/dev/mmcblkx", "/dev/hda",
                           "dev/sdb", ""}) {
    SCOPED_TRACE(name);
    // Each refusal must log exactly one line, so the lines of the previous name have to go first.
    log.clear();
    EXPECT_EQ(kqHalSdmmcOpenDev(0x301, 1, name, O_RDWR), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("devName(" + std::string(name) + ") paramter error! \n"), std::string::npos);
  }
  // Kept out of the loop because the expected message is built with std::string, which can't be
  // made from a null pointer.
  EXPECT_EQ(kqHalSdmmcOpenDev(0x301, 1, nullptr, O_RDWR), nullptr);
  EXPECT_EQ(board->allocation_count(), allocations);
}

// A node whose n-th open fails, in front of a real disk node.
class FailingOpen : public sim::DeviceNode {
 public:
  FailingOpen(std::shared_ptr<sim::DeviceNode> inner, int nth) : inner_(std::move(inner)), nth_(nth) {}
  // Only the open numbered nth_ fails, counting from 1; those before and after it reach the real
  // node. errno is set as a failing kernel open would set it.
  std::unique_ptr<sim::OpenDevice> open(int flags) override {
    if (++opens_ == nth_) {
      errno = EBUSY;
      return nullptr;
    }
    return inner_->open(flags);
  }

 private:
  std::shared_ptr<sim::DeviceNode> inner_;
  int nth_;
  int opens_ = 0;
};

// One way for an open to fail. arrange sets up the fault on a board that already holds the disk,
// and message identifies the step that gave up.
struct OpenFailure {
  const char* what;
  int vp_devid;
  int port;
  std::function<void(sim::Board&, sim::StorageDevice&)> arrange;
  const char* message;
};

// The rows follow the open from its first allocation to the proof read. Allocation 1 is the record
// and allocation 2 the buffer; the node fails on its second open because the state check already
// used the first.
TEST_F(StorageOpen, EveryFailureLeavesNothingBehind) {
  const OpenFailure cases[] = {
      {"no memory for the record", 0x301, 1, [](sim::Board& b, sim::StorageDevice&) { b.fail_allocation(1); },
       "malloc error in open operate! \n"},
      {"port above 4", 0x301, 5, [](sim::Board&, sim::StorageDevice&) {},
       "hDevSdmmc_init4 invalid parameters, phyHubPort is range 0 ~ 4\n"},
      {"node not usable", 0x301, 1, [](sim::Board& b, sim::StorageDevice& d) { sim::pull_out(b, d); },
       "hDevSdmmc_init4 vp_devid:0x301 phyHubPort:1 dev_name:/dev/sdb\n"},
      {"identity unreadable", 0x301, 1,
       [](sim::Board& b, sim::StorageDevice& d) { b.write_file(d.device_dir + "/model", ""); },
       "myopen error[1]: obtainRealDevName faild , stat_NotExist ! \n "},
      {"node does not open", 0x301, 1,
       [](sim::Board& b, sim::StorageDevice& d) { b.add_node(d.node, std::make_shared<FailingOpen>(d.disk, 2)); },
       "initret = -2 : hDevSdmmc_init4 error"},
      {"size query fails", 0x301, 1,
       [](sim::Board&, sim::StorageDevice& d) {
         // Both size requests are made to fail, so neither way of asking can supply the size.
         d.disk->fail_request(BLKGETSIZE64, ENOTTY);
         d.disk->fail_request(BLKGETSIZE, ENOTTY);
       },
       "blk status obtain failed...\n"},
      {"no memory for the buffer", 0x301, 1, [](sim::Board& b, sim::StorageDevice&) { b.fail_allocation(2); },
       "calloc failed...\n"},
      {"first sector unreadable", 0x301, 1,
       [](sim::Board&, sim::StorageDevice& d) { d.disk->fail_reads_at(0); },
       "mytag[1]:acess the node faild , retval= -1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ScopedBoard fresh;
    sim::StorageDevice disk = sim::add_usb_disk_behind_hub(*fresh, 1, lettered('b'));
    // Measured before the fault is arranged, so the comparison after the open covers everything
    // the open built.
    size_t fds = fresh->open_descriptors();
    size_t allocations = fresh->live_allocations();
    c.arrange(*fresh, disk);
    LogCapture log(core::kErr);
    EXPECT_EQ(kqHalSdmmcOpenDev(c.vp_devid, c.port, "/dev/sdb", O_RDWR), nullptr);
    EXPECT_TRUE(log.contains(c.message));
    EXPECT_EQ(fresh->open_descriptors(), fds);
    EXPECT_EQ(fresh->live_allocations(), allocations);
    // Slot 0 belongs to type 0x301. A handle left here would point at a record that has already
    // been freed.
    EXPECT_EQ(g_hDevSlots[0].handle, nullptr);
  }
}

// A node one of whose opens (the second by default: the one after the
// state check) comes back as descriptor 0: it frees standard input just
// before the board numbers the descriptor, and puts it back when asked.
class OpensAsDescriptorZero : public sim::DeviceNode {
 public:
  // The open numbered `zero_at` (1 for the first) gets descriptor 0.
  explicit OpensAsDescriptorZero(std::shared_ptr<sim::DeviceNode> inner, int zero_at = 2)
      : inner_(std::move(inner)), zero_at_(zero_at) {}
  // Gives the process its standard input back even if the test ends before asking for it.
  ~OpensAsDescriptorZero() override { restore_stdin(); }
  std::unique_ptr<sim::OpenDevice> open(int flags) override {
    if (++opens_ == zero_at_) {
      // The system hands out the lowest free number, so closing 0 here makes the next descriptor
      // created come out as 0.
      saved_stdin_ = ::dup(0);
      ::close(0);
    }
    return inner_->open(flags);
  }
  // May be called more than once: the saved descriptor is set to -1 after use, and later calls do
  // nothing. It puts standard input on 0 over whatever is there, so the code under test must have
  // closed its own 0 first.
  void restore_stdin() {
    if (saved_stdin_ < 0) return;
    ::dup2(saved_stdin_, 0);
    ::close(saved_stdin_);
    saved_stdin_ = -1;
  }

 private:
  std::shared_ptr<sim::DeviceNode> inner_;
  int zero_at_;
  int opens_ = 0;
  int saved_stdin_ = -1;
};

TEST_F(StorageOpen, DescriptorZeroIsRefusedClosedAndShownAsReturned) {
  sim::StorageDevice disk = sim::add_usb_disk_behind_hub(*board, 1, lettered('b'));
  auto node = std::make_shared<OpensAsDescriptorZero>(disk.disk);
  board->add_node(disk.node, node);
  size_t fds = board->open_descriptors();
  LogCapture log(core::kNorm);
  EXPECT_EQ(kqHalSdmmcOpenDev(0x301, 1, "/dev/sdb", O_RDWR), nullptr);
  // Compared before standard input is restored, to show that the refused descriptor 0 was closed
  // by the open call and not replaced by the restore.
  EXPECT_EQ(board->open_descriptors(), fds);
  node->restore_stdin();
  EXPECT_TRUE(log.contains("_devRealName=/dev/sdb,hDualFd[0]=0,phyhub=0,initret = -2\n"));
}

// The presence check counts only a descriptor above 0 as the node opening:
// descriptor 0 is refused, and closed.
TEST_F(StorageOpen, PresenceCheckRefusesDescriptorZero) {
  sim::StorageDevice disk = sim::add_usb_disk_behind_hub(*board, 1, lettered('b'));
  // The presence check opens the node without an earlier state check, so the first open is the one
  // to turn into 0.
  auto node = std::make_shared<OpensAsDescriptorZero>(disk.disk, 1);
  board->add_node(disk.node, node);
  const size_t fds = board->open_descriptors();
  hDevSdmmc record{};  // the check takes any record naming the node
  snprintf(record._devRealName, sizeof record._devRealName, "/dev/sdb");
  LogCapture log(core::kErr);
  EXPECT_EQ(for_check(&record), 0);
  EXPECT_EQ(board->open_descriptors(), fds);
  node->restore_stdin();
  EXPECT_TRUE(log.contains("check faild,devRealName=/dev/sdb, fd = 0\n"));
}

// The last argument of hDevSdmmc_init4 is the hub type. With 1, types 0x301 and 0x302 get slots 0
// and 1, while 0x401 gets no buffer and the call still returns 0, so bufA may be null after
// success.
TEST_F(StorageOpen, HubTypeOneGivesBuffersOnlyToCardSlots) {
  sim::add_usb_disk_behind_hub(*board, 1, lettered('c'));
  struct Case {
    int vp_devid;
    int slot;  // -1: no buffer
  };
  for (const Case& c : {Case{0x301, 0}, Case{0x302, 1}, Case{0x401, -1}}) {
    SCOPED_TRACE(c.vp_devid);
    hDevSdmmc* hd = block::new_handle();  // as the open calls make one
    // The init call takes no node name, so the record must carry it beforehand.
    snprintf(hd->_devRealName, sizeof hd->_devRealName, "/dev/sdc");
    LogCapture log(core::kErr);
    EXPECT_EQ(hDevSdmmc_init4(hd, c.vp_devid, 1, O_RDWR | O_DIRECT, 1), 0);
    if (c.slot < 0) {
      EXPECT_EQ(hd->bufA, nullptr);
      EXPECT_TRUE(log.contains("vl_bufIndex error -1...\n"));
    } else {
      EXPECT_EQ(hd->bufA, hd->bufSlot[c.slot]);
      // Needed besides the slot comparison, which would also hold if both pointers were null.
      EXPECT_NE(hd->bufA, nullptr);
    }
    kqHalHandle handle = hd;
    // Releases the record along with what the init attached to it, and sets the caller's pointer
    // to null.
    CloseandFreewhenfalse(&handle);
    EXPECT_EQ(handle, nullptr);
  }
  EXPECT_EQ(board->live_allocations(), 0u);
}

TEST_F(StorageOpen, PortAboveFourIsRefusedBeforeAnySysfsAccess) {
  sim::add_usb_disk_behind_hub(*board, 1, lettered('b'));
  EXPECT_EQ(kqHalSdmmcOpenDev(0x301, 5, "/dev/sdb", O_RDWR), nullptr);
  // Zero link reads and zero opens show that the port is checked before the state check, which
  // would do both.
  EXPECT_EQ(board->count("/sys/block/sdb", "readlink"), 0);
  EXPECT_EQ(board->count("/dev/sdb", "open"), 0);
}

TEST_F(StorageOpen, ClosingANullHandleOnlyLogs) {
  LogCapture log(core::kDebug);
  kqHalHandle none = nullptr;
  kqHalSdmmcClose(&none);
  // A null pointer to the handle is a different case from a pointer to a null handle; both must be
  // tolerated.
  kqHalSdmmcClose(nullptr);
  CloseandFreewhenfalse(&none);
  // The three calls leave two lines between them, so not every one of them logs.
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[0].find("----------tag: in kqHalSdmmcClose----------\n"), std::string::npos);
}

}  // namespace
}  // namespace kqhal
