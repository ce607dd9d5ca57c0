#include "tools/capture/capture_disks.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <string.h>
#include <sys/ioctl.h>

#include <algorithm>

#include "sim/kernel/boundary.h"
#include "tools/cli/interrupt.h"
#include "tools/cli/session.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

// The board driver's private requests (src/block/direct_io.h,
// src/discovery/driver_requests.cpp): the state after a failed transfer
// and the bad sector number.
constexpr unsigned long kDriverStateRequest = 0x5400;
constexpr unsigned long kBadSectorRequest = 0x5402;

// What the library reads in a SCSI disk's device directory: through
// /sys/block/sdX/device (src/block/disk_identity.cpp, card_slot.cpp) and
// in the directory its link names before "block" (src/platform/).
constexpr const char* kIdentityFiles[] = {"vendor", "model"};
constexpr const char* kTunableFiles[] = {"timeout", "cmd_timeout", "max_request_io_cost_time"};

struct Node {
  std::string node, block_link;
  bool scsi;
};

// The nodes the library tries: 26 disks, and the card nodes its scans and
// name checks know (one digit).
std::vector<Node> candidate_nodes() {
  std::vector<Node> nodes;
  for (char c = 'a'; c <= 'z'; ++c) nodes.push_back({std::string("/dev/sd") + c, std::string("/sys/block/sd") + c, true});
  for (char c = '0'; c <= '9'; ++c) {
    nodes.push_back({std::string("/dev/mmcblk") + c, std::string("/sys/block/mmcblk") + c, false});
  }
  return nodes;
}

// One SG_IO request as the library sends it; the reply as the kernel gave
// it. `data` receives what the command moved.
sim::RecordedReply send(int fd, uint8_t* cdb, uint8_t cdb_len, int direction, uint8_t* data, unsigned data_len,
                        unsigned char sense_len, unsigned timeout_ms) {
  unsigned char sense[255] = {};
  sg_io_hdr_t io;
  memset(&io, 0, sizeof io);
  io.interface_id = 'S';
  io.dxfer_direction = direction;
  io.cmd_len = cdb_len;
  io.mx_sb_len = sense_len;
  io.dxfer_len = data_len;
  io.dxferp = data;
  io.cmdp = cdb;
  io.sbp = sense;
  io.timeout = timeout_ms;
  sim::RecordedReply r;
  if (os::kernel().ioctl(fd, SG_IO, &io) < 0) {
    r.error = errno ? errno : EIO;
    return r;
  }
  r.status = io.status;
  r.host_status = io.host_status;
  r.driver_status = io.driver_status;
  r.sense.assign(sense, sense + std::min<unsigned>(io.sb_len_wr, sense_len));
  r.resid = io.resid;
  return r;
}

// TEST UNIT READY as GetSenseKey sends it (src/discovery/sense_probe.cpp).
sim::RecordedReply test_unit_ready(int fd) {
  uint8_t cdb[6] = {};
  uint8_t data[96] = {};
  return send(fd, cdb, sizeof cdb, SG_DXFER_NONE, data, 0, 96, 1000);
}

// ATA PASS-THROUGH (12) IDENTIFY DEVICE as ata_identify_device sends it
// (src/storage/identify.cpp).
void identify(int fd, sim::CapturedDisk& d) {
  uint8_t cdb[12] = {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00, 0x00};
  std::array<uint8_t, 512> data{};
  const sim::RecordedReply r = send(fd, cdb, sizeof cdb, SG_DXFER_FROM_DEV, data.data(), data.size(), 32, 2000);
  const bool answered = r.error == 0 && r.status == 0 && r.host_status == 0 && r.driver_status == 0 && r.resid == 0;
  if (answered) d.identify = data;
  else d.identify_refusal = r;
}

// The board driver's two queries; a driver without them refuses them all
// with one error.
void driver_requests(int fd, sim::CapturedDisk& d) {
  int state = 0;
  if (os::kernel().ioctl(fd, kDriverStateRequest, &state) == 0) d.driver_state = state;
  else d.unknown_request_error = errno;
  uint64_t sector = 0;
  if (os::kernel().ioctl(fd, kBadSectorRequest, &sector) == 0) d.bad_sector = sector;
  else if (!d.unknown_request_error) d.unknown_request_error = errno;
}

