/*
 * Fills a handle's model text from a SCSI disk's sysfs files and derives the solid-state flag from
 * it. One route joins the vendor and model lines, the other stores the model line alone.
 * IsHardDisk only searches the stored text, so one of the readers has to run before it.
 */
#include "block/disk_identity.h"

#include <stdio.h>
#include <string.h>

#include "block/node_names.h"
#include "core/log.h"
#include "os/line_reader.h"

using namespace kqhal::core;
using namespace kqhal::block;
using kqhal::os::read_first_line;

namespace {

// Room to learn a line's true length while keeping what fits the field.
constexpr size_t kLineCap = 256;

}  // namespace

extern "C" int hal_read_disk_identity(char letter, hDevSdmmc* h) {
  char path[64];
  char line[kLineCap];
  disk_attribute_path(letter, "vendor", path, sizeof path);
  auto vendor = read_first_line(path, line, sizeof line);
  if (!vendor.opened) return 0;
  ssize_t lv = vendor.length;
  bool vendor_stored = lv >= 1 && lv <= 63;
  if (vendor_stored) {
    memcpy(h->model, line, static_cast<size_t>(lv));
    h->model[lv] = '\0';
  } else {
    hal_debug(kErr, "vendor => %d \n", static_cast<int>(lv));
  }

  disk_attribute_path(letter, "model", path, sizeof path);
  auto model = read_first_line(path, line, sizeof line);
  // Without a model file the vendor text stays as stored, and only a failed vendor read makes the
  // result -1.
  if (!model.opened) return lv < 0 ? -1 : 0;
  ssize_t lm = model.length;
  // The model line replaces the vendor's closing newline. Without a stored
  // vendor it starts the field, and must then leave room for the terminator.
  size_t at = vendor_stored ? static_cast<size_t>(lv) - 1 : 0;
  // The last test matters when the vendor read failed: lv = -1 and lm = 64 give a sum of 63, yet
  // 64 characters leave no room for the terminator in the 64-byte field.
  if (lm >= 1 && lv + lm <= 63 && at + static_cast<size_t>(lm) < kModelField) {
    memcpy(h->model + at, line, static_cast<size_t>(lm));
    h->model[at + static_cast<size_t>(lm)] = '\0';
  } else {
    hal_debug(kErr, "model => %d \n", static_cast<int>(lm));
  }
  return (lv < 0 || lm < 0) ? -1 : 0;
}

namespace kqhal::block {

int read_disk_model(char letter, char (&field)[kModelField]) {
  char path[64];
  char line[kLineCap];
  disk_attribute_path(letter, "model", path, sizeof path);
  auto model = read_first_line(path, line, sizeof line);
  if (!model.opened) return -1;
  if (model.length > 0) {
    // At most 63 characters are taken, so the cleared field keeps a zero at its end.
    size_t len = strnlen(line, kModelField - 1);
    memset(field, 0, kModelField);
    memcpy(field, line, len);
  }
  hal_debug(kInfo, "model == %.*s\n", static_cast<int>(kModelField), field);
  return 0;
}

}  // namespace kqhal::block

extern "C" int hal_read_disk_model(char letter, hDevSdmmc* h) { return read_disk_model(letter, h->model); }

extern "C" int IsHardDisk(char letter, hDevSdmmc* h) {
  if (!h) return 0;
  // The answer is left in isSSD, as the return value is 0 either way. The search is
  // case-sensitive: "SSD 850" sets the flag, "ssd" does not.
  h->isSSD = strstr(h->model, "SSD") ? 1 : 0;
  hal_debug(kCheck, "node=%d,It's %s\n", letter, h->isSSD ? "STATE DISK" : "HARD DISK");
  return 0;
}
