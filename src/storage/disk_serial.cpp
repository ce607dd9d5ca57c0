// The ATA serial number of a disk, and the two routines that clean up ATA
// strings: putting their byte pairs in order and trimming their padding.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "storage/identify.h"
#include "core/log.h"
#include "storage/scsi_generic.h"
#include "os/unique_fd.h"

using namespace kqhal::core;
using namespace kqhal::storage;

namespace {

// White space of the "C" locale, whatever locale the process runs in.
bool is_c_space(char c) { return c != '\0' && strchr(" \t\n\v\f\r", c) != nullptr; }

}  // namespace

// ATA strings keep two characters per 16-bit word, the first in the high
// byte. Of a string of odd length the last character has no partner: it is
// dropped by ending the string in its place, so nothing at or after the
// original terminator is written.
extern "C" char* byteswap(char* s) {
  if (!s) return nullptr;
  size_t len = strlen(s);
  for (size_t i = 0; i + 1 < len; i += 2) std::swap(s[i], s[i + 1]);
  if (len % 2 != 0) s[len - 1] = '\0';
  return s;
}

extern "C" char* trim(char* s) {
  if (!s) return nullptr;
  size_t lead = strspn(s, " ");
  size_t len = strlen(s + lead);
  memmove(s, s + lead, len + 1);
  while (len > 0 && is_c_space(s[len - 1])) s[--len] = '\0';
  return s;
}

extern "C" int hal_read_disk_serial(t_DiskSerial* ds) {
  if (!ds) return -1;
  if (!ds->path) {
    hal_debug(kNorm, "open file %s error\n", "(null)");
    return -1;
  }
  kqhal::os::UniqueFd fd(kqhal::os::kernel().open(ds->path, O_RDWR | O_CLOEXEC));
  if (!fd.valid()) {
    hal_debug(kNorm, "open file %s error\n", ds->path);
    return -1;
  }
  unsigned char identify[kIdentifyDataSize] = {};
  if (ata_identify_device(fd.get(), identify, sizeof identify) != 0) {
    fputs("Error:identify device failed", stderr);
    return 2;
  }
  char text[kIdentifySerialSize + 1] = {};
  memcpy(text, identify + kIdentifySerialOffset, kIdentifySerialSize);
  trim(byteswap(text));
  // The serial field is padded with zero bytes; all 20 characters used
  // leave it unterminated.
  size_t n = strnlen(text, sizeof ds->serial);
  memcpy(ds->serial, text, n);
  memset(ds->serial + n, 0, sizeof ds->serial - n);
  return 0;
}
