// The SCSI device directory of a disk, read from its /sys/block link.
#include "platform/scsi_device_dir.h"

#include <string.h>

#include <string_view>

#include "block/node_names.h"
#include "core/text.h"
#include "discovery/link_text.h"

namespace kqhal::platform {
namespace {

// The link is read with room for this many characters.
using DiskLink = discovery::LinkText<126>;
// Links this long or shorter cannot lead to a disk's SCSI device.
constexpr ssize_t kLongestRefusedLink = 60;

}  // namespace

bool disk_device_dir(const char* devName, char* out) {
  // Only the eighth character, the disk letter, names the disk: "/dev/sda1"
  // is disk a. A shorter text, or another character there, names none.
  const block::NodeName name = block::parse_node_name(devName);
  if (name.kind != block::NodeKind::kDisk || !name.has_unit || name.unit < 'a' || name.unit > 'z') return false;
  char path[32];
  if (!block::block_link_path(block::NodeKind::kDisk, name.unit, path, sizeof path)) return false;
  DiskLink link;
  if (link.read(path) <= kLongestRefusedLink) return false;
  // The kernel's link reads "../devices/...": its first two characters give
  // way to "/sys", which makes it the absolute path, and the directory ends
  // where the first "block" begins.
  const std::string_view prefix = "/sys";
  const std::string_view rest(link.text + 2, link.size() - 2);
  const size_t block = rest.find("block");
  if (block == std::string_view::npos) return false;  // "/sys" holds no "b": search the rest
  const std::string_view dir = core::head(rest, block);
  static_assert(DiskLink::kChars + 2 < kDeviceDirCap);
  memcpy(out, prefix.data(), prefix.size());
  memcpy(out + prefix.size(), dir.data(), dir.size());
  out[prefix.size() + dir.size()] = '\0';
  return true;
}

}  // namespace kqhal::platform
