/*
 * Calls a hardware library's functions one after another and turns what each one did into a record
 * that can be compared with a reference run. Recorder::call runs a lambda with the standard
 * streams diverted, then stores the call's name, its result, the output bytes the lambda added to
 * Out, and the printed lines with run-dependent parts masked. run_call_list finds the disk nodes
 * and MTD partitions first and passes them to the per-subsystem functions in a fixed order. That
 * order matters because disagreements pairs two lists by position. The JSON functions carry a list
 * to and from storage between runs.
 */
#include "support/call_list.h"

#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <regex>

#include "block/block_handle.h"
#include "block/disk_identity.h"
#include "core/module_version.h"
#include "kqhal.h"
#include "kqhal_nand.h"
#include "kqhal_system.h"
#include "mtd.h"
#include "nandbbm.h"
#include "os/kernel.h"
#include "os/line_reader.h"
#include "storage/identify.h"
#include "support/open_handle.h"

namespace kqhal::test {
namespace {

// The limit itself still prints as hex: 256 bytes give 512 digits, while a 512-byte identify
// sector becomes a digest.
constexpr size_t kHexLimit = 256;  // outputs longer than this are compared by digest

// Each step xors one byte in and then multiplies, so the order of the bytes counts as well as
// their values. The multiplication wraps modulo 2^64, which is defined for unsigned types. Empty
// input returns the starting value. Changing either constant changes every digest, so lists saved
// earlier would no longer agree.
uint64_t fnv1a(const void* bytes, size_t len) {
  uint64_t h = 1469598103934665603ull;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < len; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// High nibble first, two digits a byte and no separators: the bytes 5a 07 give "5a07". Numbers
// therefore appear in memory order, so a 32-bit 7 on a little-endian machine reads "07000000".
std::string hex(const void* bytes, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < len; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The length is part of the text, so a buffer of another size shows as a difference by itself.
std::string digest(const void* bytes, size_t len) {
  char text[64];
  snprintf(text, sizeof text, "%zu bytes, digest %016llx", len, static_cast<unsigned long long>(fnv1a(bytes, len)));
  return text;
}

// No padding to a fixed width: 0x401 prints as "0x401". These texts become part of call names,
// which are compared exactly.
std::string hex_text(unsigned long long v) {
  char text[32];
  snprintf(text, sizeof text, "0x%llx", v);
  return text;
}

// What the library prints on standard output and standard error while it
// runs, through an anonymous memory file in their place; they are back in
// place when it goes, whatever happened meanwhile.
class OutputCapture {
 public:
  OutputCapture() {
    // Text already buffered belongs to whoever printed it before; without these flushes it would
    // reach the memory file later and be recorded as output of this call.
    fflush(stdout);
    fflush(stderr);
    file_ = memfd_create("kqhal-call-output", MFD_CLOEXEC);
    // The copies are numbered 3 or higher, so they cannot land on a standard descriptor that
    // happens to be closed.
    saved_out_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    saved_err_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    // Both streams become duplicates of one descriptor and share its file offset, so what is
    // written to one follows what was written to the other instead of overwriting it.
    dup2(file_, STDOUT_FILENO);
    dup2(file_, STDERR_FILENO);
  }
  ~OutputCapture() {
    // Does nothing when finish() already ran; it matters when the body throws before that.
    restore();
    close(file_);
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  std::string finish() {
    // Restoring comes first because its flushes push the last buffered text into the memory file;
    // reading earlier would miss it.
    restore();
    std::string text;
    char buf[4096];
    ssize_t n;
    // The explicit position starts at 0 whatever the shared offset is after the writes. The loop
    // ends at end of file or on a read error, keeping what was read so far.
    for (off_t at = 0; (n = pread(file_, buf, sizeof buf, at)) > 0; at += n) text.append(buf, static_cast<size_t>(n));
    return text;
  }

 private:
  void restore() {
    // A negative saved descriptor means the streams are already back, so a second call cannot
    // close descriptor numbers that have since been reused.
    if (saved_out_ < 0) return;
    // These flushes must come before the dup2 calls, while descriptors 1 and 2 still lead to the
    // memory file.
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_out_);
    close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }

  int file_ = -1, saved_out_ = -1, saved_err_ = -1;
};

// Splits at newlines, drops one trailing carriage return and masks each line. "a\r\n\nb\n" gives
// "a", "" and "b": blank lines inside are kept, the final newline adds no empty line, and empty
// text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(normalised(line));
    // For a last line without a newline, end is the text's size, so this steps past it and ends
    // the loop.
    at = end + 1;
  }
  return lines;
}

// The bytes a call wrote into its output buffers.
class Out {
 public:
  // Fields are joined by a single space in the order they are added, so reordering the calls in a
  // body changes the recorded text.
  void bytes(const void* p, size_t len) { text_ += (text_.empty() ? "" : " ") + (len > kHexLimit ? digest(p, len) : hex(p, len)); }
  // A password field: compared, never written out.
  void secret(const void* p, size_t len) { text_ += (text_.empty() ? "" : " ") + std::string("secret ") + digest(p, len); }
  void text(const std::string& t) { text_ += (text_.empty() ? "" : " ") + t; }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// Keeps the outcomes in the order the calls ran; a call's position is what later pairs it with its
// reference.
class Recorder {
 public:
  // The body receives an Out for the buffers it wants recorded and returns the call's result. That
  // result is also handed back, so the lists can decide which calls come next. If the body throws,
  // the streams are restored by the capture's destructor and no outcome is stored.
  template <class Body>
  long long call(const std::string& name, Body&& body) {
    Out out;
    // The capture begins just before the body, so only text written during the body and the
    // flushes around it is recorded.
    OutputCapture capture;
    const long long result = body(out);
    CallOutcome o{name, result, out.str(), split_lines(capture.finish())};
    outcomes_.push_back(std::move(o));
    return result;
  }
  // Moves the list out, so this is for the end of a run.
  std::vector<CallOutcome> take() { return std::move(outcomes_); }

