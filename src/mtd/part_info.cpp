// Partition lookup in /proc/mtd and the attribute readers over
// /sys/devices/virtual/mtd/mtdN/.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "mtd.h"
#include "mtd/attribute_number.h"
#include "mtd/mtd_log.h"
#include "mtd/item_table.h"
#include "mtd/stats_files.h"
#include "os/kernel.h"
#include "os/unique_fd.h"

namespace kqhal::mtd {
namespace {

// /proc/mtd is read once into this buffer, one byte short of it, so the
// partitions listed past the first 2047 bytes are not seen.
constexpr size_t kProcMtdBuffer = 2048;
// Attribute texts are read once into this buffer, at most 127 bytes.
constexpr size_t kAttributeBuffer = 128;
constexpr size_t kPathBuffer = 128;

// The MTD number of a line that begins "mtd" and plain digits, and where
// the digits end; -1 for any other line. The kernel writes no sign, and a
// number beyond the int range is none of its numbers either: read as "%d"
// it would come out negative or cut.
int line_number(const char* line, const char** after) {
  if (strncmp(line, "mtd", 3) != 0) return -1;
  const auto number = attribute_number::parse_digits(line + 3, 10, false, after);
  return number && *number <= INT_MAX ? static_cast<int>(*number) : -1;
}

// The number of the first line "mtd%d: %x %x \"NAME" whose NAME starts with
// `wanted`, or -1. Size and erase size must convert but are not kept, so a
// chip of 4 GiB or more (a 9-digit size) overflows nothing. The kernel
// writes the number as plain digits; a line with a sign ("mtd-15:") or a
// number beyond the int range is not one of its lines and never matches.
int find_partition(const char* table, size_t len, const char* wanted) {
  size_t wanted_len = strlen(wanted);
  const char* end = table + len;
  for (const char* line = table; line < end;) {
    const char* after = nullptr;
    const int number = line_number(line, &after);
    char name[64] = {};
    if (number >= 0 && sscanf(after, ": %*x %*x \"%63[^\"]", name) == 1 && strncmp(name, wanted, wanted_len) == 0) {
      return number;
    }
    const char* newline = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
    if (!newline) break;
    line = newline + 1;
  }
  return -1;
}

// A destination buffer as a message shows it: never past its length.
struct ShownText {
  int len;
  const char* text;
};
ShownText shown(const char* buf, int cap) {
  if (!buf) return {6, "(null)"};
  return {static_cast<int>(strnlen(buf, cap > 0 ? static_cast<size_t>(cap) : 0)), buf};
}

struct NumericAttribute {
  const char* name;
  uint32_t MtdPartInfo::*field;
  bool hex;
};

// The record's numbers, in the order they are read.
constexpr NumericAttribute kNumericAttributes[] = {
    {"size", &MtdPartInfo::size, false},
    {"subpagesize", &MtdPartInfo::subpagesize, false},
    {"writesize", &MtdPartInfo::writesize, false},
    {"erasesize", &MtdPartInfo::erasesize, false},
    {"numeraseregions", &MtdPartInfo::numeraseregions, false},
    {"oobsize", &MtdPartInfo::oobsize, false},
    {"flags", &MtdPartInfo::flags, true},
    {"bad_blocks", &MtdPartInfo::bad_blocks, false},
    {"bbt_blocks", &MtdPartInfo::bbt_blocks, false},
    {"ecc_failures", &MtdPartInfo::ecc_failures, false},
    {"ecc_step_size", &MtdPartInfo::ecc_step_size, false},
    {"ecc_strength", &MtdPartInfo::ecc_strength, false},
    {"bitflip_threshold", &MtdPartInfo::bitflip_threshold, false},
    {"corrected_bits", &MtdPartInfo::corrected_bits, false},
    {"offset", &MtdPartInfo::offset, false},
};

// "MAJOR:MINOR" into the two 16-bit fields, as "%d:%d" would: a part that
// does not convert (and both, when the attribute cannot be read) leaves its
// field at the 0 of the zeroed record. Unlike the other numbers, which read
// -1 when they fail, so that a caller tells an unreadable "dev" by 0:0.
void read_dev_numbers(int index, MtdPartInfo* info) {
  char text[kAttributeBuffer] = {};
  if (Mtd_ReadPartInfoItem(index, "dev", text, sizeof text) <= 0) return;
  const char* end = nullptr;
  const auto major = parse_decimal(text, &end);
  if (!major) return;
  info->dev_major = static_cast<uint16_t>(*major);
  if (*end == ':') info->dev_minor = static_cast<uint16_t>(parse_decimal(end + 1).value_or(0));
}

// The length of an attribute text that a read of at most 127 bytes gave
// (`n`, or a failure), as Mtd_ReadPartInfoItem takes it for a buffer of
// `buf_len` bytes and in its name: `n`, or -1.
int checked_length(ssize_t n, int index, const char* item, int buf_len) {
  if (n == 0) {
    MTD_ERR_AS("Mtd_ReadPartInfoItem", "ReadPartInfoItem,read Item error,Index=%d,Item=%s", index, item);
    return -1;
  }
  // A negative length holds nothing: every text is too long for it.
  if (n < 0 || n > ssize_t{buf_len} - 1) {
    MTD_ERR_AS("Mtd_ReadPartInfoItem", "ReadPartInfoItem,buf not enough,nbytes=%d,BufLen=%d", static_cast<int>(n),
               buf_len);
    return -1;
  }
  return static_cast<int>(n);
}

// Reads an attribute's text from a descriptor just opened into buf, as
// Mtd_ReadPartInfoItem does: the number of bytes, or -1.
int read_item_text(int fd, int index, const char* item, char* buf, int buf_len) {
  char text[kAttributeBuffer] = {};
  const int n = checked_length(os::kernel().read(fd, text, sizeof text - 1), index, item, buf_len);
  if (n > 0) memcpy(buf, text, static_cast<size_t>(n));
  return n;
}

// The decimal value of an attribute text that `got` bytes were read of, as
// Mtd_GetPartInfoIntItem gives it and in its name: the value, or -1.
int decimal_item(int got, int index, const char* text) {
  if (got < 0) return -1;
  auto value = parse_decimal(text);
  if (!value) {
    MTD_ERR_AS("Mtd_GetPartInfoIntItem", "GetPartInfoIntItem,sscanf Item error,Index=%d,buf=%s", index, text);
    return -1;
  }
  return static_cast<int>(*value);
}

// Statistics attribute k of mtd<index> as a number: from the kept
// descriptor, read again from offset 0, or by opening the file when none
// is kept. Every MTD read comes here eight times, so the kept text is read
// straight into the buffer it is parsed from and ended where it ends, with
// no zeroed copy between.
int stats_item(os::Kernel& kernel, int index, const KeptStats* kept, size_t k) {
  const int fd = kept ? kept->fd[k] : -1;
  if (fd < 0) return Mtd_GetPartInfoIntItem(index, kStatsAttributes[k]);
  char text[kAttributeBuffer];
  const ssize_t n = kernel.pread(fd, text, sizeof text - 1, 0);
  text[n > 0 ? n : 0] = '\0';
  return decimal_item(checked_length(n, index, kStatsAttributes[k], sizeof text), index, text);
}

}  // namespace
}  // namespace kqhal::mtd

