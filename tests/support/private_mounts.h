// A private mount namespace for the tier that runs on the Linux kernel, so
// the library's own open path (sysfs links and attributes, /dev nodes, the
// real shell) runs against a board layout the test builds:
//
//   test::PrivateMounts mounts;                  // /sys and /dev: empty tmpfs
//   if (!mounts.ok()) GTEST_SKIP() << mounts.error();
//   test::LoopDevice loop(512, 8 << 20);
//   test::show_scsi_disk(mounts, loop.path(), 'a', test::kSataDeviceDir, {"ATA", "SIM DISK"});
//   kqHalHandle h = kqHalSdmmcOpenDev(0x401, 0, "/dev/sda", O_RDWR);
//
// The calling thread gets a mount namespace of its own (unshare(2)) in
// which nothing propagates back: /sys and /dev are fresh tmpfs trees, /dev
// holding only null, zero, urandom and the nodes bound in with
// bind_device(). Other processes, other tests' namespaces and the rest of
// the machine see none of it; commands the library starts inherit it. On
// destruction the thread returns to its original namespace and the private
// one, with all its mounts, goes away. Needs root (CAP_SYS_ADMIN).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace kqhal::test {

class PrivateMounts {
 public:
  // Why a private namespace cannot be made here, or "" when it can.
  static std::string unavailable_reason() {
    if (geteuid() != 0) return "not running as root";
    if (access("/proc/self/ns/mnt", F_OK) != 0) return "no mount namespaces";
    return "";
  }

  PrivateMounts() {
    error_ = unavailable_reason();
    if (error_.empty()) enter();
  }

  ~PrivateMounts() {
    leave();
    if (original_ns_ >= 0) close(original_ns_);
  }

  // Returns the thread to the namespace it came from (the private one and
  // its mounts go away). True when the thread is back there, or never
  // left; the destructor calls it too.
  bool leave() {
    if (original_dev_ >= 0) close(original_dev_);
    original_dev_ = -1;
    if (!entered_) return true;
    entered_ = false;
    return setns(original_ns_, CLONE_NEWNS) == 0 && namespace_name() == original_name_;
  }
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;

  bool ok() const { return error_.empty(); }
  // What went wrong, with errno's text, or "".
  const std::string& error() const { return error_; }

  // Files, folders and links in the private tree (folders are created as
  // needed). sysfs attributes carry their own trailing newline.
  void make_dir(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
  }
  void write_file(const std::string& path, const std::string& content) {
    make_dir(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  void make_link(const std::string& path, const std::string& target) {
    make_dir(std::filesystem::path(path).parent_path());
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::filesystem::create_symlink(target, path, ec);
  }

  // Shows the real device node `source` ("/dev/loop3", a path of the
  // original /dev) at `path` ("/dev/sdb") by a bind mount. Returns false
  // (and error() says why) when it cannot.
  bool bind_device(const std::string& source, const std::string& path) {
    const std::string from = original_path(source);
    write_file(path, "");
    if (mount(from.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return fail("binding " + source + " to " + path);
    return true;
  }

 private:
  // Enters the private namespace and covers /sys and /dev.
  bool enter() {
    original_ns_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    original_name_ = namespace_name();
    if (original_ns_ < 0) return fail("cannot hold the original namespace");
    if (unshare(CLONE_NEWNS) != 0) return fail("unshare(CLONE_NEWNS)");
    entered_ = true;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("making / private");
    // The namespace's copy of /dev stays reachable through this descriptor
    // after the tmpfs covers it: bind_device() takes its nodes from there
    // (a bind mount's source must be a mount of the caller's namespace).
    original_dev_ = open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (original_dev_ < 0) return fail("cannot hold /dev");
    for (const char* dir : {"/sys", "/dev"}) {
      if (mount("kqhal-test", dir, "tmpfs", MS_NOSUID, "mode=0755") != 0) return fail(std::string("tmpfs on ") + dir);
    }
    for (const char* node : {"/dev/null", "/dev/zero", "/dev/urandom"}) {
      if (!bind_device(node, node)) return false;
    }
    make_dir("/sys/block");
    return true;
  }

  // A path of the original /dev, reached through the descriptor held on it.
  std::string original_path(const std::string& source) const {
    const std::string prefix = "/dev/";
    if (source.compare(0, prefix.size(), prefix) != 0) return source;
    return "/proc/self/fd/" + std::to_string(original_dev_) + "/" + source.substr(prefix.size());
  }
  // "mnt:[4026531841]": which mount namespace the thread is in.
  static std::string namespace_name() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/thread-self/ns/mnt", ec).string();
  }
  bool fail(const std::string& what) {
    error_ = what + ": " + strerror(errno);
    return false;
  }

  int original_ns_ = -1;
  int original_dev_ = -1;
  bool entered_ = false;
  std::string original_name_;
  std::string error_;
};

// The SATA controller's SCSI device folder on the recorder board.
inline const std::string kSataDeviceDir = "/sys/devices/platform/f9e00000.sata/ata1/host0/target0:0:0/0:0:0:0";

// A SCSI disk's identity as sysfs shows it (vendor padded to 8 characters,
// model to 16, each with its newline).
struct ScsiAttributes {
  std::string vendor = "ATA";
  std::string model = "SIM DISK";
};

// Shows `source` (a real block device node) as the SCSI disk /dev/sdX
// (X = `letter`) whose device folder is `device_dir`: the attributes
// there, the block folder below it with a "device" link back, the
// /sys/block/sdX link with the kernel's relative text, and the bound node.
// Returns the /dev path, or "" (mounts.error() says why).
inline std::string show_scsi_disk(PrivateMounts& mounts, const std::string& source, char letter,
                                  const std::string& device_dir, const ScsiAttributes& identity = {}) {
  auto padded = [](std::string text, size_t width) {
    text.resize(width, ' ');
    return text + "\n";
  };
  const std::string name = std::string("sd") + letter;
  mounts.write_file(device_dir + "/vendor", padded(identity.vendor, 8));
  mounts.write_file(device_dir + "/model", padded(identity.model, 16));
  const std::string block_dir = device_dir + "/block/" + name;
  mounts.make_dir(block_dir);
  mounts.make_link(block_dir + "/device", "../../../" + std::filesystem::path(device_dir).filename().string());
  // "/sys/devices/..." as seen from /sys/block: "../devices/...".
  mounts.make_link("/sys/block/" + name, ".." + block_dir.substr(4));
  const std::string node = "/dev/" + name;
  return mounts.bind_device(source, node) ? node : "";
}

}  // namespace kqhal::test
