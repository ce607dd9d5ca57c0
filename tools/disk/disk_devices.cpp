#include "tools/disk/disk_devices.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>

#include <unistd.h>

#include <span>

#include "tools/cli/failure_witness.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

// The type codes and hub ports the library can look for, in listing order:
// the SATA disk, hard disks and mass storage behind the hub, the card
// reader's slots, the on-chip MMC card.
struct Place {
  int code;
  int port;
};
constexpr Place kPlaces[] = {{0x401, 0}, {0x401, 1}, {0x401, 2}, {0x401, 3}, {0x401, 4}, {0x502, 1},
                             {0x501, 1}, {0x501, 2}, {0x501, 3}, {0x501, 4}, {0x302, 1}, {0x302, 3},
                             {0x303, 3}, {0x301, 3}, {0x301, 0}};

// Where the second pass below tries first: the card reader's places.
constexpr Place kReaderPlaces[] = {{0x301, 3}, {0x303, 3}, {0x302, 3}, {0x302, 1}};

// The device types the library's open by port knows.
constexpr const char* kTypeNames[] = {"sd0", "sd1", "generic_disk"};

bool seen(const std::vector<DiskDevice>& found, const std::string& node) {
  for (const DiskDevice& f : found) {
    if (f.node == node) return true;
  }
  return false;
}

bool is_type_name(const std::string& type) {
  for (const char* name : kTypeNames) {
    if (strcasecmp(type.c_str(), name) == 0) return true;
  }
  return false;
}

