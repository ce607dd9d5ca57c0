// The hub-port resolvers on the simulated board's topologies: which shell
// existence tests they run, in which order, and which node they settle on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block/block_handle.h"
#include "core/log.h"
#include "kqhal.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"
#include "support/log_capture.h"

namespace kqhal {
namespace {

using test::LogCapture;

// Checks how the resolvers turn a hub port, a root port or the SATA target into a device node, by
// comparing the exact shell commands they run with expected lists. The helpers build sysfs paths
// and wrap them in the existence test, whose wording must match the library's character for
// character. Each test lays out devices on the simulated board, calls a resolver, then checks the
// return code, the name left in the handle and the command history. That history grows with each
// call on the same board, so tests making several calls count the total.
std::string exists(const std::string& path) { return "if [ -e " + path + " ]; then exit 0; else exit 1; fi"; }

const std::string kBus1 = "/sys/devices/platform/f9100000.u2host/usb1";

// For root port 2 and hub port 3 the path ends in "/1-2/1-2.3/1-2.3:1.0".
std::string hub_interface(int u, int p) {
  const std::string up = std::to_string(u) + "." + std::to_string(p);
  return kBus1 + "/1-" + std::to_string(u) + "/1-" + up + "/1-" + up + ":1.0";
}
// Without a hub there is one level less: root port 3 gives "/1-3/1-3:1.0".
std::string root_interface(int u) {
  return kBus1 + "/1-" + std::to_string(u) + "/1-" + std::to_string(u) + ":1.0";
}
// The trailing slash belongs to the tested path and must stay, as commands are compared as whole
// strings.
std::string host_dir(const std::string& interface, int h) { return interface + "/host" + std::to_string(h) + "/"; }
// The host number appears three times in the path: host 4 with LUN 1 and letter d gives
// "/host4/target4:0:0/4:0:0:1/block/sdd".
std::string node_below(const std::string& interface, int h, int lun, char letter) {
  const std::string hs = std::to_string(h);
  return interface + "/host" + hs + "/target" + hs + ":0:0/" + hs + ":0:0:" + std::to_string(lun) + "/block/sd" +
         letter;
}
const std::string kSataTarget = "/sys/devices/platform/f9e00000.sata/ata1/host0/target0:0:0/";

// The host scan's commands for hosts 0..found: each miss re-tests that the
// interface still has a host.
void add_host_scan(std::vector<std::string>& commands, const std::string& interface, int found) {
  // A device found at host 2 costs five commands: host 0, presence, host 1, presence, host 2. Host
  // 0 costs one.
  for (int h = 0; h < found; ++h) {
    commands.push_back(exists(host_dir(interface, h)));
    commands.push_back(exists(interface + "/host*/"));
  }
  commands.push_back(exists(host_dir(interface, found)));
}

sim::DiskConfig lettered(char letter, const std::string& model = "SIM ATA DISK") {
  sim::DiskConfig config;
  config.letter = letter;
  config.model = model;
  return config;
}

// Counts matching lines, not occurrences: the comparison adds 1 at most once for each line.
size_t count_lines(const LogCapture& log, const std::string& text) {
  size_t n = 0;
  for (const auto& line : log.lines()) n += line.find(text) != std::string::npos;
  return n;
}

class Resolvers : public ::testing::Test {
 protected:
  // Allocated through the kernel object because the destructor gives it back there; the two calls
  // have to stay paired.
  Resolvers() : h(static_cast<hDevSdmmc*>(os::kernel().allocate(alignof(hDevSdmmc), sizeof(hDevSdmmc)))) {}
  ~Resolvers() override { os::kernel().release(h); }
  const std::vector<std::string>& commands() { return board->shell().history(); }

