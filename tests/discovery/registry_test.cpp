// Device ids, and the registry slots the open-by-name call fills and close
// clears: which links register, and what a slot records from the link, the
// node and the disk's model.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "block/block_handle.h"
#include "discovery/registry.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"

namespace kqhal {
namespace {

using discovery::register_handle;

TEST(DeviceId, TypeCodeAndHubPortMapToTheirId) {
  struct Case {
    unsigned vp_devid;
    int port;
    int id;
  } cases[] = {
      {0x401, 0, 6}, {0x401, 3, 2}, {0x401, 1, 2}, {0x401, -1, 2}, {0x302, 0, 1}, {0x302, 4, 1},
      {0x201, 2, 3}, {0x301, 0, 0}, {0x301, 3, 0}, {0x501, 0, 4},  {0x502, 1, 5}, {0x123, 1, 7},
      {0x303, 3, 7}, {0x402, 0, 7}, {0x0, 0, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetDeviceId(c.vp_devid, c.port), c.id) << std::hex << c.vp_devid << " port " << std::dec << c.port;
  }
}

// Each test starts from slots as the process starts them and leaves the
// registry as it found it.
class Registration : public ::testing::Test {
 protected:
  Registration() {
    memcpy(saved_, g_hDevSlots, sizeof saved_);
    for (auto& slot : g_hDevSlots) slot = hDevSlot{nullptr, {}, {}, {}, -1, -1, -1, -1, -1, -1};
  }
  ~Registration() override { memcpy(g_hDevSlots, saved_, sizeof saved_); }

  // A handle proven on `node`, as the open-by-name call has it when it
  // registers.
  static hDevSdmmc proven_handle(const std::string& node) {
    hDevSdmmc h{};
    snprintf(h._devRealName, sizeof h._devRealName, "%s", node.c_str());
    h.ioBusy = 1;
    return h;
  }
  static sim::UsbPlace behind_hub(int port) {
    sim::UsbPlace place;
    place.controller = "hiusb-ehci.0";
    place.hub_port = port;
    return place;
  }