// A text field without the padding the device gave it.
std::string trimmed(const char* text) {
  std::string t(text);
  while (!t.empty() && isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  return t;
}

bool is_smr(const char* product) {
  for (const char* const* m = Smr_hdisklist; *m; ++m) {
    if (strstr(product, *m)) return true;
  }
  return false;
}

// The listed device at `node`; a node the listing does not know keeps
// code 0.
DiskDevice listed(const std::string& node) {
  for (const DiskDevice& d : find_disk_devices()) {
    if (d.node == node) return d;
  }
  return {0, -1, node};
}

// Whether a device of code `code` is what a device type of the open by
// port names: a card code (both bits of 0x300) for the card slots "sd0"
// and "sd1", a disk code for "generic_disk".
bool type_name_matches(const std::string& type, int code) {
  const bool card = (code & 0x300) == 0x300;
  return code != 0 && (strcasecmp(type.c_str(), "generic_disk") == 0 ? !card : card);
}

// The first line of a sysfs text file, read through the kernel boundary;
// empty when it cannot be read.
std::string sysfs_line(const std::string& path) {
  os::Kernel& k = os::kernel();
  os::UniqueFd fd(k.open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return "";
  char text[256] = {};
  const ssize_t n = k.read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return "";
  std::string line(text, static_cast<size_t>(n));
  return trimmed(line.substr(0, line.find('\n')).c_str());
}

// "/sys/block/sdb" for "/dev/sdb".
std::string block_dir_of(const std::string& node) { return "/sys/block/" + node.substr(node.rfind('/') + 1); }

// The reason of the library's proof read that failed last, as the
// session's failure witness saw it.
std::string proof_reason() {
  const FailureWitness* witness = current_witness();
  return witness && witness->last_errno() ? strerror(witness->last_errno()) : "the library refused it (-v shows its log)";
}

// Why a listed device does not open, asked of the kernel the way the
// library opens it: an empty slot refuses the open itself; otherwise the
// library's proof read of sector 0 failed (`read_reason`).
std::string why_unopened(const std::string& node, const std::string& read_reason) {
  os::UniqueFd fd(os::kernel().open(node.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOMEDIUM ? "no medium" : std::string("cannot be opened: ") + strerror(errno);
  return "sector 0 cannot be read: " + read_reason;
}

std::string asked_text(const DiskTarget& t) { return "type " + t.type + " on port " + t.port; }

}  // namespace

// Every device found, each node once: first the node the presence probe
// names for each place, then the SCSI disks it did not name (the second
// LUN of the card reader answers to the same place as the first) with the
// first place whose rules accept them.
std::vector<DiskDevice> find_disk_devices() {
  std::vector<DiskDevice> found;
  for (const Place& p : kPlaces) {
    char node[32] = {};
    if (kqHalGetDevState_sync(p.code, static_cast<unsigned>(p.port), node) != 0 || !node[0]) continue;
    if (!seen(found, node)) found.push_back({p.code, p.port, node});
  }
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    std::string node = std::string("/dev/sd") + letter;
    if (seen(found, node)) continue;
    for (std::span<const Place> table : {std::span<const Place>(kReaderPlaces), std::span<const Place>(kPlaces)}) {
      for (const Place& p : table) {
        if (seen(found, node) || kqHalGetDevState_byName(p.code, static_cast<unsigned>(p.port), node.c_str()) != 0)
          continue;
        found.push_back({p.code, p.port, node});
      }
    }
  }
  // The nodes no query placed: a slot without a card refuses the opens the
  // queries make, and is still the board's.
  std::vector<std::string> others;
  for (char letter = 'a'; letter <= 'z'; ++letter) others.push_back(std::string("/dev/sd") + letter);
  for (char digit = '0'; digit <= '9'; ++digit) others.push_back(std::string("/dev/mmcblk") + digit);
  for (const std::string& node : others) {
    if (!seen(found, node) && os::kernel().access(node.c_str(), F_OK) == 0) found.push_back({0, -1, node});
  }
  return found;
}

std::string device_text(const DiskDevice& d) {
  if (d.code == 0) return d.node + " (type and port unknown)";
  return d.node + " (" + hex_text(static_cast<uint64_t>(d.code), 3) + ", port " + std::to_string(d.port) + ")";
}

OpenDisk::OpenDisk(const DiskTarget& t, int mode, bool changes_data) {
  if (t.node.empty() == t.port.empty()) throw UsageError("name the device by --node, or by --port and --type");
  if (!t.port.empty() && t.type.empty()) throw UsageError("--port needs --type");
  if (!t.node.empty() && !t.type.empty()) throw UsageError("--type goes with --port, not with --node");
  if (!t.node.empty()) {
    const DiskDevice device = listed(t.node);
    if (device.code == 0) throw ToolError("no storage device at " + t.node);
    open_listed(device, mode);
    return;
  }
  mode |= O_DIRECT;
  const uint64_t port = parse_number(t.port, "--port");
  if (port > 4) throw UsageError("--port: 0 to 4");
  if (is_type_name(t.type)) {
    // The library's open by port, with its fallback to the no-hub resolver.
    errno = 0;
    h_ = kqHalSdmmcOpenEx(static_cast<int32_t>(port), t.type.c_str(), mode);
    if (!h_) throw ToolError("no device of " + asked_text(t) + (errno ? std::string(": ") + strerror(errno) : ""));
    char node[64] = {};
    if (!kqHalSdmmcNodeGet(h_, node, sizeof node)) {
      kqHalSdmmcClose(&h_);
      throw ToolError("the open by port gave no node name");
    }
    device_ = listed(node);
  } else {
    const uint64_t code = parse_number(t.type, "--type");
    if (code > 0xFFFF) throw UsageError("--type: a type code (0x401, 0x502, ...) or sd0, sd1, generic_disk");
    // Asked before the listing: the state query remembers the node it last
    // found for a type whatever the port, and the listing asks every place.
    char node[32] = {};
    if (kqHalGetDevState_sync(static_cast<int>(code), static_cast<unsigned>(port), node) != 0 || !node[0])
      throw ToolError("no device of " + asked_text(t));
    errno = 0;
    h_ = kqHalSdmmcOpenDev(static_cast<int>(code), static_cast<int>(port), node, mode);
    if (!h_) throw ToolError(std::string("cannot open ") + node + " as " + asked_text(t) + ": " + strerror(errno ? errno : EIO));
    device_ = listed(node);
  }
  const bool by_name = is_type_name(t.type);
  const bool as_asked = device_.port == static_cast<int>(port) &&
                        (by_name ? type_name_matches(t.type, device_.code)
                                 : device_.code == static_cast<int>(parse_number(t.type, "--type")));
  if (as_asked) return;
  note_reached(t, port, by_name);
  if (changes_data) {
    const std::string suggestion = port_holders_.empty() ? "name it with --node " + device_.node
                                                         : "name one with --node: " + port_holders_;
    kqHalSdmmcClose(&h_);
    throw ToolError(reached_text_ + ": not changing a device that was not named (" + suggestion + ")");
  }
}

void OpenDisk::note_reached(const DiskTarget& t, uint64_t port, bool by_name) {
  fell_back_ = device_.port != static_cast<int>(port);
  if (by_name && fell_back_) {
    reached_text_ = "the open by port found no device of type " + t.type + " on hub port " + t.port +
                    " and fell back to " + device_text(device_);
    // The open by port looks behind the hub of USB bus 1 only; the
    // board's card reader may hang on the other bus, where the state query
    // finds it: say which devices the port holds.
    std::string here;
    for (const DiskDevice& d : find_disk_devices()) {
      if (d.port != static_cast<int>(port) || !type_name_matches(t.type, d.code)) continue;
      here += (here.empty() ? "" : ", ") + device_text(d);
      port_holders_ += (port_holders_.empty() ? "" : " or ") + d.node;
    }
    if (!here.empty())
      reached_text_ += "; hub port " + t.port + " holds " + here +
                       ", which the open by port does not reach (it looks behind the hub of USB bus 1 only)";
  } else if (by_name) {
    reached_text_ = "the open by port for type " + t.type + " on hub port " + t.port + " reached " +
                    device_text(device_) +
                    (strcasecmp(t.type.c_str(), "generic_disk") == 0 ? ", which is not a disk" : ", which is not a card slot");
  } else {
    reached_text_ = "the state query for type " + t.type + " on hub port " + t.port + " names " + device_text(device_) +
                    ", a device of another " + (fell_back_ ? "port" : "type");
  }
}

OpenDisk::OpenDisk(const DiskDevice& device, int mode) { open_listed(device, mode); }

void OpenDisk::open_listed(const DiskDevice& device, int mode) {
  device_ = device;
  if (device.code == 0) throw ToolError(device.node + ": " + why_unopened(device.node, "the library does not place it"));
  FailureWitness* witness = current_witness();
  if (witness) witness->clear();
  h_ = kqHalSdmmcOpenDev(device.code, device.port, device.node.c_str(), mode | O_DIRECT);
  if (!h_) throw ToolError("cannot open " + device_text(device) + ": " + why_unopened(device.node, proof_reason()));
}

OpenDisk::~OpenDisk() {
  if (buffer_) kqHalSdmmcDualBufferFree(h_, buffer_, nullptr);
  kqHalSdmmcClose(&h_);
}

t_SDInfo OpenDisk::info() const {
  t_SDInfo info{};
  if (!kqHalSdmmcGetSDInfos(h_, &info)) throw ToolError("cannot read the information of " + device_.node);
  return info;
}

uint8_t* OpenDisk::buffer() {
  if (!buffer_ && kqHalSdmmcDualBufferAlloc(h_, &buffer_, nullptr, 11) != 0) buffer_ = nullptr;
  if (!buffer_) throw ToolError("cannot allocate the transfer buffer of " + device_.node);
  return static_cast<uint8_t*>(buffer_);
}

namespace {

// {"node", "type", "type_text", "port"}: a device's own place (nulls for
// one the library's queries do not place).
nlohmann::json place_json(const DiskDevice& d) {
  if (d.code == 0) return {{"node", d.node}, {"type", nullptr}, {"type_text", nullptr}, {"port", nullptr}};
  return {{"node", d.node}, {"type", d.code}, {"type_text", hex_text(static_cast<uint64_t>(d.code), 3)}, {"port", d.port}};
}

}  // namespace

nlohmann::json describe_listed(const DiskDevice& device) {
  try {
    OpenDisk disk(device, O_RDONLY);
    return disk.describe(true);
  } catch (const ToolError&) {
  }
  // What the kernel's sysfs shows of a device that does not open.
  const std::string dir = block_dir_of(device.node);
  nlohmann::json j = place_json(device);
  const std::string sectors = sysfs_line(dir + "/size"), sector_size = sysfs_line(dir + "/queue/logical_block_size");
  j["state"] = nullptr;
  j["state_text"] = "";
  j["problem"] = why_unopened(device.node, proof_reason());
  j["vendor"] = sysfs_line(dir + "/device/vendor");
  j["product"] = sysfs_line(dir + "/device/model");
  // A slot without a card has no size, whatever its sysfs file says.
  j["size"] = sectors.empty() || j["problem"] == "no medium" ? nlohmann::json(nullptr)
                                                             : nlohmann::json(strtoull(sectors.c_str(), nullptr, 10) * 512);
  j["sector_size"] = sector_size.empty() ? nlohmann::json(nullptr) : nlohmann::json(strtoul(sector_size.c_str(), nullptr, 10));
  j["ssd"] = false;
  j["smr"] = false;
  return j;
}

nlohmann::json OpenDisk::describe(bool details) const {
  nlohmann::json j = place_json(device_);
  if (!details) return j;
  const int state = kqHalGetDeviceState(h_);
  const t_SDInfo i = info();
  j["state"] = state;
  j["state_text"] = state >= 0 && state < 14 ? hds[state].text : "";
  j["vendor"] = trimmed(i.vendor);
  j["product"] = trimmed(i.productType);
  j["size"] = i.totalSize;
  j["sector_size"] = i.sectorSize;
  j["ssd"] = i.isSSD != 0;
  j["smr"] = is_smr(i.productType);
  return j;
}

}  // namespace kqhal::tools