using namespace kqhal;
using mtd::ptr32;
using core::text_or_null;

extern "C" int Mtd_GetPartIndex(const char* name) {
  if (!name || !*name) {
    MTD_ERR("GetPartIndex,Invaild Param,Name=0x%x", ptr32(name));
    return -1;
  }
  os::UniqueFd fd(os::kernel().open("/proc/mtd", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    MTD_ERR("GetPartIndex,open proc_mtd error,Name=%s", name);
    return -1;
  }
  char table[mtd::kProcMtdBuffer] = {};
  ssize_t n = os::kernel().read(fd.get(), table, sizeof table - 1);
  fd.reset();
  if (n < 0) {
    MTD_ERR("GetPartIndex,read proc_mtd error,ret=%d", static_cast<int>(n));
    return -1;
  }
  return mtd::find_partition(table, static_cast<size_t>(n), name);
}

extern "C" int Mtd_ReadPartInfoItem(int index, const char* item, char* buf, int buf_len) {
  if (!item || !buf || buf_len == 0) {
    MTD_ERR("ReadPartInfoItem,Invaild Param,Index=%d,Item=%s,Buf=0x%x,BufLen=%d", index, text_or_null(item),
            ptr32(buf), buf_len);
    return -1;
  }
  // A path that does not fit would name another file: it is not opened.
  char path[mtd::kPathBuffer];
  int path_len = snprintf(path, sizeof path, "/sys/devices/virtual/mtd/mtd%d/%s", index, item);
  bool path_fits = path_len >= 0 && static_cast<size_t>(path_len) < sizeof path;
  os::UniqueFd fd(path_fits ? os::kernel().open(path, O_RDONLY | O_CLOEXEC) : -1);
  if (!fd.valid()) {
    MTD_ERR("ReadPartInfoItem,open Item error,Index=%d,Item=%s", index, item);
    return -1;
  }
  return mtd::read_item_text(fd.get(), index, item, buf, buf_len);
}

extern "C" int Mtd_GetPartInfoIntItem(int index, const char* item) {
  char text[mtd::kAttributeBuffer] = {};
  return mtd::decimal_item(Mtd_ReadPartInfoItem(index, item, text, sizeof text), index, text);
}

extern "C" int Mtd_GetPartInfoHexItem(int index, const char* item) {
  char text[mtd::kAttributeBuffer] = {};
  if (Mtd_ReadPartInfoItem(index, item, text, sizeof text) < 0) return -1;
  auto value = mtd::parse_prefixed_hex(text);
  if (!value) {
    MTD_ERR("GetMtdPartInfoHexItem,sscanf Item error,Index=%d,buf=%s", index, text);
    return -1;
  }
  return static_cast<int>(*value);
}

extern "C" int Mtd_GetPartInfoStringItem(int index, const char* item, char* buf, int buf_len) {
  // A null or negatively sized destination cannot even be cleared. A length
  // of 0 goes on: the text is read and then found too long for it.
  if (!item || !buf || buf_len < 0) {
    auto dest = mtd::shown(buf, buf_len);
    MTD_ERR("GetPartInfoStringItem,Invail Param,Index=%d,Item=%s,Buf=%.*s,BufLen=%d", index, text_or_null(item),
            dest.len, dest.text, buf_len);
    return -1;
  }
  char text[mtd::kAttributeBuffer] = {};
  if (Mtd_ReadPartInfoItem(index, item, text, sizeof text) < 0) return -1;
  memset(buf, 0, static_cast<size_t>(buf_len));
  size_t len = strlen(text);
  if (buf_len == 0 || len > static_cast<size_t>(buf_len - 1)) {
    auto dest = mtd::shown(buf, buf_len);
    MTD_ERR("GetPartInfoStringItem,Invail Param,Index=%d,Item=%s,Buf=%.*s,BufLen=%d", index, item, dest.len,
            dest.text, buf_len);
    return -1;
  }
  memcpy(buf, text, len);
  return static_cast<int>(len);
}

extern "C" int Mtd_GetPartInfoByIndex(int index, MtdPartInfo* info) {
  if (index < 0 || !info) {
    MTD_ERR("GetPartInfoByIndex,Invaild Param,Index=%d,PartitionInfo=0x%x", index, ptr32(info));
    return -1;
  }
  memset(info, 0, sizeof *info);
  info->index = static_cast<uint32_t>(index);
  for (const auto& attribute : mtd::kNumericAttributes) {
    int value = attribute.hex ? Mtd_GetPartInfoHexItem(index, attribute.name)
                              : Mtd_GetPartInfoIntItem(index, attribute.name);
    info->*attribute.field = static_cast<uint32_t>(value);
  }
  Mtd_GetPartInfoStringItem(index, "type", info->type, sizeof info->type);
  Mtd_GetPartInfoStringItem(index, "name", info->name, sizeof info->name);
  mtd::read_dev_numbers(index, info);
  return 0;
}

namespace kqhal::mtd {

void read_ecc_stats(int index, const KeptStats* kept, mtd_ecc_stats* stats) {
  // In the order of kStatsAttributes.
  uint32_t* const fields[] = {&stats->corrected, &stats->failed, &stats->badblocks, &stats->bbtblocks};
  static_assert(sizeof fields / sizeof fields[0] == kStatsCount);
  os::Kernel& kernel = os::kernel();
  for (size_t k = 0; k < kStatsCount; ++k) *fields[k] = static_cast<uint32_t>(stats_item(kernel, index, kept, k));
}

}  // namespace kqhal::mtd

extern "C" int Mtd_GetEccStatsByIndex(int index, struct mtd_ecc_stats* stats) {
  if (!stats) return -1;
  const mtd::ItemUse use(index);
  mtd::read_ecc_stats(index, use.kept_stats(), stats);
  return 0;
}