 private:
  std::vector<CallOutcome> outcomes_;
};

// ---- what the board shows ----------------------------------------------------------

std::vector<std::string> disk_nodes() {
  // Probes fixed names from sda to sdz and then mmcblk0 to mmcblk9, keeping those that are
  // readable. The fixed order keeps the later calls in the same sequence for the same set of
  // disks. Partition nodes such as sda1 are not tried.
  std::vector<std::string> nodes;
  for (char c = 'a'; c <= 'z'; ++c) {
    const std::string node = std::string("/dev/sd") + c;
    if (os::kernel().access(node.c_str(), R_OK) == 0) nodes.push_back(node);
  }
  for (char c = '0'; c <= '9'; ++c) {
    const std::string node = std::string("/dev/mmcblk") + c;
    if (os::kernel().access(node.c_str(), R_OK) == 0) nodes.push_back(node);
  }
  return nodes;
}

struct Listed {
  int index;
  std::string name;
};

// An unopenable /proc/mtd gives an empty list, the same answer as a board without partitions.
std::vector<Listed> mtd_partitions() {
  std::vector<Listed> all;
  const int fd = os::kernel().open("/proc/mtd", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return all;
  os::LineReader lines(fd);
  char line[256];
  while (lines.next(line, sizeof line) >= 0) {
    int index = -1;
    unsigned size = 0, erase = 0;
    char name[64] = {};
    // A line like mtd3: 00100000 00020000 "raw" fills four fields and is kept as index 3, name
    // raw. The heading line matches none and is skipped. The width 63 leaves room for the
    // terminator in the 64-byte name.
    if (sscanf(line, "mtd%d: %x %x \"%63[^\"]", &index, &size, &erase, name) == 4) all.push_back({index, name});
  }
  os::kernel().close(fd);
  return all;
}

// The kernel's answer, not the library's: whether the block is bad.
bool kernel_says_bad(int index, uint64_t offset) {
  // False also covers a node that does not open and an ioctl that fails; callers then go on and
  // read the block. The offset is in bytes from the start of the partition, not a block number.
  const std::string node = "/dev/mtd" + std::to_string(index);
  const int fd = os::kernel().open(node.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  loff_t at = static_cast<loff_t>(offset);
  const int r = os::kernel().ioctl(fd, MEMGETBADBLOCK, &at);
  os::kernel().close(fd);
  return r > 0;
}

// ---- the list, by subsystem -------------------------------------------------------

// The places the state queries know: type code and hub port.
struct Place {
  int code;
  unsigned port;
};
// The order counts twice: it fixes the sequence of recorded calls, and open_calls opens a node at
// the first entry of each kind that accepts it.
constexpr Place kPlaces[] = {{0x401, 0}, {0x401, 1}, {0x401, 2}, {0x401, 3}, {0x401, 4}, {0x501, 0}, {0x501, 1},
                             {0x501, 2}, {0x501, 3}, {0x501, 4}, {0x502, 0}, {0x502, 1}, {0x502, 2}, {0x301, 0},
                             {0x301, 3}, {0x302, 1}, {0x302, 3}, {0x303, 3}};

// Builds the name that identifies a call in the list, for instance "kqHalGetDevState_byName(0x401,
// 0, /dev/sda)", where the node part comes in through `more`.
std::string place_text(const char* fn, const Place& p, const std::string& more = "") {
  return std::string(fn) + "(" + hex_text(static_cast<unsigned>(p.code)) + ", " + std::to_string(p.port) + more + ")";
}

void core_calls(Recorder& r) {
  r.call("kqHalGetVersion()", [](Out&) { return kqHalGetVersion(); });
  r.call("kqHalWifiExist()", [](Out&) { return kqHalWifiExist(); });
  for (const char* path : {"/sys/module/kq_gpio_test/version", "/sys/module/nvp6124_kdrv/version",
                           "/sys/module/common_ioctl_kdrv/version"}) {
    r.call(std::string("hal_read_module_version(") + path + ")", [&](Out& out) {
      // Starts from a known value, so that a call which fails without writing leaves the same
      // bytes in each run.
      uint32_t v = 0;
      const int rc = hal_read_module_version(path, &v);
      out.bytes(&v, sizeof v);
      return rc;
    });
  }
}

void identity_calls(Recorder& r, const std::string& node, const CallListOptions& o) {
  // A prefix test: rfind limited to position 0 matches only at the start. In "/dev/sda" the drive
  // letter is character 7; for a card node the letter stays 0 and is not used, because the
  // function returns before the calls that take one.
  const bool disk = node.rfind("/dev/sd", 0) == 0;
  const char letter = disk ? node[7] : 0;
  OpenHandle handle(node);
  hDevSdmmc* h = handle.get();
  // The sizes are recorded from the handle after this call, and the sector read that follows
  // relies on the sector size found there.
  r.call("hDevBlock_blkdev_status_obtain(" + node + ")", [&](Out& out) {
    const int rc = hDevBlock_blkdev_status_obtain(h);
    out.bytes(&h->hTotalSize, sizeof h->hTotalSize);
    out.bytes(&h->hSectorSize, sizeof h->hSectorSize);
    out.bytes(&h->hSectorNum, sizeof h->hSectorNum);
    return rc;
  });
  // A zero sector size would divide by zero in the next line, so the read is left out of the list;
  // it is also left out when no data sectors are asked for.
  if (h->hSectorSize && o.data_sectors) {
    // Caps the read at 1 MiB: 2048 sectors of 512 bytes or 256 sectors of 4096 bytes, however many
    // the options ask for. The capped count is part of the call's name.
    const uint32_t sectors = std::min<uint32_t>(o.data_sectors, (1u << 20) / h->hSectorSize);
    r.call("hDevBlock_block_sector_read(" + node + ", 0, " + std::to_string(sectors) + " sectors)", [&](Out& out) {
      const int size = static_cast<int>(sectors * h->hSectorSize);
      const int rc = hDevBlock_block_sector_read(h, 0, handle.buf(), size);
      out.bytes(handle.buf(), static_cast<size_t>(size));
      return rc;
    });
  }
  r.call("kqHalGetBadSector(" + node + ")", [&](Out& out) {
    unsigned long long bad = 0;
    const int rc = kqHalGetBadSector(h, &bad);
    out.bytes(&bad, sizeof bad);
    return rc;
  });
  // The remaining calls are for /dev/sd nodes only; several of them take the drive letter.
  if (!disk) return;
  struct IdentityReader {
    const char* name;
    int (*read)(char, hDevSdmmc*);
  };
  for (const IdentityReader& reader : {IdentityReader{"hal_read_disk_identity", hal_read_disk_identity},
                                       IdentityReader{"hal_read_disk_model", hal_read_disk_model}}) {
    r.call(std::string(reader.name) + "(" + letter + ")", [&](Out& out) {
      // Both readers use the same field of the same handle, so it is cleared to keep the first
      // reader's text out of the second's record.
      memset(h->model, 0, sizeof h->model);
      const int rc = reader.read(letter, h);
      out.bytes(h->model, sizeof h->model);
      return rc;
    });
  }
  r.call(std::string("IsHardDisk(") + letter + ")", [&](Out& out) {
    const int rc = IsHardDisk(letter, h);
    out.bytes(&h->isSSD, sizeof h->isSSD);
    return rc;
  });
  r.call(std::string("GetAu6481Id(") + letter + ")", [&](Out& out) {
    char desc[48] = {};
    const int rc = GetAu6481Id(letter, desc, 0);
    out.bytes(desc, sizeof desc);
    return rc;
  });
  r.call("hal_read_disk_serial(" + node + ")", [&](Out& out) {
    t_DiskSerial serial{};
    serial.path = node.c_str();
    const int rc = hal_read_disk_serial(&serial);
    out.bytes(serial.serial, sizeof serial.serial);
    return rc;
  });
  r.call("GetSenseKey and ata_identify_device(" + node + ")", [&](Out& out) {
    const int fd = os::kernel().open(node.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    // Marks a failed open; no bytes are recorded in that case.
    if (fd < 0) return -1000LL;
    uint8_t identify[512] = {};
    const int key = GetSenseKey(fd);
    const int rc = ata_identify_device(fd, identify, sizeof identify);
    os::kernel().close(fd);
    out.bytes(identify, sizeof identify);
    // Packs two results into one number: key 2 with rc 0 gives 200, and key 2 with rc -1 gives
    // 199.
    return static_cast<long long>(key) * 100 + rc;
  });
  struct TimeoutReader {
    const char* name;
    int (*read)(int, int, const char*, int*);
  };
  for (const TimeoutReader& reader : {TimeoutReader{"KqHalSdmmcGetSdTimeOut", KqHalSdmmcGetSdTimeOut},
                                      TimeoutReader{"KqHalSdmmcGetSdInitTimeOut", KqHalSdmmcGetSdInitTimeOut}}) {
    r.call(std::string(reader.name) + "(" + node + ")", [&](Out& out) {
      // The odd starting value shows whether the call wrote its output at all: an untouched int is
      // recorded as f9ffffff on a little-endian machine. The other -7 and 7 initial values serve
      // the same way.
      int v = -7;
      const int rc = reader.read(0, 0, node.c_str(), &v);
      out.bytes(&v, sizeof v);
      return rc;
    });
  }
  r.call("KqHalSdmmcGetOptMetrics(" + node + ")", [&](Out& out) {
    int kind = -7, cost = -7, state = -7;
    const int rc = KqHalSdmmcGetOptMetrics(0, 0, node.c_str(), &kind, &cost, &state);
    out.bytes(&kind, sizeof kind);
    out.bytes(&cost, sizeof cost);
    out.bytes(&state, sizeof state);
    return rc;
  });
  r.call("kqHalCommonIoctl(0x2005, " + node + ")", [&](Out& out) {
    t_DiskSerial serial{};
    serial.path = node.c_str();
    const int rc = kqHalCommonIoctl(0x2005, &serial);
    out.bytes(serial.serial, sizeof serial.serial);
    return rc;
  });
}

// The node's state at every place, and the exported open of the node at
// the first place of each kind (disk, card) its state query accepts, with
// the calls on the handle (an open costs a probe and a read, slow on an
// emulated guest, and other places open the same way).
void open_calls(Recorder& r, const std::string& node) {
  // Both flags start afresh for each node, so a node is opened at most twice: once at a disk place
  // and once at a card place.
  bool opened_as_disk = false, opened_as_card = false;
  for (const Place& p : kPlaces) {
    // Zero means the place accepts the node. The query is recorded for every place, even after the
    // opens are done.
    const long long accepted = r.call(place_text("kqHalGetDevState_byName", p, ", " + node),
                                      [&](Out&) { return kqHalGetDevState_byName(p.code, p.port, node.c_str()); });
    // A reference, so that setting it below updates the flag of the right kind. 0x301 & 0x300 is
    // 0x300, a card; 0x401 gives 0 and 0x501 gives 0x100, both disks.
    bool& opened = (p.code & 0x300) == 0x300 ? opened_as_card : opened_as_disk;
    if (accepted != 0 || opened) continue;
    // Set before the open is tried, so a failed open is not repeated at a later place of the same
    // kind.
    opened = true;
    kqHalHandle h = nullptr;
    r.call(place_text("kqHalSdmmcOpenDev", p, ", " + node), [&](Out&) {
      // The handle is kept for the calls below, while the record only says whether there was one;
      // its address would differ between runs.
      h = kqHalSdmmcOpenDev(p.code, static_cast<int>(p.port), node.c_str(), O_RDWR);
      return h ? 1LL : 0LL;
    });
    if (!h) continue;
    r.call("kqHalSdmmcGetSDInfos(" + node + ")", [&](Out& out) {
      t_SDInfo info;
      // Bytes the call leaves alone stay 5a in the record, which tells them apart from bytes it
      // set to zero.
      memset(&info, 0x5A, sizeof info);
      const int rc = kqHalSdmmcGetSDInfos(h, &info);
      out.bytes(&info, sizeof info);
      return rc;
    });
    r.call("kqHalGetDeviceState(" + node + ")", [&](Out&) { return kqHalGetDeviceState(h); });
    r.call("kqHalSdmmcNodeGet(" + node + ")", [&](Out& out) {
      char name[64] = {};
      const int rc = kqHalSdmmcNodeGet(h, name, sizeof name);
      out.bytes(name, sizeof name);
      return rc;
    });
    r.call("kqHalGetDevSysfsPath() with " + node + " open", [&](Out& out) {
      // The table is 1024 bytes, so it is recorded as a digest. It is asked for here while the
      // handle is open, between the open and the close of this place.
      char rows[8][128] = {};
      const int rc = kqHalGetDevSysfsPath(rows);
      out.bytes(rows, sizeof rows);
      return rc;
    });
    r.call("kqHalSdmmcClose(" + node + ")", [&](Out&) {
      kqHalSdmmcClose(&h);
      // Records whether the close cleared the caller's handle: 0 when it is null afterwards, 1
      // when it is not.
      return h ? 1LL : 0LL;
    });
  }
}

void state_calls(Recorder& r) {
  for (const Place& p : kPlaces) {
    for (int pass = 0; pass < 2; ++pass) {  // the second asks the kept descriptor
      // Both passes record the same name; they stay apart by their position in the list.
      r.call(place_text("kqHalGetDevState_sync", p), [&](Out& out) {
        char node[32] = {};
        const int rc = kqHalGetDevState_sync(p.code, p.port, node);
        out.bytes(node, sizeof node);
        return rc;
      });
    }
  }
  r.call("kqHalGetDevState_async(0x401, 0)", [](Out&) { return kqHalGetDevState_async(0x401, 0, nullptr, nullptr); });
  for (int id = 0; id < 8; ++id) {
    r.call("kqHalGetDevStateAfterMyOpen(" + std::to_string(id) + ")", [&](Out&) { return kqHalGetDevStateAfterMyOpen(id); });
  }
  r.call("kqHalGetDevSysfsPath()", [](Out& out) {
    char rows[8][128] = {};
    const int rc = kqHalGetDevSysfsPath(rows);
    out.bytes(rows, sizeof rows);
    return rc;
  });
  for (int port : {0, 3}) {
    r.call("kqHalSdmmcDetect(0x301, " + std::to_string(port) + ")", [&](Out&) { return kqHalSdmmcDetect(0x301, port); });
  }
  // The resolvers run shell existence tests (a shell each, slow on an
  // emulated guest): a hub port alone and in front of the others' fallback,
  // and each kind of resolution once.
  for (int port : {1, 3}) {
    r.call("get_host_num(" + std::to_string(port) + ")", [&](Out& out) {
      int host = -7, sub = -7;
      const int rc = get_host_num(port, &host, &sub);
      out.bytes(&host, sizeof host);
      out.bytes(&sub, sizeof sub);
      return rc;
    });
  }
  r.call("get_host_num_without_hub()", [](Out& out) {
    int host = -7, port = -7;
    const int rc = get_host_num_without_hub(&host, &port);
    out.bytes(&host, sizeof host);
    out.bytes(&port, sizeof port);
    return rc;
  });
  // The list is deliberately short and ordered: each pair is a port and the type text passed with
  // it.
  const std::pair<int, const char*> opens_by_port[] = {{0, "generic_disk"}, {0, "sd0"}, {1, "generic_disk"}, {3, "sd1"}};
  for (const auto& [port, type] : opens_by_port) {
    {
      // Open, node query and close are one recorded call here, so the printed lines of all three
      // end up together. A failed open gives 0 and no bytes.
      r.call("kqHalSdmmcOpenEx(" + std::to_string(port) + ", " + type + ")", [&](Out& out) {
        kqHalHandle h = kqHalSdmmcOpenEx(port, type, O_RDWR);
        if (!h) return 0LL;
        char name[64] = {};
        kqHalSdmmcNodeGet(h, name, sizeof name);
        out.bytes(name, sizeof name);
        kqHalSdmmcClose(&h);
        return 1LL;
      });
    }
  }
}

void platform_calls(Recorder& r) {
  for (unsigned code : {0x201u, 0x301u, 0x1001u, 0x1101u, 0x999u}) {
    r.call("kqHalIsLoad(" + hex_text(code) + ")", [&](Out&) { return kqHalIsLoad(code); });
  }
  for (int level = 0; level <= 1; ++level) {
    for (unsigned usb = 0; usb <= 1; ++usb) {
      // Level 0 uses hub 0 alone and level 1 uses hubs 1 to 4, so with two usb values there are 2
      // + 8 = 10 calls.
      for (unsigned hub = level ? 1 : 0; hub <= (level ? 4u : 0u); ++hub) {
        r.call("kqHalGetUsbNetName(" + std::to_string(level) + ", " + std::to_string(usb) + ", " + std::to_string(hub) + ")",
               [&](Out& out) {
                 char name[16] = {};
                 const int rc = kqHalGetUsbNetName(level, usb, hub, name);
                 out.bytes(name, sizeof name);
                 return rc;
               });
      }
    }
  }
  for (unsigned cmd : {0x1002u, 0x1003u}) {
    r.call("kqHalCommonIoctl(" + hex_text(cmd) + ", 1)", [&](Out& out) {
      // Goes in as the value 1 and is recorded afterwards, so a change made by the request shows.
      int32_t word = 1;
      const int rc = kqHalCommonIoctl(cmd, &word);
      out.bytes(&word, sizeof word);
      return rc;
    });
  }
  for (unsigned cmd : {0x1005u, 0x1006u, 0x1007u, 0x2004u}) {
    r.call("kqHalCommonIoctl(" + hex_text(cmd) + ")", [&](Out& out) {
      int32_t flag = -7;
      const int rc = kqHalCommonIoctl(cmd, &flag);
      out.bytes(&flag, sizeof flag);
      return rc;
    });
  }
  r.call("KqHalSerialPortRs485Get()", [](Out& out) {
    int v[6] = {-7, -7, -7, -7, -7, -7};
    const int rc = KqHalSerialPortRs485Get(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    out.bytes(v, sizeof v);
    return rc;
  });
  r.call("KqHalMemSizeGet()", [](Out&) { return KqHalMemSizeGet(); });
  r.call("read_sys_value(/sys/bus/usb/drivers/usb-storage/module/parameters/, sd_fault_tolerance)", [](Out& out) {
    uint64_t v = 7;
    const int rc = read_sys_value("/sys/bus/usb/drivers/usb-storage/module/parameters/", "sd_fault_tolerance", &v);
    out.bytes(&v, sizeof v);
    return rc;
  });
}

void mtd_partition_calls(Recorder& r, const Listed& part, const MtdPartInfo& info, const CallListOptions& o) {
  const std::string mtd = "mtd" + std::to_string(part.index);
  // The result is narrowed to one byte, so both -1 and 255 end up as 255, which the next line
  // takes as a failed open. Any other value is the id used by all later calls on this partition.
  const unsigned char id = static_cast<unsigned char>(r.call("Mtd_Open(" + part.name + ")", [&](Out&) { return Mtd_Open(part.name.c_str()); }));
  if (id == 255) return;
  NandInfo geometry{};
  r.call("Mtd_GetInfo(" + mtd + ")", [&](Out& out) {
    const int rc = Mtd_GetInfo(id, &geometry);
    out.bytes(&geometry, sizeof geometry);
    return rc;
  });
  r.call("mtd_GetAbsOffset(" + mtd + ")", [&](Out& out) {
    uint32_t offset = 7;
    const int rc = mtd_GetAbsOffset(id, &offset);
    out.bytes(&offset, sizeof offset);
    return rc;
  });
  const uint32_t block = info.erasesize, page = info.writesize;
  // Zero sizes would divide by zero or keep the page loop from advancing, and all-ones sizes are
  // not used as real ones. The partition is then closed without recording the close.
  if (block == 0 || page == 0 || block == 0xFFFFFFFFu || info.size == 0xFFFFFFFFu) {
    Mtd_Close(id);
    return;
  }
  // At least one byte, so the spare buffer is not empty for a partition that reports no spare
  // area.
  std::vector<uint8_t> data(block), spare(info.oobsize ? info.oobsize : 1);
  // The division ignores a partial block at the end: a size of 0x100000 with blocks of 0x20000
  // gives blocks 0 to 7.
  for (uint32_t b = 0; b < info.size / block; ++b) {
    // As the MTD utilities, bad blocks are not read; nor blocks whose data
    // the kernel makes up anew at every read.
    if (kernel_says_bad(part.index, uint64_t{b} * block) || o.unsteady_blocks.count({part.index, b})) continue;
    const std::string where = mtd + " block " + std::to_string(b);
    r.call("Mtd_Read(" + where + ")", [&](Out& out) {
      const uint32_t rc = Mtd_Read(id, b * block, data.data(), block);
      out.bytes(data.data(), data.size());
      return static_cast<long long>(rc);
    });
    r.call("Mtd_ReadSpare(" + where + ", every page)", [&](Out& out) {
      long long sum = 0;  // of the bytes each page's call copied
      std::vector<uint8_t> all;
      // One call per page: a 128 KiB block with 2048-byte pages takes 64 calls, recorded as a
      // single outcome with the spare bytes joined in page order.
      for (uint32_t at = 0; at < block; at += page) {
        sum += Mtd_ReadSpare(id, b * block + at, spare.data(), static_cast<uint32_t>(spare.size()));
        all.insert(all.end(), spare.begin(), spare.end());
      }
      out.bytes(all.data(), all.size());
      return sum;
    });
    // Asked for the first block only, and only if that block was not skipped above.
    if (b == 0) r.call("Mtd_IsEmpty(" + where + ")", [&](Out&) { return Mtd_IsEmpty(id, 0, block); });
  }
  r.call("Mtd_Close(" + mtd + ")", [&](Out&) { return Mtd_Close(id); });
}

void mtd_calls(Recorder& r, const std::vector<Listed>& parts, const CallListOptions& o) {
  for (const Listed& p : parts) {
    r.call("Mtd_GetPartIndex(" + p.name + ")", [&](Out&) { return Mtd_GetPartIndex(p.name.c_str()); });
  }
  r.call("Mtd_GetPartIndex(absent)", [](Out&) { return Mtd_GetPartIndex("absent"); });
  int last = -1;
  for (const Listed& p : parts) last = std::max(last, p.index);
  // Runs over the indexes without gaps and one past the highest, so the answer for a missing
  // partition is recorded too. With no partitions, last is -1 and index 0 is still asked.
  for (int i = 0; i <= last + 1; ++i) {
    r.call("Mtd_GetPartInfoByIndex(" + std::to_string(i) + ")", [&](Out& out) {
      MtdPartInfo info;
      memset(&info, 0x5A, sizeof info);
      const int rc = Mtd_GetPartInfoByIndex(i, &info);
      out.bytes(&info, sizeof info);
      return rc;
    });
    r.call("Mtd_GetEccStatsByIndex(" + std::to_string(i) + ")", [&](Out& out) {
      mtd_ecc_stats stats{};
      const int rc = Mtd_GetEccStatsByIndex(i, &stats);
      out.bytes(&stats, sizeof stats);
      return rc;
    });
  }
  for (const Listed& p : parts) {
    MtdPartInfo info{};
    // Repeats the query outside the recorder, just to get the sizes for the block loops. The
    // zeroed struct makes mtd_partition_calls stop after the geometry calls if nothing is filled
    // in.
    Mtd_GetPartInfoByIndex(p.index, &info);
    mtd_partition_calls(r, p, info, o);
  }
}

void nand_handle_calls(Recorder& r) {
  NandHandle* h = nullptr;
  r.call("kqhal_NandOpen(sys.info, 0)", [&](Out&) {
    h = kqhal_NandOpen("sys.info", 0);
    return h ? 1LL : 0LL;
  });
  // The calls on the handle appear in the list only when the open worked, so a run where it fails
  // parts from the reference right after the open.
  if (h) {
    r.call("kqhal_NandGetInfo(sys.info)", [&](Out& out) {
      NandInfo info{};
      const int rc = kqhal_NandGetInfo(h, &info);
      out.bytes(&info, sizeof info);
      return rc;
    });
    r.call("kqhal_NandGetAbsOffset(sys.info)", [&](Out& out) {
      uint32_t offset = 7;
      const int rc = kqhal_NandGetAbsOffset(h, &offset);
      out.bytes(&offset, sizeof offset);
      return rc;
    });
    r.call("kqhal_ReadSysInfo(sys.info)", [&](Out& out) {
      SysInfoHeader header;
      SysInfoParam param;
      const int rc = kqhal_ReadSysInfo(h, &header, &param);
      out.bytes(&header, sizeof header);
      out.bytes(&param, sizeof param);
      return rc;
    });
    r.call("kqhal_NandReadSpare(sys.info, 0)", [&](Out& out) {
      uint8_t spare[64] = {};
      const uint32_t rc = kqhal_NandReadSpare(h, 0, spare, sizeof spare);
      out.bytes(spare, sizeof spare);
      return static_cast<long long>(rc);
    });
    r.call("kqhal_NandClose(sys.info)", [&](Out&) { return kqhal_NandClose(&h); });
  }
  r.call("kqhal_NandOpen(absent, 0)", [](Out&) {
    NandHandle* none = kqhal_NandOpen("absent", 0);
    // An unexpected success is closed here, so the handle does not outlive the call.
    if (none) kqhal_NandClose(&none);
    return none ? 1LL : 0LL;
  });
}

// Reads through the bad-block manager's remap table of "raw".
void managed_calls(Recorder& r, const std::vector<Listed>& parts, const CallListOptions& o) {
  int raw = -1;
  for (const Listed& p : parts) {
    if (p.name == "raw") raw = p.index;
  }
  // Without a partition of exactly this name, the function adds nothing to the list.
  if (raw < 0) return;
  NandHandle* h = nullptr;
  r.call("kqhal_NandOpen(raw, 1)", [&](Out&) {
    h = kqhal_NandOpen("raw", 1);
    return h ? 1LL : 0LL;
  });
  if (!h) return;
  NandInfo info{};
  r.call("kqhal_NandGetInfo(raw, managed)", [&](Out& out) {
    const int rc = kqhal_NandGetInfo(h, &info);
    out.bytes(&info, sizeof info);
    return rc;
  });
  // Two numberings are in use: the bad-block manager is asked with flash_id, the kernel with raw.
  // Index 15 becomes 11 and any other index stays as it is, so the two must not be swapped in the
  // calls below.
  const int flash_id = raw == 15 ? 11 : raw;
  const NandBbmInfo* table = TNandBbm_GetInfo(flash_id, 0, 1);
  r.call("TNandBbm_DumpAll()", [](Out&) {
    TNandBbm_DumpAll();
    return 0LL;
  });
  r.call("nandbbm_GetFlashRegionRealLen(raw, 0)", [&](Out&) { return nandbbm_GetFlashRegionRealLen(flash_id, 0); });
  // Guards the use of the table pointer and the divisions by the block size; without either, only
  // the block loop and the region version are left out.
  if (table && info.BlockSize) {
    r.call("nandbbm_GetFlashRegionVer(raw)", [&](Out&) {
      return nandbbm_GetFlashRegionVer(flash_id, table->BegAddr, table->Len, table->BlockSize, table->PageSize);
    });
    std::vector<uint8_t> data(info.BlockSize);
    for (uint32_t b = 0; b < info.Size / info.BlockSize; ++b) {
      // Looked up before the recorded call because the skip test needs it too. The recorded call
      // just returns this number, so anything the lookup itself prints is not in the record.
      const uint32_t physical = TNandBbm_GetPhyAddr(table, b * info.BlockSize);
      const std::string where = "raw logical block " + std::to_string(b);
      r.call("TNandBbm_GetPhyAddr(" + where + ")", [&](Out&) { return static_cast<long long>(physical); });
      // Skipping goes by the block that is really read: logical block 1 mapped to 0x60000 with
      // blocks of 0x20000 lies on physical block 3, so block 3 is what must be good and steady.
      const uint32_t behind = physical / info.BlockSize;
      if (kernel_says_bad(raw, physical) || o.unsteady_blocks.count({raw, behind})) continue;
      r.call("kqhal_NandRead(" + where + ", managed)", [&](Out& out) {
        const uint32_t rc = kqhal_NandRead(h, b * info.BlockSize, data.data(), info.BlockSize);
        out.bytes(data.data(), data.size());
        return static_cast<long long>(rc);
      });
      r.call("kqhal_NandReadSpare(" + where + ", managed)", [&](Out& out) {
        uint8_t spare[64] = {};
        const uint32_t rc = kqhal_NandReadSpare(h, b * info.BlockSize, spare, sizeof spare);
        out.bytes(spare, sizeof spare);
        return static_cast<long long>(rc);
      });
    }
  }
  r.call("kqhal_NandClose(raw, managed)", [&](Out&) { return kqhal_NandClose(&h); });
}

// A call that answers a version and its time.
template <class Get>
void version_call(Recorder& r, const std::string& name, Get&& get) {
  r.call(name, [&](Out& out) {
    uint32_t ver = 7, time = 7;
    const int rc = get(&ver, &time);
    out.bytes(&ver, sizeof ver);
    out.bytes(&time, sizeof time);
    return rc;
  });
}

void sysinfo_calls(Recorder& r) {
  // Each type is asked through both functions in turn, so their answers for one type stand next to
  // each other in the list.
  for (uint32_t type = 0; type <= 9; ++type) {
    version_call(r, "kqhal_GetVersion(" + std::to_string(type) + ")",
                 [&](uint32_t* v, uint32_t* t) { return kqhal_GetVersion(type, v, t); });
    version_call(r, "kqhal_GetVersionFromSysInfo(" + std::to_string(type) + ")",
                 [&](uint32_t* v, uint32_t* t) { return kqhal_GetVersionFromSysInfo(type, v, t); });
  }
  version_call(r, "kqhal_GetMaVerFromSysInfo()", kqhal_GetMaVerFromSysInfo);
  r.call("kqhal_GetExecImageOffset()", [](Out& out) {
    uint32_t v = 7;
    const int rc = kqhal_GetExecImageOffset(&v);
    out.bytes(&v, sizeof v);
    return rc;
  });
  r.call("kqhal_GetExecRst()", [](Out& out) {
    uint32_t v = 7;
    const int rc = kqhal_GetExecRst(&v);
    out.bytes(&v, sizeof v);
    return rc;
  });
  r.call("kqhal_IsHasExecFlag()", [](Out&) { return kqhal_IsHasExecFlag(); });
  r.call("kqhal_GetEmrgSysAbnResetCnt()", [](Out& out) {
    uint8_t v = 7;
    const int rc = kqhal_GetEmrgSysAbnResetCnt(&v);
    out.bytes(&v, sizeof v);
    return rc;
  });
  r.call("kqhal_GetExecImageDumpInfo()", [](Out& out) {
    uint8_t record[1332] = {};
    const int rc = kqhal_GetExecImageDumpInfo(record, sizeof record);
    out.secret(record, sizeof record);  // the record holds the passwords
    return rc;
  });
  r.call("kqhal_GetEmrgSysNetParam()", [](Out& out) {
    // Fields are recorded one by one, which keeps the ordinary ones readable and lets the password
    // alone go in as a digest.
    EmrgNetParam p{};
    const int rc = kqhal_GetEmrgSysNetParam(&p);
    out.bytes(p.Apn, sizeof p.Apn);
    out.bytes(p.User, sizeof p.User);
    out.secret(p.Pwd, sizeof p.Pwd);
    return rc;
  });
  r.call("kqhal_GetEmrgSysFtpParam()", [](Out& out) {
    EmrgFtpParam p{};
    const int rc = kqhal_GetEmrgSysFtpParam(&p);
    out.bytes(p.Addr, sizeof p.Addr);
    out.bytes(&p.Port, sizeof p.Port);
    out.bytes(p.User, sizeof p.User);
    out.secret(p.Pwd, sizeof p.Pwd);
    return rc;
  });
  r.call("kqhal_GetEmrgSysDescFile()", [](Out& out) {
    char path[256] = {};
    const int rc = kqhal_GetEmrgSysDescFile(path, sizeof path);
    out.bytes(path, sizeof path);
    return rc;
  });
  r.call("kqhal_GetEmrgSysFlag()", [](Out& out) {
    uint8_t v = 7;
    const int rc = kqhal_GetEmrgSysFlag(&v);
    out.bytes(&v, sizeof v);
    return rc;
  });
}

// Masks of what no two runs share, each with the fields it covers.
struct Mask {
  // The replacement may use $1 and $2 to keep the field's name, so that "fd=12" becomes "fd=<fd>"
  // and a missing field still shows as a difference.
  std::regex pattern;
  const char* replacement;
};

const std::vector<Mask>& masks() {
  // Built once, on first use, since compiling the expressions for every line would be slow. They
  // are applied in this order, each on the text the earlier ones left.
  static const std::vector<Mask> all = {
      // Heap addresses: handles, MTD items, buffers, tables.
      {std::regex(R"(\b(\*?Hdl|Item|Info|Buf|Data|ItemList|TotalList|PartitionInfo)=(0x)?[0-9a-fA-F]+(-0x[0-9a-fA-F]+)?)"),
       "$1=<address>"},
      {std::regex(R"(\b(adderss|buffer A|buffer B|buffer a|buffer b|user_buf|file|name|pp_Ver|ppTimer|pp_Time): ?(0x)*([0-9a-fA-F]+|\(nil\)))"),
       "$1: <address>"},
      {std::regex(R"(pos: (\d+), (0x[0-9a-fA-F]+|\(nil\)))"), "pos: $1, <address>"},
      // Descriptor numbers, given by the process (a negative one stays).
      {std::regex(R"((fd|hDualFd\[0\]|hDualFd: valid)( ?[=:] ?| )(\d+))"), "$1$2<fd>"},
      {std::regex(R"(\bfd\[(\d+)\]=(\d+))"), "fd[$1]=<fd>"},
      // Clock readings and what is computed from them.
      {std::regex(R"(\[s: \d+, (us|ns): \d+\])"), "[s: <time>]"},
      {std::regex(R"(\bcost \d+ ms)"), "cost <time> ms"},
      {std::regex(R"(rate: \d+ \(ns/sector\))"), "rate: <time> (ns/sector)"},
      {std::regex(R"(\btime=\d+)"), "time=<time>"},
      // The library's build date, in its banner and in the open's line.
      {std::regex(R"(\[[A-Z][a-z]{2} [ 0-9]\d \d{4}\]\[\d{2}:\d{2}:\d{2}\])"), "[<build date>]"},
      {std::regex(R"(\b[A-Z][a-z]{2} [ 0-9]\d \d{4},\d{2}:\d{2}:\d{2}\b)"), "<build date>"},
  };
  return all;
}

}  // namespace

// Lines are masked when they are recorded, not when they are compared. After a change to the
// masks, a list saved earlier still holds the old form and has to be recorded again to agree.
std::string normalised(const std::string& line) {
  std::string s = line;
  for (const Mask& m : masks()) s = std::regex_replace(s, m.pattern, m.replacement);
  return s;
}

std::vector<CallOutcome> run_call_list(const CallListOptions& options) {
  // The library's print level and callback are global. They are set to fixed values for the run,
  // so the printed lines do not depend on the caller's settings, and put back at the end.
  const int threshold = g_debug_level;
  const kqHalPrintCallback callback = halprintcb;
  g_debug_level = 0;
  halprintcb = nullptr;
  Recorder r;
  const std::vector<std::string> nodes = disk_nodes();
  const std::vector<Listed> parts = mtd_partitions();
  // Recorded first, so that a run on a different set of devices shows that cause before the call
  // names begin to differ.
  r.call("the board's disk nodes and MTD partitions", [&](Out& out) {
    for (const std::string& n : nodes) out.text(n);
    for (const Listed& p : parts) out.text("mtd" + std::to_string(p.index) + "=" + p.name);
    // Two nodes and nine partitions give 2009.
    return static_cast<long long>(nodes.size() * 1000 + parts.size());
  });
  core_calls(r);
  for (const std::string& node : nodes) identity_calls(r, node, options);
  state_calls(r);
  for (const std::string& node : nodes) open_calls(r, node);
  platform_calls(r);
  mtd_calls(r, parts, options);
  nand_handle_calls(r);
  managed_calls(r, parts, options);
  sysinfo_calls(r);
  g_debug_level = threshold;
  halprintcb = callback;
  return r.take();
}

// The four keys are the ones outcomes_of looks up; renaming one here without the other makes saved
// lists unreadable.
nlohmann::json outcomes_json(const std::vector<CallOutcome>& outcomes) {
  nlohmann::json all = nlohmann::json::array();
  for (const CallOutcome& o : outcomes) {
    all.push_back({{"call", o.call}, {"result", o.result}, {"out", o.out}, {"lines", o.lines}});
  }
  return all;
}

// A missing key or a value of the wrong type throws rather than giving a partial outcome; extra
// keys are ignored.
std::vector<CallOutcome> outcomes_of(const nlohmann::json& j) {
  std::vector<CallOutcome> all;
  for (const auto& o : j) {
    all.push_back({o.at("call").get<std::string>(), o.at("result").get<long long>(), o.at("out").get<std::string>(),
                   o.at("lines").get<std::vector<std::string>>()});
  }
  return all;
}

// Returns one text per difference, so an empty result means the lists agree. A single call can add
// up to three: for its result, its output and its first differing log line.
std::vector<std::string> disagreements(const std::vector<CallOutcome>& expected, const std::vector<CallOutcome>& got) {
  std::vector<std::string> found;
  const size_t n = std::min(expected.size(), got.size());
  for (size_t i = 0; i < n; ++i) {
    const CallOutcome& e = expected[i];
    const CallOutcome& g = got[i];
    const std::string at = "call " + std::to_string(i) + " ";
    // Once the names differ, the later pairs no longer belong together and would only add noise,
    // so the comparison ends here, without the count check either.
    if (e.call != g.call) {
      found.push_back(at + "is " + g.call + " where the reference ran " + e.call + ": the lists part here");
      return found;
    }
    if (e.result != g.result) {
      found.push_back(at + e.call + ": result " + std::to_string(g.result) + ", the reference " + std::to_string(e.result));
    }
    if (e.out != g.out) found.push_back(at + e.call + ": output " + g.out + ", the reference " + e.out);
    if (e.lines != g.lines) {
      size_t k = 0;
      while (k < e.lines.size() && k < g.lines.size() && e.lines[k] == g.lines[k]) ++k;
      // Only the first differing line is quoted. If one side has 3 lines and the other the same 3
      // plus 2 more, k is 3 and the shorter side shows as "(none)"; the totals at the end tell how
      // far they differ.
      found.push_back(at + e.call + ": log line " + std::to_string(k) + " is \"" +
                      (k < g.lines.size() ? g.lines[k] : std::string("(none)")) + "\", the reference's \"" +
                      (k < e.lines.size() ? e.lines[k] : std::string("(none)")) + "\" (" +
                      std::to_string(g.lines.size()) + " lines, the reference " + std::to_string(e.lines.size()) + ")");
    }
  }
  // Reached only when the shared part has the same call names, so this reports calls missing or
  // added at the end.
  if (expected.size() != got.size()) {
    found.push_back(std::to_string(got.size()) + " calls, the reference " + std::to_string(expected.size()));
  }
  return found;
}

}  // namespace kqhal::test
