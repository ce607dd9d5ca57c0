// The device information record and the vendor and product names parsed
// from a handle's identity text.
#include "storage/identify.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string_view>

#include "core/log.h"
#include "core/text.h"

namespace kqhal::storage {

using namespace kqhal::core;
namespace {

// The card reader's vendor: its identity text is "Generic" padded to the
// eight characters of a SCSI vendor, then the product.
constexpr std::string_view kGenericVendor = "Generic";
constexpr size_t kScsiVendorWidth = 8;
// Disks behind a USB-to-SATA bridge, and the SATA disk, report this vendor.
constexpr std::string_view kAtaVendor = "ATA";

// Characters are compared as the board's (unsigned) char sees them. The
// text is viewed up to its terminator, so skipping blanks (codes 0 to 32)
// never runs past it.
unsigned code(char c) { return static_cast<unsigned char>(c); }
bool is_blank(char c) { return code(c) <= ' '; }
bool is_word(char c) { return code(c) > ' '; }
bool is_text(char c) { return code(c) >= ' '; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Copies `text` into a field of `N` characters, cut to leave room for the
// terminator.
template <size_t N>
void copy_cut(char (&field)[N], std::string_view text) {
  size_t n = std::min(text.size(), N - 1);
  memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Takes characters from the front of `rest` while `keep` holds.
template <typename Pred>
std::string_view take_while(std::string_view& rest, Pred keep) {
  size_t n = 0;
  while (n < rest.size() && keep(rest[n])) ++n;
  std::string_view taken = head(rest, n);
  rest.remove_prefix(n);
  return taken;
}

}  // namespace

DiskName parse_disk_name(const char* model, size_t cap) {
  DiskName name{};
  std::string_view rest(model, strnlen(model, cap));
  if (starts_with_nocase(rest, kGenericVendor)) {
    copy_cut(name.vendor, head(rest, kGenericVendor.size()));
    // A text that ends within the vendor has no product.
    copy_cut(name.productType, tail_from(rest, kScsiVendorWidth));
    return name;
  }
  if (starts_with_nocase(rest, kAtaVendor)) rest.remove_prefix(kAtaVendor.size());
  take_while(rest, is_blank);
  copy_cut(name.vendor, take_while(rest, is_word));
  take_while(rest, is_blank);
  copy_cut(name.productType, take_while(rest, is_text));
  return name;
}

}  // namespace kqhal::storage

using namespace kqhal::core;
using namespace kqhal::storage;

extern "C" int hDevBlock_GetSDInfos(hDevSdmmc* h, t_SDInfo* info) {
  if (!info) {
    hal_debug(kErr, "Get SD information failed: no memory for 't_SDInfo'.\n");
    return 0;
  }
  if (!h) return 0;
  info->sectorSize = static_cast<uint16_t>(h->hSectorSize);
  info->bestReadBlock = h->bestReadBlock;
  info->bestWriteBlock = h->bestWriteBlock;
  memset(info->unavailable0, 0xFF, sizeof info->unavailable0);
  memset(info->unavailable1, 0xFF, sizeof info->unavailable1);
  info->totalSize = h->hTotalSize;
  memset(info->unavailable2, 0xFF, sizeof info->unavailable2);
  info->isSSD = h->isSSD;
  DiskName name = parse_disk_name(h->model, sizeof h->model);
  memcpy(info->vendor, name.vendor, sizeof info->vendor);
  memcpy(info->productType, name.productType, sizeof info->productType);
  hal_debug(kCheck, "vendor:%s,productType:%s,isSSD=%d,model=%.*s\n", info->vendor, info->productType,
            info->isSSD, static_cast<int>(sizeof h->model), h->model);
  return 1;
}
