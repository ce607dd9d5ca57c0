// Opening storage by hub port and device type on the simulated board: the
// node each combination resolves to, the buffer slot it takes, and every
// refusal and failure releasing what it built.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <string.h>

#include <functional>
#include <string>

#include "block/block_handle.h"
#include "core/log.h"
#include "discovery/registry.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"
#include "support/log_capture.h"

namespace kqhal {
namespace {

using test::LogCapture;

// The board of these tests: a card reader behind hub port 2 (LUN 0 sdb, LUN
// 1 sdc), a disk behind hub port 3 (sdd), the SATA disk (sda).
struct HubBoard {
  // Every letter is given explicitly, so the node names do not depend on the order in which the
  // devices are added.
  explicit HubBoard(sim::Board& board) {
    sata = sim::add_sata_disk(board, letter('a', "Samsung SSD 870"));
    sim::UsbPlace place;
    place.hub_port = 2;
    sim::CardReaderConfig config;
    config.letters = {'b', 'c'};
    // The reader gets SCSI host 2 and the disk below gets host 3, which keeps their host
    // directories apart.
    config.scsi_host = 2;
    reader = sim::add_card_reader(board, place, config);
    disk = sim::add_usb_disk_behind_hub(board, 3, letter('d', "WDC WD10SPZX"), 3);
  }
  static sim::DiskConfig letter(char l, const std::string& model) {
    sim::DiskConfig config;
    config.letter = l;
    config.model = model;
    return config;
  }
  sim::StorageDevice sata, disk;
  sim::CardReader reader;
};

// A card reader straight on root port 1 (no hub): LUN 0 sdb, LUN 1 sdc.
sim::CardReader add_reader_without_hub(sim::Board& board) {
  // The place keeps its defaults, so no hub port is set and the reader's interface sits directly
  // below the root port.
  sim::UsbPlace place;
  sim::CardReaderConfig config;
  config.letters = {'b', 'c'};
  return sim::add_card_reader(board, place, config);
}

// True while no slot of the global table holds a handle. Opening by port must leave it so, whether
// the open succeeds or fails.
bool registry_untouched() {
  for (const auto& slot : g_hDevSlots) {
    if (slot.handle) return false;
  }
  return true;
}

class OpenByPort : public ::testing::Test {
 protected:
  // Closes a handle the test left open. This runs before the fixture's members are destroyed, so
  // the board still exists when the close needs it.
  void TearDown() override {
    if (h) kqHalSdmmcClose(&h);
  }
  sim::ScopedBoard board;
  kqHalHandle h = nullptr;
};

TEST_F(OpenByPort, EachTypeAndPortTakesItsNodeAndSlot) {
  struct Case {
    const char* what;
    int noHub;  // -1: kqHalSdmmcOpenEx; else kqHalSdmmcOpenNew with this flag
    int32_t port;
    const char* type;
    bool hub_board;  // the hub board, else a card reader without the hub
    const char* node;
    // The index in bufSlot of the buffer the handle must use. Numbers are shared between layouts:
    // slot 1 serves sd0 behind hub port 2 as well as sd1 without the hub.
    int slot;
    // In the table the generic_disk rows expect 1 and the card slot rows expect 0.
    int noFlush;
  } cases[] = {
      {"slot 1 of the reader behind hub port 2, type in capitals", -1, 2, "SD1", true, "/dev/sdc", 4, 0},
      {"slot 0 of the reader behind hub port 2", -1, 2, "sd0", true, "/dev/sdb", 1, 0},
      {"disk behind hub port 3", -1, 3, "generic_disk", true, "/dev/sdd", 2, 1},
      {"the SATA disk on port 0", -1, 0, "Generic_Disk", true, "/dev/sda", 5, 1},
      {"slot 0 on port 0, found without the hub", -1, 0, "sd0", false, "/dev/sdb", 0, 0},
      {"slot 1 on port 0, found without the hub", -1, 0, "sd1", false, "/dev/sdc", 1, 0},
      {"hub port 4 falls back to the reader without the hub", -1, 4, "sd0", false, "/dev/sdb", 3, 0},
      {"without the hub, slot 0", 1, 0xFF, "sd0", false, "/dev/sdb", 0, 0},
      {"without the hub, slot 1", 1, 0xFF, "sd1", false, "/dev/sdc", 1, 0},
      {"open-new with the hub, slot 1 behind port 2", 0, 2, "sd1", true, "/dev/sdc", 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ScopedBoard fresh;
    if (c.hub_board) {
      // The helper object ends with this block, but the devices it added stay on the board, and
      // the open below needs nothing more.
      HubBoard topology(*fresh);
    } else {
      add_reader_without_hub(*fresh);
    }
    // Counted once the devices are in place, so the comparison after the close covers what the
    // open itself took.
    const size_t fds = fresh->open_descriptors();
    kqHalHandle opened = c.noHub < 0 ? kqHalSdmmcOpenEx(c.port, c.type, O_RDWR)
                                     : kqHalSdmmcOpenNew(c.port, c.type, O_RDWR, c.noHub);
    ASSERT_NE(opened, nullptr);
    EXPECT_STREQ(opened->_devRealName, c.node);
    // bufA is no separate buffer but one of the entries of bufSlot; comparing the pointers shows
    // which slot was chosen.
    EXPECT_EQ(opened->bufA, opened->bufSlot[c.slot]);
    EXPECT_NE(opened->bufA, nullptr);
    EXPECT_EQ(opened->bufASize, 1048576);
    EXPECT_EQ(opened->noFlush, c.noFlush);
    // The port is kept as the caller gave it: 0xFF without the hub, and 4 even where the reader
    // was found by the fallback.
    EXPECT_EQ(opened->phyhub, c.port);
    EXPECT_EQ(opened->stat, stat_Ok);
    EXPECT_EQ(opened->openGeometry.totalSize, opened->hTotalSize);
    EXPECT_TRUE(registry_untouched()) << "handles opened by port are not registered";
    // The proof read reached the node.
    EXPECT_EQ(fresh->count(c.node, "open"), 1);
    kqHalSdmmcClose(&opened);
    // Closing must return the descriptor count to its earlier value and free every allocation, the
    // handle and its buffer included.
    EXPECT_EQ(fresh->open_descriptors(), fds);
    EXPECT_EQ(fresh->live_allocations(), 0u);
  }
}

TEST_F(OpenByPort, TypeIsLowerCasedForTheResolverAndKeptInTheHandle) {
  HubBoard topology(*board);
  h = kqHalSdmmcOpenEx(2, "Sd1", O_RDWR);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h->_devName, "sd1");
  // "MicroSD/M2" is the model of LUN 1, so this shows that the right slot of the reader was
  // opened, not just that the name was stored.
  EXPECT_NE(std::string(h->model).find("MicroSD/M2"), std::string::npos) << h->model;
}

TEST_F(OpenByPort, ModeIsPassedAsGivenWithDirectIoOnAnAlignedZeroFilledBuffer) {
  HubBoard topology(*board);
  h = kqHalSdmmcOpenEx(3, "generic_disk", O_RDONLY);
  ASSERT_NE(h, nullptr);
  const int flags = board->fcntl(h->hDualFd[0], F_GETFL, 0);
  // O_RDONLY is 0 and cannot be tested as a single bit, so the access mode is masked out and
  // compared.
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(flags & O_DIRECT, 0) << "no direct I/O forced";
  // With close-on-exec set, a program started by the process does not inherit the open disk.
  EXPECT_NE(board->fcntl(h->hDualFd[0], F_GETFD, 0) & FD_CLOEXEC, 0);
  kqHalSdmmcClose(&h);

  h = kqHalSdmmcOpenEx(3, "generic_disk", O_RDWR | O_DIRECT);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(board->fcntl(h->hDualFd[0], F_GETFL, 0) & O_DIRECT, 0);
  // Direct I/O needs an aligned buffer; a 4096-byte boundary meets sector sizes of 512 and of 4096
  // bytes.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h->bufA) % 4096, 0u);
  // The proof read went through direct I/O; so does a write from the buffer.
  memset(h->bufA, 0x5A, 4096);
  EXPECT_EQ(kqHalSdmmcWrite(h, 8, h->bufA, 4096), 4096);
  // 4096 bytes from sector 8 cover sectors 8 to 15, so this is the very last byte written.
  EXPECT_EQ(topology.disk.disk->sector(15)[511], 0x5A);
}

TEST_F(OpenByPort, RefusalsAndFailuresLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::function<kqHalHandle()> open;
    // Changes the finished hub board before the open; an empty function leaves the board as built.
    std::function<void(sim::Board&, HubBoard&)> arrange;
    const char* message;
    bool allocates;  // the handle was allocated before the refusal
  } cases[] = {
      {"type none of the three names", [] { return kqHalSdmmcOpenEx(2, "sd2", O_RDWR); }, {},
       "devType paramter error! \n", false},
      {"type longer than 15 characters", [] { return kqHalSdmmcOpenEx(2, "sd0sd0sd0sd0sd0sd0", O_RDWR); }, {},
       "devType paramter error! \n", false},
      {"null type to open-ex", [] { return kqHalSdmmcOpenEx(2, nullptr, O_RDWR); }, {}, "devType paramter error! \n",
       false},
      {"port 5", [] { return kqHalSdmmcOpenEx(5, "sd0", O_RDWR); }, {},
       "hDevSdmmc_init3 invalid parameters, phyHubPort is range 0 ~ 4\n", true},
      {"null type to open-new", [] { return kqHalSdmmcOpenNew(2, nullptr, O_RDWR, 0); }, {},
       "hDevSdmmc_init3 invalid parameters, phyHubPort is range 0 ~ 4\n", true},
      {"0xFF with the hub", [] { return kqHalSdmmcOpenNew(0xFF, "sd0", O_RDWR, 0); }, {},
       "hDevSdmmc_init3 invalid parameters, phyHubPort is range 0 ~ 4\n", true},
      {"without the hub on port 3", [] { return kqHalSdmmcOpenNew(3, "sd0", O_RDWR, 1); }, {},
       "The Current device has no hub, and phyHubPort must be 0xFF!\n", false},
      {"capitals passed unconverted find no slot rule", [] { return kqHalSdmmcOpenNew(0, "SD0", O_RDWR, 0); },
       [](sim::Board& b, HubBoard&) {
         // This reader sits straight on root port 3, with no hub port set. kqHalSdmmcOpenNew()
         // passes "SD0" on in capitals, and the case must end at the buffer index message, not at
         // an earlier one.
         sim::UsbPlace root_port_3;
         root_port_3.root_port = 3;
         sim::add_card_reader(b, root_port_3);
       },
       "vl_bufIndex error -1...\n", true},
      {"no SATA disk", [] { return kqHalSdmmcOpenEx(0, "generic_disk", O_RDWR); },
       [](sim::Board& b, HubBoard& t) { sim::pull_out(b, t.sata); },
       "myopen error[1]: obtainRealDevName faild , stat_NotExist ! \n ", true},
      {"nothing on hub port 1 nor without the hub", [] { return kqHalSdmmcOpenEx(1, "generic_disk", O_RDWR); }, {},
       "initret = -1 : hDevSdmmc_init3 error", true},
      {"no-hub flag 2 resolves nothing", [] { return kqHalSdmmcOpenNew(0xFF, "sd0", O_RDWR, 2); }, {},
       "initret = -2 : hDevSdmmc_init3 error", true},
      {"empty card slot does not open", [] { return kqHalSdmmcOpenEx(2, "sd1", O_RDWR); },
       [](sim::Board&, HubBoard& t) { t.reader.set_card(1, false); }, "initret = -2 : hDevSdmmc_init3 error",
       true},
      {"size query fails", [] { return kqHalSdmmcOpenEx(3, "generic_disk", O_RDWR); },
       [](sim::Board&, HubBoard& t) {
         // Both size requests must fail. BLKGETSIZE64 gives bytes and BLKGETSIZE gives 512-byte
         // sectors, so either one alone could still supply the size.
         t.disk.disk->fail_request(BLKGETSIZE64, ENOTTY);
         t.disk.disk->fail_request(BLKGETSIZE, ENOTTY);
       },
       "initret = -3 : hDevSdmmc_init3 error", true},
      {"no memory for the record", [] { return kqHalSdmmcOpenEx(3, "generic_disk", O_RDWR); },
       [](sim::Board& b, HubBoard&) { b.fail_allocation(1); }, "malloc error in open operate! \n", true},
      {"no memory for the buffer", [] { return kqHalSdmmcOpenEx(3, "generic_disk", O_RDWR); },
       [](sim::Board& b, HubBoard&) { b.fail_allocation(2); }, "initret = -8 : hDevSdmmc_init3 error", true},
      {"first sector unreadable", [] { return kqHalSdmmcOpenEx(3, "generic_disk", O_RDWR); },
       [](sim::Board&, HubBoard& t) { t.disk.disk->fail_reads_at(0); },
       "mytag[1]:acess the node faild , retval= -1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ScopedBoard fresh;
    HubBoard topology(*fresh);
    // The change comes before the counts below are taken, so a disk pulled out or a card removed
    // here does not count as a difference made by the open.
    if (c.arrange) c.arrange(*fresh, topology);
    const size_t fds = fresh->open_descriptors();
    const long allocations = fresh->allocation_count();
    // Capturing starts after the board is built and lasts for one case, so a message from an
    // earlier case cannot satisfy the check.
    LogCapture log(core::kNorm);
    EXPECT_EQ(c.open(), nullptr);
    EXPECT_TRUE(log.contains(c.message));
    EXPECT_EQ(fresh->open_descriptors(), fds);
    EXPECT_EQ(fresh->open_streams(), 0u);
    EXPECT_EQ(fresh->live_allocations(), 0u);
    // The total count rises with an allocation and does not fall when it is freed. Together with
    // the zero live allocations above, it tells a handle that was built and released from a call
    // refused before anything was allocated.
    EXPECT_EQ(fresh->allocation_count() > allocations, c.allocates);
    EXPECT_TRUE(registry_untouched());
  }
}

TEST_F(OpenByPort, OldInterfaceOnlyAdvises) {
  LogCapture log(core::kErr);
  // These arguments look valid, yet the old call returns null and logs a single line that names
  // its replacement.
  EXPECT_EQ(kqHalSdmmcOpen(1, "sd0", O_RDWR), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("!!!old interface!!!, please use:\nkqHalHandle kqHalSdmmcOpenEx(\n     int32_t "
                                "phyHubPort,\n     const char *devType,\n     int mode) \n"),
            std::string::npos);
  kqHalSdmmcOpenFlagSet(1);
  // Neither the old open nor the flag call may allocate memory or run a shell command.
  EXPECT_EQ(board->allocation_count(), 0);
  EXPECT_EQ(board->count("", "command"), 0);
}

// Conversion lower-cases first and compares afterwards, so the output is filled in even when the
// result is -1. In "SD0_X-Y@Z[" the "@" and "[" stand directly before A and after Z in ASCII and
// must stay unchanged.
TEST(DeviceTypes, LowerCasingAndTheThreeNames) {
  struct Case {
    const char* type;
    int result;
    const char* lowered;
  } cases[] = {
      {"generic_disk", 0, "generic_disk"}, {"GENERIC_DISK", 0, "generic_disk"}, {"Sd0", 0, "sd0"},
      {"sD1", 0, "sd1"},                   {"sd2", -1, "sd2"},                  {"", -1, ""},
      {"sd0 ", -1, "sd0 "},                {"SD0_X-Y@Z[", -1, "sd0_x-y@z["},
      {"generic_disk_and_more", -1, "generic_disk_an"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // 15 characters and a terminator use indexes 0 to 15; index 16 is the guard.
    // "generic_disk_and_more" is cut to "generic_disk_an", which matches none of the names.
    char out[17];
    memset(out, 0, sizeof out);
    out[16] = '#';  // must stay: at most 15 characters are copied
    EXPECT_EQ(kqHaldevtype_conversion(c.type, out), c.result);
    EXPECT_STREQ(out, c.lowered);
    EXPECT_EQ(out[16], '#');
  }
  char dst[8];
  memset(dst, '*', sizeof dst);
  // Returns the number of characters written. The caller must supply the terminator, as the "*"
  // left at index 3 shows.
  EXPECT_EQ(str_lower(dst, "AbC"), 3);
  EXPECT_EQ(std::string(dst, 4), "abc*") << "no terminator is written";
}

}  // namespace
}  // namespace kqhal
