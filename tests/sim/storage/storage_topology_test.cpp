// The board builders: link texts with the characters where the topology
// rules read them, the sysfs paths the existence probes test, the SCSI
// attributes, card slots, MMC cards, network interfaces and pulling out.
#include "sim/storage/storage_topology.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <scsi/sg.h>

#include <string>

#include "sim/kernel/board.h"
#include "sim/storage/scsi.h"

namespace kqhal::sim {
namespace {

// Builds disks, card readers, MMC cards and network interfaces on a simulated board, then looks at
// them through readlink, shell existence tests, attribute files and device nodes. The builders
// create a device tree under /sys/devices and a link in /sys/block; the tests compare link texts
// at fixed character positions and probe the tree separately, since a configured link text may
// differ from the real place. Later tests change the tree, by switching cards or pulling disks
// out, and probe again. The path goes into the shell command unquoted so that a glob in it
// expands.
std::string exists_command(const std::string& path) { return "if [ -e " + path + " ]; then exit 0; else exit 1; fi"; }

class StorageTopologyTest : public ::testing::Test {
 protected:
  // Returns 0 when the path exists and 1 otherwise. A test command that itself fails also gives 1,
  // because the shell then takes the else branch.
  int probe(const std::string& path) { return board.shell().run(exists_command(path)).exit_code; }
  // The link as the library reads it: into a 128-byte buffer.
  std::string read_link(const std::string& path) {
    char buf[128] = {};
    // readlink adds no terminator, so the string is built from the returned length. A failed read
    // gives an empty string.
    ssize_t n = board.readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
  }
  // Returns -1 when the ioctl fails. The sense buffer starts zeroed, so a good reply that writes
  // nothing reads as key 0, no sense. The key is taken from byte 2, which fits fixed-format sense
  // only.
  int tur_key(int fd) {
    uint8_t cdb[6] = {}, sense[32] = {};
    sg_io_hdr h{};
    h.interface_id = 'S';
    h.dxfer_direction = SG_DXFER_NONE;
    h.cmd_len = 6;
    h.cmdp = cdb;
    h.sbp = sense;
    h.mx_sb_len = sizeof sense;
    if (board.ioctl(fd, SG_IO, &h) != 0) return -1;
    return sense[2] & 0x0F;
  }