// Opens `node` for the queries: read-only, and, for a slot without a
// medium (whose opens fail with ENOMEDIUM), without blocking, as the SCSI
// disk driver then allows for requests. The reason of a failed plain open
// is kept in `d`.
os::UniqueFd open_for_queries(const std::string& node, sim::CapturedDisk& d) {
  os::UniqueFd fd(os::kernel().open(node.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.valid()) return fd;
  d.open_error = errno ? errno : EIO;
  if (d.open_error == ENOMEDIUM) fd = os::UniqueFd(os::kernel().open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  return fd;
}

void geometry(int fd, const std::string& node, sim::CapturedDisk& d) {
  int sector_size = 0;
  if (os::kernel().ioctl(fd, BLKSSZGET, &sector_size) == 0 && sector_size >= 512) d.sector_size = sector_size;
  uint64_t bytes = 0;
  if (d.open_error == 0 && os::kernel().ioctl(fd, BLKGETSIZE64, &bytes) == 0) d.sectors = bytes / d.sector_size;
  int read_only = 0;
  if (os::kernel().ioctl(fd, BLKROGET, &read_only) == 0) d.read_only = read_only != 0;
  if (d.open_error == 0) {
    // Whether writes are refused at open, as for a write-protected card.
    os::UniqueFd writable(os::kernel().open(node.c_str(), O_RDWR | O_CLOEXEC));
    d.write_protected = !writable.valid() && errno == EROFS;
  }
}

// The link and the files behind it; returns the names of the files the
// kernel did not show, and names those it would not give in `log`.
std::vector<std::string> sysfs_of(TreeReader& tree, const Node& n, CaptureLog& log) {
  std::vector<std::string> absent;
  const std::optional<std::string> text = tree.link(n.block_link);
  if (!text) {
    absent.push_back(n.block_link);
    return absent;
  }
  const std::string block_dir = tree.resolve(n.block_link);
  tree.directory(block_dir);
  if (!n.scsi) return absent;
  auto take = [&](const std::string& path, const char* name) {
    PathFailure failure;
    if (tree.file(path, &failure)) return;
    if (failure.missing()) absent.push_back(name);
    else log.refused(path, failure.text());
  };
  for (const char* name : kIdentityFiles) take(n.block_link + "/device/" + name, name);
  // The SCSI device directory as the library finds it: the link's target
  // cut before "block".
  const std::string target = link_target(n.block_link, *text);
  const size_t cut = target.find("/block");
  const std::string device_dir = cut == std::string::npos ? tree.resolve(n.block_link + "/device") : target.substr(0, cut);
  for (const char* name : kTunableFiles) take(device_dir + "/" + name, name);
  return absent;
}

std::string describe(const sim::CapturedDisk& d) {
  std::string text = d.node + " ";
  if (d.open_error) text += std::string("does not open (") + strerror(d.open_error) + ")";
  else text += human_size(d.sectors * d.sector_size) + " of " + std::to_string(d.sector_size) + "-byte sectors";
  if (d.read_only) text += ", read-only";
  text += d.test_unit_ready.error ? std::string(", no SCSI requests (") + strerror(d.test_unit_ready.error) + ")"
          : d.identify            ? ", answers ATA IDENTIFY"
                                  : ", refuses ATA IDENTIFY";
  if (!d.data.empty()) {
    text += ", data: sectors " + std::to_string(d.data.front().first) + "+" + std::to_string(d.data.front().second);
  }
  return text;
}

}  // namespace

std::vector<sim::CapturedDisk> probe_disks(TreeReader& tree, CaptureLog& log, const std::optional<SectorRange>& data) {
  std::vector<sim::CapturedDisk> disks;
  for (const Node& n : candidate_nodes()) {
    if (!TreeReader::exists(n.node)) continue;
    sim::CapturedDisk d;
    d.node = n.node;
    const std::vector<std::string> absent = sysfs_of(tree, n, log);
    // The mask a direct transfer's buffer must meet, where the kernel
    // shows it (6.0 and later); kept in the tree as shown.
    if (std::optional<std::string> mask = tree.file(n.block_link + "/queue/dma_alignment")) {
      char* end = nullptr;
      const unsigned long value = strtoul(mask->c_str(), &end, 10);
      if (end != mask->c_str() && value <= 65535) d.dma_alignment = static_cast<uint32_t>(value);
    }
    os::UniqueFd fd = open_for_queries(n.node, d);
    if (fd.valid()) {
      geometry(fd.get(), n.node, d);
      d.test_unit_ready = test_unit_ready(fd.get());
      if (d.test_unit_ready.error) d.identify_refusal = d.test_unit_ready;
      else identify(fd.get(), d);
      driver_requests(fd.get(), d);
    } else {
      // Nothing can be asked of a node that does not open; the library
      // cannot ask it either, as its opens fail the same way.
      d.test_unit_ready.error = d.open_error;
      d.identify_refusal.error = d.open_error;
      d.unknown_request_error = d.open_error;
    }
    if (data && d.open_error == 0 && data->first < d.sectors) {
      d.data.push_back({data->first, std::min(data->count, d.sectors - data->first)});
    }
    log.took("disks", describe(d));
    if (!absent.empty()) {
      std::string names;
      for (const std::string& a : absent) names += (names.empty() ? "" : ", ") + a;
      log.absent(n.node + ": " + names);
    }
    disks.push_back(std::move(d));
  }
  if (disks.empty()) log.absent("disks: no /dev/sd or /dev/mmcblk node");
  else if (!data) log.left_out("disk data", "not asked for (--with-data SECTORS)");
  return disks;
}

uint64_t disk_data_bytes(const std::vector<sim::CapturedDisk>& disks) {
  uint64_t bytes = 0;
  for (const sim::CapturedDisk& d : disks) {
    for (const auto& [first, count] : d.data) bytes += count * d.sector_size;
  }
  return bytes;
}

namespace {

// "5, 9 and 12" (at most the first 8 of them).
std::string sector_list(const std::vector<uint64_t>& sectors) {
  std::string text;
  const size_t shown = std::min<size_t>(sectors.size(), 8);
  for (size_t i = 0; i < shown; ++i) text += (i == 0 ? "" : i + 1 == shown ? " and " : ", ") + std::to_string(sectors[i]);
  if (shown < sectors.size()) text += " and " + std::to_string(sectors.size() - shown) + " more";
  return text;
}

}  // namespace

void copy_disk_data(sim::LiveBoard& live, std::vector<sim::CapturedDisk>& disks, Progress& progress, CaptureLog& log) {
  uint64_t done = 0;
  std::vector<uint8_t> chunk(1 << 20);
  for (sim::CapturedDisk& d : disks) {
    if (d.data.empty()) continue;
    sim::StorageDevice* target = nullptr;
    for (auto& [name, device] : live.disks()) {
      if (name == d.image_name()) target = device;
    }
    os::UniqueFd fd(os::kernel().open(d.node.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || !target) throw ToolError("cannot open " + d.node + " to read its data: " + strerror(errno));
    int unreadable_error = 0;
    for (const auto& [first, count] : d.data) {
      for (uint64_t at = first * d.sector_size, end = (first + count) * d.sector_size; at < end;) {
        stop_if_interrupted("the capture was stopped while reading the data of " + d.node + "; nothing was left behind");
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), end - at));
        const ssize_t got = os::kernel().pread(fd.get(), chunk.data(), n, static_cast<off64_t>(at));
        if (got != static_cast<ssize_t>(n)) {
          // The chunk again, sector by sector: the ones that cannot be read
          // are recorded and left blank, the rest copied.
          for (size_t off = 0; off < n; off += d.sector_size) {
            const ssize_t one =
                os::kernel().pread(fd.get(), chunk.data() + off, d.sector_size, static_cast<off64_t>(at + off));
            if (one == static_cast<ssize_t>(d.sector_size)) continue;
            unreadable_error = one < 0 ? errno : EIO;
            d.unreadable_sectors.push_back((at + off) / d.sector_size);
            memset(chunk.data() + off, 0, d.sector_size);
          }
        }
        if (target->disk->medium().write(at, chunk.data(), n) != 0) throw ToolError("cannot write the image of " + d.node);
        at += n;
        done += n;
        progress.update(done);
      }
    }
    if (!d.unreadable_sectors.empty()) {
      log.took("disks", d.node + ": " + counted(d.unreadable_sectors.size(), "sector") + " of the data unreadable (" +
                            strerror(unreadable_error) + "): " + sector_list(d.unreadable_sectors) +
                            "; they fail on the replay too");
    }
  }
}

}  // namespace kqhal::tools
