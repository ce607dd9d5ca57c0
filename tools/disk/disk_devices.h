// The storage devices of the board as the tool shows them, and how a disk
// command reaches one.
//
// A device's own place, its type code and hub port, is the one `kqhal
// disks` lists: the place whose state query names the node. A command names
// its device by --node, or by --port with --type. A type code (0x502) is
// looked up with the library's state query by type code and port and the
// node it names is opened by name, as applications that know codes do; a
// type name ("sd0", "sd1", "generic_disk") goes through the library's open
// by port, as applications that know names do. That open falls back to
// the no-hub resolver when the hub port is empty, so it may reach a device
// on another port; the state query by code names the first node whose link
// its rules accept, which may be a device of another type (type 0x302 on
// port 1 accepts the USB disk there). A device reached that has not the
// type and port asked is said so, and a command that would change its
// data refuses it: the user did not name it.
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kqhal.h"
#include "tools/cli/session.h"

namespace kqhal::tools {

// A device as `kqhal disks` lists it. `code` 0: a node the library's
// queries do not place (an empty card slot, whose opens fail), its type and
// port unknown.
struct DiskDevice {
  int code = 0;
  int port = -1;
  std::string node;
};

// Every device found, each node once, in listing order: those the
// library's queries place, then the other disk and card nodes of the board.
std::vector<DiskDevice> find_disk_devices();

// "/dev/sdb (0x502, port 1)": a device with its own place; "/dev/sdd (type
// and port unknown)" for one the library's queries do not place.
std::string device_text(const DiskDevice& device);

// How a disk command names its device.
struct DiskTarget {
  std::string node;
  std::string port, type;
};

// An open storage handle on the device a command named, closed when it
// goes.
class OpenDisk {
 public:
  // Resolves `target` and opens the device it reaches with `mode`
  // (O_RDONLY or O_RDWR; direct I/O is added). `changes_data`: refuse a
  // device that has not the type and port asked. Throws UsageError for a
  // wrong target, ToolError when nothing is reached or it is refused.
  OpenDisk(const DiskTarget& target, int mode, bool changes_data);
  // Opens a listed device at its own place. Throws ToolError saying why it
  // does not open ("no medium", "sector 0 cannot be read: Input/output
  // error": the reason of the library's proof read, as the session's
  // failure witness saw it).
  OpenDisk(const DiskDevice& device, int mode);
  ~OpenDisk();
  OpenDisk(const OpenDisk&) = delete;
  OpenDisk& operator=(const OpenDisk&) = delete;

  kqHalHandle get() const { return h_; }
  // The device reached, with its own type and port.
  const DiskDevice& device() const { return device_; }
  // The open by port reached a device on another port than asked.
  bool fell_back() const { return fell_back_; }
  // The device reached has the type and port asked (always for --node).
  bool as_asked() const { return reached_text_.empty(); }
  // The notice that says what was reached instead: "the open by port found
  // no device of type generic_disk on hub port 2 and fell back to
  // /dev/mmcblk0 (0x301, port 0)", "the state query for type 0x302 on hub
  // port 1 names /dev/sdb (0x502, port 1), a device of another type".
  const std::string& reached_text() const { return reached_text_; }
  t_SDInfo info() const;
  // The handle's transfer buffer (1 MiB, aligned for direct I/O).
  uint8_t* buffer();
  // {"node", "type", "type_text", "port"} and, with `details`, state,
  // identity and size.
  nlohmann::json describe(bool details) const;

 private:
  void open_listed(const DiskDevice& device, int mode);
  // After a device of another type or port was reached: what it is.
  void note_reached(const DiskTarget& t, uint64_t port, bool by_name);

  kqHalHandle h_ = nullptr;
  void* buffer_ = nullptr;
  DiskDevice device_;
  bool fell_back_ = false;
  std::string reached_text_;
  std::string port_holders_;  // "/dev/sdc or /dev/sdd": the asked port's devices the open by port missed
};

// {"node", "type", ...} as describe(true) gives it, for a listed device:
// opened, or, when it does not open, with its state null, a "problem"
// ("no medium", "sector 0 cannot be read: Input/output error") and the
// identity and size its sysfs files show.
nlohmann::json describe_listed(const DiskDevice& device);

// The handle's transfer buffer size.
constexpr uint32_t kDiskBufferBytes = 1 << 20;

}  // namespace kqhal::tools