  sim::ScopedBoard board;
  hDevSlot saved_[kDeviceIdCount];
};

TEST_F(Registration, CardReaderLunBehindTheHub) {
  sim::CardReaderConfig config;
  config.letters = {'b', 'c'};
  config.scsi_host = 4;
  auto reader = sim::add_card_reader(*board, behind_hub(3), config);
  const sim::StorageDevice& lun1 = reader.slots[1];
  hDevSdmmc h = proven_handle(lun1.node);

  EXPECT_EQ(register_handle(&h, 0x302, 3), 2);  // model read, not an SMR disk

  const hDevSlot& slot = g_hDevSlots[1];
  EXPECT_EQ(slot.handle, &h);
  EXPECT_EQ(h.ioBusy, 0);
  EXPECT_STREQ(slot.sysfsPath, lun1.block_dir.c_str());
  EXPECT_STREQ(slot.sysfsPath,
               "/sys/devices/platform/hiusb-ehci.0/usb1/1-1/1-1.3/1-1.3:1.0/host4/target4:0:0/4:0:0:1/block/sdc");
  EXPECT_STREQ(slot.sysfsDir, (lun1.device_dir + "/").c_str());
  EXPECT_STREQ(slot.nodeName, "/dev/sdc");
  EXPECT_EQ(slot.phyHubPort, 3);
  EXPECT_EQ(slot.vp_devid, 0x302);
  EXPECT_EQ(slot.id, 1);
  EXPECT_EQ(slot.sdnum, 1);
  EXPECT_EQ(slot.type, 1);  // "hiusb-ehci." at 20: USB
  EXPECT_EQ(slot.smr, 0);
  EXPECT_EQ(strncmp(h.model, "MicroSD/M2", 10), 0);
  for (int id = 0; id < kDeviceIdCount; ++id) {
    if (id != 1) {
      EXPECT_EQ(g_hDevSlots[id].handle, nullptr) << id;
    }
  }
}

TEST_F(Registration, SmrDisksAndBusType) {
  struct Case {
    const char* model;
    const char* link;  // null: the board's own link ("f9e00000.sata" at 20)
    int code;
    int smr;
    int type;
  } cases[] = {
      {"WDC WD10SPZX-00Z10T0", nullptr, 0, 1, 7},  // begins with the list's entry; type kept
      {"WDC WD10SPZ", nullptr, 2, 0, 7},           // shorter than the entry: no match
      {"wdc wd10spzx", nullptr, 2, 0, 7},
      {"ST1000LM035", "../devices/platform/ahci.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", 2, 0, 0},
  };
  for (const auto& c : cases) {
    sim::ScopedBoard fresh;
    sim::DiskConfig config;
    config.letter = 'a';
    config.model = c.model;
    if (c.link) config.link_text = c.link;
    sim::add_sata_disk(*fresh, config);
    g_hDevSlots[6].type = 7;
    hDevSdmmc h = proven_handle("/dev/sda");
    EXPECT_EQ(register_handle(&h, 0x401, 0), c.code) << c.model;
    EXPECT_EQ(g_hDevSlots[6].handle, &h);
    EXPECT_EQ(g_hDevSlots[6].smr, c.smr) << c.model;
    EXPECT_EQ(g_hDevSlots[6].type, c.type) << c.model;
    EXPECT_EQ(g_hDevSlots[6].sdnum, 0);
  }
}

TEST_F(Registration, DiskWhoseModelCannotBeReadIsRegisteredWithoutSmr) {
  sim::DiskConfig config;
  config.letter = 'a';
  auto disk = sim::add_sata_disk(*board, config);
  board->remove(disk.device_dir + "/model");
  g_hDevSlots[6].smr = 1;
  hDevSdmmc h = proven_handle(disk.node);
  EXPECT_EQ(register_handle(&h, 0x401, 0), 0);
  EXPECT_EQ(g_hDevSlots[6].handle, &h);
  EXPECT_EQ(g_hDevSlots[6].smr, 0);
}

TEST_F(Registration, NothingRegisteredWithoutAUsableLink) {
  sim::DiskConfig config;
  config.letter = 'b';
  config.link_text = sim::positioned_link_text(60, {{20, "hiusb-ehci.0/"}}, "/1:0:0:0/block/sdb");
  sim::add_usb_disk(*board, behind_hub(1), config);
  sim::add_mmc_card(*board, {});

  struct Case {
    const char* node;
  } cases[] = {{"/dev/sdb"}, {"/dev/sdq"}, {"/dev/mmcblk0"}, {"/dev/sd"}, {""}};
  for (const auto& c : cases) {
    hDevSdmmc h = proven_handle(c.node);
    EXPECT_EQ(register_handle(&h, 0x401, 1), 0) << c.node;
    EXPECT_EQ(h.ioBusy, 0) << c.node;
  }
  EXPECT_EQ(register_handle(nullptr, 0x401, 1), 0);
  for (const auto& slot : g_hDevSlots) {
    EXPECT_EQ(slot.handle, nullptr);
    EXPECT_EQ(slot.id, -1);
    EXPECT_STREQ(slot.sysfsPath, "");
  }
}

// The whole link is read, so the LUN digit and the block directory come
// from its real end at any length; the path fields are cut at their width.
TEST_F(Registration, LinkLengthsAroundTheFieldWidth) {
  const std::string tail = "/7:0:0:1/block/sdb";
  for (size_t length : {61u, 125u, 126u, 127u, 128u, 129u, 200u}) {
    sim::ScopedBoard fresh;
    sim::DiskConfig config;
    config.letter = 'b';
    config.link_text = sim::positioned_link_text(length, {{20, "hiusb-ehci.0/"}}, tail);
    sim::add_usb_disk(*fresh, behind_hub(2), config);
    hDevSdmmc h = proven_handle("/dev/sdb");
    EXPECT_EQ(register_handle(&h, 0x401, 2), 2) << length;

    const std::string target = "/sys" + config.link_text->substr(2);
    const std::string dir = target.substr(0, target.size() - 9);
    const hDevSlot& slot = g_hDevSlots[2];
    EXPECT_EQ(slot.handle, &h) << length;
    EXPECT_EQ(slot.sdnum, 1) << length;
    EXPECT_EQ(slot.type, 1) << length;
    EXPECT_EQ(std::string(slot.sysfsPath), target.substr(0, 127)) << length;
    EXPECT_EQ(std::string(slot.sysfsDir), dir.substr(0, 127)) << length;
    EXPECT_EQ(slot.sysfsPath[127], '\0');
    EXPECT_EQ(slot.sysfsDir[127], '\0');
  }
}

TEST_F(Registration, ForgettingAHandleClearsOnlyItsReferences) {
  hDevSdmmc h{}, other{};
  g_hDevSlots[2].handle = &h;
  g_hDevSlots[5].handle = &h;
  g_hDevSlots[3].handle = &other;
  snprintf(g_hDevSlots[2].sysfsPath, sizeof g_hDevSlots[2].sysfsPath, "/sys/devices/x/block/sdb");
  g_hDevSlots[2].sdnum = 1;

  discovery::forget_handle(&h);
  EXPECT_EQ(g_hDevSlots[2].handle, nullptr);
  EXPECT_EQ(g_hDevSlots[5].handle, nullptr);
  EXPECT_EQ(g_hDevSlots[3].handle, &other);
  // The slot's other fields stay for the path listing.
  EXPECT_STREQ(g_hDevSlots[2].sysfsPath, "/sys/devices/x/block/sdb");
  EXPECT_EQ(g_hDevSlots[2].sdnum, 1);
}

TEST(ProbeEntries, CardMarksAndDescriptors) {
  int32_t saved[kDeviceIdCount];
  memcpy(saved, g_hDevProbeFd, sizeof saved);

  discovery::mark_card_found(7, 9);
  EXPECT_EQ(g_hDevProbeFd[7], 9);
  EXPECT_TRUE(discovery::probe_entry_is_card_mark(7));
  discovery::keep_probe_descriptor(7, 11);
  EXPECT_EQ(g_hDevProbeFd[7], 11);
  EXPECT_FALSE(discovery::probe_entry_is_card_mark(7));
  discovery::mark_card_found(7, 9);
  discovery::drop_probe_entry(7);
  EXPECT_EQ(g_hDevProbeFd[7], -1);
  EXPECT_FALSE(discovery::probe_entry_is_card_mark(7));
  // Only card codes map to ids 0 and 1.
  EXPECT_TRUE(discovery::probe_entry_is_card_mark(0));
  EXPECT_TRUE(discovery::probe_entry_is_card_mark(1));
  EXPECT_FALSE(discovery::probe_entry_is_card_mark(2));
  EXPECT_FALSE(discovery::probe_entry_is_card_mark(8));
  EXPECT_FALSE(discovery::probe_entry_is_card_mark(-1));
  discovery::mark_card_found(8, 3);  // ignored, as are other ids outside the registry
  discovery::keep_probe_descriptor(-1, 3);

  memcpy(g_hDevProbeFd, saved, sizeof saved);
}

}  // namespace
}  // namespace kqhal