  sim::ScopedBoard board;
  hDevSdmmc* h;
};

TEST_F(Resolvers, CardReaderBehindTheHubOnRootPortTwo) {
  sim::UsbPlace place;
  place.root_port = 2;
  place.hub_port = 3;
  sim::CardReaderConfig config;
  config.scsi_host = 4;
  config.letters = {'c', 'd'};
  sim::add_sata_disk(*board, lettered('a'));
  sim::add_card_reader(*board, place, config);
  LogCapture log(core::kNorm);

  EXPECT_EQ(hDevSdmmc_obtainRealDevName(h, 3, "sd1"), 0);
  EXPECT_STREQ(h->_devRealName, "/dev/sdd");
  EXPECT_NE(std::string(h->model).find("MicroSD/M2"), std::string::npos) << h->model;
  EXPECT_EQ(h->isSSD, 0);

  // Root port 1 has no such interface, so its presence test fails and the search moves to port 2.
  // The scan up to host 4 then adds nine commands.
  std::vector<std::string> expected = {exists(hub_interface(1, 3) + "/host*/"), exists(hub_interface(2, 3) + "/host*/")};
  add_host_scan(expected, hub_interface(2, 3), 4);
  EXPECT_EQ(commands(), expected);
  EXPECT_EQ(count_lines(log, "in get_host_num, tag:(1) \n"), 1u);
  EXPECT_TRUE(log.contains("in get_host_num, tag:(2) phyHubPort=3, in usbsub=2: scaning num=4\n"));
  EXPECT_TRUE(log.contains("get devRealName is /dev/sdd\n"));
  // The node is found by a direct access check on the node path of LUN 1.
  EXPECT_EQ(board->count(node_below(hub_interface(2, 3), 4, 1, 'd'), "access"), 1);

  // Starting from -1 shows that both outputs are really written by the direct call.
  int host = -1, usbsub = -1;
  EXPECT_EQ(get_host_num(3, &host, &usbsub), 0);
  EXPECT_EQ(host, 4);
  EXPECT_EQ(usbsub, 2);
}

TEST_F(Resolvers, NoHubOnAnyRootPort) {
  sim::add_usb_disk_on_root_port(*board, 1, lettered('b'));  // on the root port, not behind the hub
  LogCapture log(core::kNorm);
  // The outputs start at 7 so that a failed search can be seen to leave them alone. The resolver's
  // own log further down shows -1 for both.
  int host = 7, usbsub = 7;
  EXPECT_EQ(get_host_num(2, &host, &usbsub), 1);
  EXPECT_EQ(host, 7);
  EXPECT_EQ(usbsub, 7);
  EXPECT_EQ(count_lines(log, "in get_host_num, tag:(1) \n"), 5u);
  EXPECT_TRUE(log.contains("hub scsi sg directory not exist!!!\n"));
  ASSERT_EQ(commands().size(), 5u);
  EXPECT_EQ(commands()[4], exists(hub_interface(5, 2) + "/host*/"));

  log.clear();
  EXPECT_EQ(hDevSdmmc_obtainRealDevName(h, 2, "sd0"), 1);
  EXPECT_TRUE(log.contains("get hostNum = -1, subnm = -1 => 1\n"));
  EXPECT_STREQ(h->_devRealName, "");
}

TEST_F(Resolvers, OnlyAGenericDiskRunsTheSolidStateTest) {
  struct Case {
    const char* type;
    int lun;
    int isSSD;
  } cases[] = {{"generic_disk", 0, 1}, {"sd0", 0, 0}, {"sd1", 1, 0}, {"SD1", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    sim::ScopedBoard fresh;
    sim::UsbPlace place;
    place.hub_port = 2;
    sim::DiskConfig lun0 = lettered('b', "Fast SSD"), lun1 = lettered('c', "Fast SSD");
    sim::add_usb_disk(*fresh, place, lun0, 3, 0);
    sim::add_usb_disk(*fresh, place, lun1, 3, 1);
    // The handle is shared by all cases, and without this the isSSD of the first case would still
    // be set in the later ones.
    memset(h, 0, sizeof *h);
    EXPECT_EQ(hDevSdmmc_obtainRealDevName(h, 2, c.type), 0);
    EXPECT_STREQ(h->_devRealName, c.lun == 1 ? "/dev/sdc" : "/dev/sdb");
    EXPECT_EQ(h->isSSD, c.isSSD);
  }
}

TEST_F(Resolvers, NodeFoundButUnidentifiedKeepsItsName) {
  sim::StorageDevice disk = sim::add_usb_disk_behind_hub(*board, 4, lettered('e'));
  // An empty model makes identification fail with -1, but only after the node name has been
  // stored.
  board->write_file(disk.device_dir + "/model", "");
  EXPECT_EQ(hDevSdmmc_obtainRealDevName(h, 4, "generic_disk"), -1);
  EXPECT_STREQ(h->_devRealName, "/dev/sde");
}

TEST_F(Resolvers, HostWithoutTheNodeOfTheLun) {
  sim::add_usb_disk_behind_hub(*board, 1, lettered('b'), 0);  // LUN 0 only
  LogCapture log(core::kErr);
  // The host exists but has no LUN 1, which gives -1; a missing hub device gives 1.
  EXPECT_EQ(hDevSdmmc_obtainRealDevName(h, 1, "sd1"), -1);
  EXPECT_TRUE(log.contains("sg not found!?\n"));
  EXPECT_STREQ(h->_devRealName, "");
}

TEST_F(Resolvers, HostScanEndsWhenTheDeviceVanishes) {
  sim::StorageDevice disk = sim::add_usb_disk_behind_hub(*board, 2, lettered('b'), 9);
  // The device is pulled out after the scan's third command.
  int seen = 0;
  // The hook runs for each command and returns no result of its own, so the simulated shell still
  // answers. On the third command it removes the host directory first, and that presence test then
  // fails.
  board->shell().add([&](const std::string&) -> std::optional<sim::CommandResult> {
    if (++seen == 3) board->remove(disk.device_dir.substr(0, disk.device_dir.find("/host")) + "/host9");
    return std::nullopt;
  });
  LogCapture log(core::kErr);
  int host = -1, usbsub = -1;
  EXPECT_EQ(get_host_num(2, &host, &usbsub), 1);
  EXPECT_EQ(host, -1);
  // The root port is written as soon as the interface is found, so it is set even though the call
  // fails and the host is not.
  EXPECT_EQ(usbsub, 1);
  // Presence, host 0, presence (vanished): three commands.
  EXPECT_EQ(commands().size(), 3u);
  EXPECT_TRUE(log.contains("hub scsi sg directory not exist!!!\n"));
}

TEST_F(Resolvers, HostScanIsBoundedAt512) {
  // Host 513 is one past the last number the scan tries, so the device stays present yet is not
  // found.
  sim::add_usb_disk_behind_hub(*board, 1, lettered('b'), 513);
  int host = -1, usbsub = -1;
  EXPECT_EQ(get_host_num(1, &host, &usbsub), 1);
  EXPECT_EQ(host, -1);
  // One presence test, then 513 host tests each followed by a presence test
  // but the last.
  EXPECT_EQ(commands().size(), 1u + 513u * 2u - 1u + 1u);
  // The history ends with the presence test that follows the miss on host 512, for 1 + 2 * 513 =
  // 1027 commands in all.
  EXPECT_EQ(commands().back(), exists(hub_interface(1, 1) + "/host*/"));
  EXPECT_EQ(commands()[commands().size() - 2], exists(host_dir(hub_interface(1, 1), 512)));
}

TEST_F(Resolvers, WithoutTheHubOnRootPortThree) {
  sim::add_usb_disk_on_root_port(*board, 3, lettered('c'), 2);
  sim::add_sata_disk(*board, lettered('a'));
  LogCapture log(core::kNorm);
  EXPECT_EQ(hDevSdmmc_obtainRealDevName_nohub(h, "sd0"), 0);
  EXPECT_STREQ(h->_devRealName, "/dev/sdc");

  std::vector<std::string> expected = {exists(root_interface(1) + "/host*/"), exists(root_interface(3) + "/host*/")};
  add_host_scan(expected, root_interface(3), 2);
  // Unlike the hub resolver, this one tests node paths through the shell, letter by letter from a
  // until c matches.
  for (char letter : {'a', 'b', 'c'}) expected.push_back(exists(node_below(root_interface(3), 2, 0, letter)));
  EXPECT_EQ(commands(), expected);
  EXPECT_TRUE(log.contains("get hostNum = 2\n"));
  EXPECT_TRUE(log.contains("in hDevSD_obtainRealDevName, tag:(3) \n"));
}

TEST_F(Resolvers, WithoutTheHubTheOnChipCardAnswersWhenNoUsbHostExists) {
  struct Case {
    const char* what;
    std::vector<int> cards;           // indexes of the cards present
    std::optional<size_t> link_size;  // of card 0's link (positioned, "mmc_host" at 20)
    const char* node;                 // found, or null
  } cases[] = {
      {"card 0", {0}, std::nullopt, "/dev/mmcblk0"},
      {"only card 1", {1}, std::nullopt, "/dev/mmcblk1"},
      {"card 0 with a 70-character link", {0}, 70, "/dev/mmcblk0"},
      {"card 0 with a 71-character link", {0}, 71, nullptr},
      {"card 0 with a 71-character link, card 1 as usual", {0, 1}, 71, "/dev/mmcblk1"},
      {"card 0 with a link of 18 characters", {0}, 18, nullptr},
      {"no card", {}, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ScopedBoard fresh;
    for (int n : c.cards) {
      sim::MmcConfig mmc;
      mmc.index = n;
      // The marker "mmc_host" at offset 20 takes 8 characters, so a positioned link needs at least
      // 28. Shorter cases use plain filler.
      if (n == 0 && c.link_size) {
        mmc.link_text = *c.link_size >= 28 ? sim::positioned_link_text(*c.link_size, {{20, "mmc_host"}})
                                           : std::string(*c.link_size, 'x');
      }
      sim::add_mmc_card(*fresh, mmc);
    }
    memset(h, 0, sizeof *h);
    LogCapture log(core::kErr);
    const int result = hDevSdmmc_obtainRealDevName_nohub(h, "sd0");
    // A link of 70 characters is accepted and one of 71 is not. A rejected card 0 does not end the
    // search, as card 1 is still tried.
    if (c.node) {
      EXPECT_EQ(result, 0);
      EXPECT_STREQ(h->_devRealName, c.node);
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_STREQ(h->_devRealName, "");
      EXPECT_TRUE(log.contains("sg not found!?\n"));
    }
    // Two root-port tests, no host scan, no node test.
    EXPECT_EQ(fresh->shell().history().size(), 2u);
    EXPECT_TRUE(log.contains("host directory is not exist!!!\n"));
  }
}

TEST_F(Resolvers, OnChipCardWhoseLinkNamesAnotherPlaceIsShown) {
  sim::MmcConfig mmc;
  // This link has an accepted length but is built without "mmc_host" at offset 20. The card is
  // refused and its link is logged.
  mmc.link_text = sim::positioned_link_text(50, {}, "/block/mmcblk0");
  sim::add_mmc_card(*board, mmc);
  LogCapture log(core::kErr);
  EXPECT_EQ(hDevSdmmc_obtainRealDevName_nohub(h, "sd0"), 1);
  EXPECT_TRUE(log.contains(*mmc.link_text + "\n"));
}

TEST_F(Resolvers, SataDisk) {
  // A USB disk holds the letter a, so the SATA resolver must look for letters below its own target
  // and go past a and b to reach c.
  sim::add_usb_disk_behind_hub(*board, 1, lettered('a'));
  sim::add_sata_disk(*board, lettered('c', "Samsung SSD 870"));
  LogCapture log(core::kNorm);
  EXPECT_EQ(hDevSata_obtainRealDevName(h), 0);
  EXPECT_STREQ(h->_devRealName, "/dev/sdc");
  // The model is kept with the trailing space and newline it was read with.
  EXPECT_STREQ(h->model, "Samsung SSD 870 \n");
  EXPECT_EQ(h->isSSD, 1);
  const std::string node = kSataTarget + "0:0:0:0/block/sd";
  EXPECT_EQ(commands(), (std::vector<std::string>{exists(kSataTarget), exists(node + 'a'), exists(node + 'b'),
                                                  exists(node + 'c')}));
  EXPECT_TRUE(log.contains("get Sata devRealName is /dev/sdc\n"));
}

TEST_F(Resolvers, SataDiskAbsentOrUnidentified) {
  LogCapture log(core::kErr);
  EXPECT_EQ(hDevSata_obtainRealDevName(h), 1);
  EXPECT_TRUE(log.contains("Sata hard disk is not exist!!!\n"));
  EXPECT_EQ(commands().size(), 1u);

  sim::StorageDevice sata = sim::add_sata_disk(*board, lettered('a'));
  // With the model gone the disk is found but not identified: the result is -1 and the name
  // remains.
  board->remove(sata.device_dir + "/model");
  EXPECT_EQ(hDevSata_obtainRealDevName(h), -1);
  EXPECT_STREQ(h->_devRealName, "/dev/sda");

  // The target without a node below it: all 26 node tests fail.
  board->remove(sata.device_dir + "/block");
  log.clear();
  EXPECT_EQ(hDevSata_obtainRealDevName(h), 1);
  EXPECT_TRUE(log.contains("sg not found!?\n"));
  // The three calls add up: 1 for the missing target, 2 for the target and sda, and 27 for the
  // target and 26 letters.
  EXPECT_EQ(commands().size(), 1u + 2u + 27u);
}

}  // namespace
}  // namespace kqhal
