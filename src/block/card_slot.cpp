// The two slots of the board's USB card reader show up as SCSI disks whose
// model text names the slot. These calls find the disk that carries a slot
// and tell whether its medium is present.
#include <stdio.h>
#include <string.h>

#include "block/block_handle.h"
#include "block/disk_identity.h"
#include "block/node_names.h"
#include "core/log.h"
#include "core/text.h"
#include "os/line_reader.h"
#include "os/unique_fd.h"

using namespace kqhal::core;
using namespace kqhal::block;

namespace {

constexpr char kMultipleReader[] = "Multiple Reader";  // slot "sd0"
constexpr size_t kMultipleReaderLen = sizeof kMultipleReader - 1;
constexpr char kMicroSd[] = "MicroSD/M2";  // slot "sd1"
constexpr size_t kMicroSdLen = sizeof kMicroSd - 1;
constexpr size_t kDescSize = 48;

// How many characters of a slot description identify the slot; 0 for a
// description that names no slot.
size_t slot_compare_length(const char* desc) {
  if (kqhal::core::starts_with(desc, kMultipleReader)) return kMultipleReaderLen;
  if (strcmp(desc, kMicroSd) == 0) return kMicroSdLen;
  return 0;
}

}  // namespace

extern "C" int GetAu6481Id(char letter, char* desc, int) {
  if (letter < 'a' || letter > 'z') {
    hal_debug(kErr, "Illegal sd card node: %c\n", letter);
    return 0;
  }
  if (!desc) {
    hal_debug(kErr, "Container 'desc' illegal.\n");
    return 0;
  }
  char path[64];
  char line[256];
  disk_attribute_path(letter, "model", path, sizeof path);
  auto model = kqhal::os::read_first_line(path, line, sizeof line);
  if (!model.opened) {
    hal_debug(kDebug, "Open sd model file failed\n");
    return 0;
  }
  if (model.length <= 0) return 0;
  hal_debug(kDebug, "Found desc on: %s mdesc: %s", path, line);
  if (kqhal::core::starts_with(line, kMultipleReader)) {
    memcpy(desc, kMultipleReader, kMultipleReaderLen);
    return 1;
  }
  if (kqhal::core::starts_with(line, kMicroSd)) {
    memcpy(desc, kMicroSd, kMicroSdLen);
    return 1;
  }
  size_t len = strlen(line);
  len = len > 0 ? len - 1 : 0;  // drop the newline
  if (len > kDescSize - 1) len = kDescSize - 1;
  memcpy(desc, line, len);
  desc[len] = '\0';
  hal_debug(kNorm, "Found unknown desc: %s, length: %d\n", desc, static_cast<int>(strlen(desc)));
  return 1;
}

extern "C" int CheckAu6481Id(const char* desc, char* path) {
  if (!desc || !path) return 0;
  char found[kDescSize] = {};
  int cmp = 1;
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    if (!GetAu6481Id(letter, found, 0)) continue;
    hal_debug(kDebug, "mdesc %s, desc: %s\n", found, desc);
    size_t len = slot_compare_length(desc);
    if (len == 0) {
      hal_debug(kDebug, "cmp: %d\n", cmp);
      continue;
    }
    cmp = strncmp(found, desc, len);
    hal_debug(kDebug, "cmp: %d\n", cmp);
    if (cmp == 0) {
      disk_node_path(letter, path, 9);  // the caller's field holds "/dev/sdX"
      hal_debug(kNorm, "Found %s in uninitialized system\n", path);
      return 1;
    }
  }
  return 0;
}

extern "C" int hDevBlock_blkdev_medium_ready(hDevSdmmc* h) {
  if (!h) return 0;
  const char* desc = nullptr;
  if (strcmp(h->_devName, "sd0") == 0) desc = kMultipleReader;
  else if (strcmp(h->_devName, "sd1") == 0) desc = kMicroSd;
  else return 0;
  if (!CheckAu6481Id(desc, h->_devRealName)) {
    h->stat = stat_NotExist;
    return 0;
  }
  kqhal::os::UniqueFd fd(kqhal::os::kernel().open(h->_devRealName, O_RDONLY | O_CLOEXEC));
  hal_debug(kNorm, "fd = %d ,_devRealName = %s \n", fd.get(), h->_devRealName);
  if (!fd.valid()) {
    h->stat = stat_NotExist;
    hal_debug(kNorm, "Block Device %s removed.\n", h->_devName);
    return 0;
  }
  fd.reset();
  h->stat = stat_Ok;
  hal_debug(kNorm, "Block Device %s detected.\n", h->_devName);
  return 1;
}