  Board board;
};

TEST_F(StorageTopologyTest, SataDiskLooksAsOnTheBoard) {
  DiskConfig config;
  config.model = "Samsung SSD 850 EVO 250GB";
  config.serial = "S21NNXAG123456";
  StorageDevice sata = add_sata_disk(board, config);
  EXPECT_EQ(sata.node, "/dev/sda");
  const std::string link = read_link("/sys/block/sda");
  EXPECT_EQ(link, "../devices/platform/f9e00000.sata/ata1/host0/target0:0:0/0:0:0:0/block/sda");
  // "../devices/platform/" takes 20 characters, so the controller's address fills 20 to 27, a dot
  // stands at 28 and the bus name begins at 29.
  EXPECT_EQ(link.substr(20, 8), "f9e00000");
  EXPECT_EQ(link.substr(29, 9), "sata/ata1");
  // The vendor is padded with blanks to 8 characters and the model padded or cut to 16, each
  // followed by a newline.
  EXPECT_EQ(board.read_file("/sys/block/sda/device/vendor"), "ATA     \n");
  EXPECT_EQ(board.read_file("/sys/block/sda/device/model"), "Samsung SSD 850 \n") << "SCSI product: 16 characters";
  EXPECT_EQ(sata.disk->scsi().identity().model, "Samsung SSD 850 EVO 250GB") << "IDENTIFY keeps the whole model";
  EXPECT_TRUE(sata.disk->scsi().accepts_ata_pass_through());
  EXPECT_EQ(probe("/sys/devices/platform/f9e00000.sata/ata1/host0/target0:0:0/"), 0);
  EXPECT_EQ(probe("/sys/devices/platform/f9e00000.sata/ata1/host0/target0:0:0/0:0:0:0/block/sda"), 0);
  EXPECT_GE(board.open("/dev/sda", O_RDWR | O_DIRECT, 0), 0);
}

TEST_F(StorageTopologyTest, UsbDisksBehindEachHubPort) {
  for (int port = 1; port <= 4; ++port) {
    SCOPED_TRACE(port);
    // A new board per port lets every round use the same disk letter and SCSI host number.
    Board fresh;
    DiskConfig config;
    config.letter = 'b';
    StorageDevice disk = add_usb_disk_behind_hub(fresh, port, config, 4);
    const std::string p = std::to_string(port);
    const std::string interface = "/sys/devices/platform/f9100000.u2host/usb1/1-1/1-1." + p + "/1-1." + p + ":1.0";
    char buf[128] = {};
    ssize_t n = fresh.readlink("/sys/block/sdb", buf, sizeof buf);
    const std::string link(buf, n > 0 ? n : 0);
    // Dropping the first four characters removes "/sys", and ".." takes its place because the link
    // lies in /sys/block.
    EXPECT_EQ(link, ".." + interface.substr(4) + "/host4/target4:0:0/4:0:0:0/block/sdb");
    EXPECT_GT(link.size(), 60u);
    EXPECT_LT(link.size(), 108u);
    // "/block/sdb" is 10 characters long, so the digit before it is the last of "4:0:0:0".
    EXPECT_EQ(link[link.size() - 11], '0') << "LUN digit 11 characters before the end";
    for (const std::string& path : {interface + "/host*/", interface + "/host4/",
                                    interface + "/host4/target4:0:0/4:0:0:0/block/sdb"}) {
      EXPECT_EQ(fresh.shell().run(exists_command(path)).exit_code, 0) << path;
    }
    EXPECT_EQ(fresh.access((interface + "/host4/target4:0:0/4:0:0:0/block/sdb").c_str(), R_OK), 0);
    // The glob matches nothing and stays as literal text, which names no existing path.
    EXPECT_EQ(fresh.shell().run(exists_command("/sys/devices/platform/f9100000.u2host/usb1/1-1/1-1:1.0/host*/"))
                  .exit_code,
              1)
        << "the hub's own interface has no SCSI host";
  }
}

// Without a hub the port number comes directly after the bus, as in 1-3, with no dotted part.
TEST_F(StorageTopologyTest, UsbDiskOnARootPort) {
  DiskConfig config;
  config.vendor = "JMicron";
  config.model = "Generic";
  StorageDevice disk = add_usb_disk_on_root_port(board, 3, config, 2);
  EXPECT_EQ(read_link(disk.block_link),
            "../devices/platform/f9100000.u2host/usb1/1-3/1-3:1.0/host2/target2:0:0/2:0:0:0/block/sda");
  EXPECT_EQ(probe("/sys/devices/platform/f9100000.u2host/usb1/1-3/1-3:1.0/host*/"), 0);
  EXPECT_EQ(probe("/sys/devices/platform/f9100000.u2host/usb1/1-1/1-1:1.0/host*/"), 1);
  EXPECT_EQ(board.read_file("/sys/block/sda/device/vendor"), "JMicron \n");
  EXPECT_EQ(board.read_file("/sys/block/sda/device/model"), "Generic         \n");
}

TEST_F(StorageTopologyTest, CardReaderShowsTwoSlotsThatRefuseAtaPassThrough) {
  // Takes the letter a, so that the reader's two slots get b and c.
  add_sata_disk(board);
  UsbPlace place;
  place.controller = "f9200000.u2host";
  place.bus = 2;
  place.hub_port = 3;
  CardReaderConfig config;
  config.scsi_host = 5;
  config.cards = {true, false};
  CardReader reader = add_card_reader(board, place, config);
  EXPECT_EQ(reader.slots[0].node, "/dev/sdb");
  EXPECT_EQ(reader.slots[1].node, "/dev/sdc");
  EXPECT_EQ(board.read_file("/sys/block/sdb/device/vendor"), "Generic \n");
  EXPECT_EQ(board.read_file("/sys/block/sdb/device/model"), "Multiple Reader \n");
  EXPECT_EQ(board.read_file("/sys/block/sdc/device/model"), "MicroSD/M2      \n");
  const std::string lun0 = read_link("/sys/block/sdb"), lun1 = read_link("/sys/block/sdc");
  EXPECT_NE(lun0.find("f9200000.u2host/usb2/2-1/2-1.3/2-1.3:1.0"), std::string::npos) << lun0;
  // The slots differ in the last number of the address: 5:0:0:0 holds this text and 5:0:0:1 does
  // not. The target directory, target5:0:0, is too short to match in either link.
  EXPECT_NE(lun0.find(":0:0:0"), std::string::npos);
  EXPECT_EQ(lun1.find(":0:0:0"), std::string::npos) << lun1;
  EXPECT_EQ(lun1[lun1.size() - 11], '1');
  EXPECT_FALSE(reader.slots[0].disk->scsi().accepts_ata_pass_through());

  // The empty slot: its node stays, opens fail, a kept descriptor hears
  // NOT READY.
  EXPECT_TRUE(board.exists("/dev/sdc"));
  EXPECT_EQ(board.open("/dev/sdc", O_RDWR | O_DIRECT, 0), -1);
  EXPECT_EQ(errno, ENOMEDIUM);
  // Opened while the card is in, since opening an empty slot fails. The descriptor outlives the
  // card's removal and can still carry a command.
  int fd = board.open("/dev/sdb", O_RDWR | O_DIRECT, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(tur_key(fd), kSenseNoSense);
  reader.set_card(0, false);
  EXPECT_EQ(tur_key(fd), kSenseNotReady);
  reader.set_card(1, true);
  EXPECT_GE(board.open("/dev/sdc", O_RDWR | O_DIRECT, 0), 0);
}

TEST_F(StorageTopologyTest, MmcCardsOnTheOnChipController) {
  StorageDevice first = add_mmc_card(board);
  StorageDevice second = add_mmc_card(board);
  EXPECT_EQ(first.node, "/dev/mmcblk0");
  EXPECT_EQ(second.node, "/dev/mmcblk1");
  const std::string link = read_link("/sys/block/mmcblk0");
  EXPECT_EQ(link, "../devices/platform/f0190000.mmc/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0");
  EXPECT_EQ(link.size(), 70u) << "the longest link the resolver accepts";
  EXPECT_EQ(link.substr(29, 3), "mmc");
  // The tail "0:aaaa/block/mmcblk0" has 20 characters. The same position serves the second card as
  // its link is equally long.
  EXPECT_EQ(link[link.size() - 20], '0') << "host number 20 characters before the end";
  EXPECT_EQ(read_link("/sys/block/mmcblk1")[link.size() - 20], '1');
  int fd = board.open("/dev/mmcblk0", O_RDWR, 0);
  ASSERT_GE(fd, 0);
  sg_io_hdr h{};
  h.interface_id = 'S';
  // An MMC card is no SCSI device, so the request itself is refused with EINVAL and no sense data
  // is involved.
  EXPECT_EQ(board.ioctl(fd, SG_IO, &h), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(StorageTopologyTest, RawLinkTextsKeepTheAttributesReachable) {
  // A cut link (128 characters or more) with the hub port at 45-46.
  DiskConfig config;
  config.letter = 'b';
  config.model = "WDC WD10SPZX-00Z10T0";
  // The ending starts at 140 - 18 = 122, so a 128-byte read keeps just "/1:0:0" of it and loses
  // the disk name. The text at 45 survives.
  config.link_text = positioned_link_text(140, {{45, ".3"}}, "/1:0:0:1/block/sdb");
  StorageDevice disk = add_usb_disk_behind_hub(board, 3, config);
  const std::string link = read_link("/sys/block/sdb");
  ASSERT_EQ(link.size(), 128u) << "cut at the buffer";
  EXPECT_EQ(link.substr(0, 11), "../devices/");
  EXPECT_EQ(link.substr(45, 2), ".3");
  EXPECT_EQ(disk.link_text.size(), 140u);
  // The attribute is still found by way of the link, although its text does not name the real USB
  // place.
  EXPECT_EQ(board.read_file("/sys/block/sdb/device/model"), "WDC WD10SPZX-00Z\n");
  // The real tree stays for the resolver's probes.
  EXPECT_EQ(probe("/sys/devices/platform/f9100000.u2host/usb1/1-1/1-1.3/1-1.3:1.0/host1/"), 0);

  // Any text at all, even one naming nothing.
  config.letter = 'c';
  config.link_text = "short";
  add_usb_disk_behind_hub(board, 2, config);
  // The text is stored as given. Read as a relative link it would name /sys/block/short, which
  // must not come into being.
  EXPECT_EQ(read_link("/sys/block/sdc"), "short");
  EXPECT_FALSE(board.exists("/sys/block/short")) << "nothing is made outside /sys/devices";

  // A place no file system can hold (a name of 300 bytes) is not made: the
  // link dangles, as it does on Linux.
  config.letter = 'd';
  config.link_text = "../devices/" + std::string(300, 'x') + "/block/sdd";
  add_usb_disk_behind_hub(board, 4, config);
  EXPECT_EQ(read_link("/sys/block/sdd"), config.link_text->substr(0, 128)) << "read with room for 128";
  EXPECT_FALSE(board.exists("/sys/block/sdd/device"));
}

TEST_F(StorageTopologyTest, ExistenceTestsWithAGlobAnswerAsTheShellDoes) {
  UsbPlace place;
  place.root_port = 2;
  place.hub_port = 3;
  add_usb_disk(board, place, {}, 4, 0);
  const std::string interface = place.interface_path();
  EXPECT_EQ(probe(interface + "/host*/"), 0);
  EXPECT_EQ(probe(interface + "/host4/"), 0);
  EXPECT_EQ(probe(interface + "/host5/"), 1);
  // A second SCSI host below the same interface: "[" gets two operands and
  // fails, so the command takes its "else" branch.
  board.make_dir(interface + "/host5");
  EXPECT_EQ(probe(interface + "/host*/"), 1);
  // Back to a single match before the next step, so that its result depends on host4 alone.
  board.remove(interface + "/host5");
  // With a trailing slash only directories match.
  board.remove(interface + "/host4");
  board.write_file(interface + "/host4", "");
  EXPECT_EQ(probe(interface + "/host*/"), 1);
  EXPECT_EQ(probe(interface + "/host*"), 0);
}

TEST_F(StorageTopologyTest, LinkTextsOfEveryLengthTheRulesRead) {
  // Each pair is the length made and the length read, the smaller of made and 128. A result of 128
  // therefore does not tell a complete link from a cut one.
  const std::pair<size_t, ssize_t> lengths[] = {{60, 60},   {61, 61},   {100, 100}, {107, 107},
                                                {127, 127}, {128, 128}, {129, 128}, {300, 128}};
  char letter = 'a';
  for (const auto& [made, read] : lengths) {
    SCOPED_TRACE(made);
    DiskConfig config;
    config.letter = letter++;
    config.link_text = positioned_link_text(made, {{45, ".2"}});
    StorageDevice disk = add_usb_disk_behind_hub(board, 2, config);
    char buf[128];
    EXPECT_EQ(board.readlink(disk.block_link.c_str(), buf, sizeof buf), read) << "128: cut";
    // Positions 45 and 46 lie inside even the shortest text of 60. The buffer is neither cleared
    // nor terminated, so it is read by position.
    EXPECT_EQ(std::string(buf + 45, 2), ".2");
  }
}

TEST_F(StorageTopologyTest, PositionedLinkTexts) {
  // The second piece covers 57 to 59 and ends exactly at the requested length.
  const std::string text = positioned_link_text(60, {{23, "ehci1"}, {57, "xyz"}});
  EXPECT_EQ(text.size(), 60u);
  EXPECT_EQ(text.substr(0, 20), "../devices/platform/");
  EXPECT_EQ(text.substr(23, 5), "ehci1");
  EXPECT_EQ(text.substr(57), "xyz");
  // The 20-character prefix and the 10-character ending fill 30 exactly, leaving no filler between
  // them.
  EXPECT_EQ(positioned_link_text(30, {}, "/block/sda").substr(20), "/block/sda");
  // A piece at 28 with 3 characters would need length 31, so it is rejected and not cut.
  EXPECT_THROW(positioned_link_text(30, {{28, "abc"}}), std::invalid_argument);
}

TEST_F(StorageTopologyTest, PullingADiskOutTakesItsNodeTreeAndDescriptors) {
  StorageDevice sata = add_sata_disk(board);
  StorageDevice usb = add_usb_disk_behind_hub(board, 2, {}, 1);
  // Opened before the disk is pulled, to tell apart an old descriptor, which gets EIO on read, and
  // a new open, which gets ENOENT.
  int fd = board.open("/dev/sdb", O_RDWR | O_DIRECT, 0);
  ASSERT_GE(fd, 0);
  pull_out(board, usb);
  char buf[512];
  EXPECT_EQ(board.read(fd, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(board.open("/dev/sdb", O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(board.exists("/sys/block/sdb"));
  EXPECT_EQ(probe("/sys/devices/platform/f9100000.u2host/usb1/1-1/1-1.2/1-1.2:1.0/host*/"), 1);
  EXPECT_EQ(probe("/sys/devices/platform/f9100000.u2host/usb1/1-1/1-1:1.0"), 0) << "the hub stays";
  // Closing must still work after the device has gone.
  EXPECT_EQ(board.close(fd), 0);
  EXPECT_GE(board.open("/dev/sda", O_RDONLY, 0), 0) << "other disks stay";
  pull_out(board, sata);
  EXPECT_EQ(probe("/sys/devices/platform/f9e00000.sata/ata1/host0/target0:0:0/"), 1);
}

TEST_F(StorageTopologyTest, UsbNetworkInterfaces) {
  // The first number names the interface, the next is the root port and an optional last one the
  // hub port. The usb1 directory in both probed paths is the bus, so interface usb0 also lies
  // beneath it.
  EXPECT_EQ(add_usb_net_interface(board, 1, 2), "usb1");
  EXPECT_EQ(add_usb_net_interface(board, 0, 1, 4), "usb0");
  EXPECT_EQ(probe("/sys/devices/platform/hiusb-ehci.0/usb1/1-2/1-2:1.0/net/usb1/"), 0);
  EXPECT_EQ(probe("/sys/devices/platform/hiusb-ehci.0/usb1/1-1/1-1.4/1-1.4:1.0/net/usb0/"), 0);
  EXPECT_EQ(board.read_file("/sys/class/net/usb1/operstate"), "up\n");
}

}  // namespace
}  // namespace kqhal::sim
