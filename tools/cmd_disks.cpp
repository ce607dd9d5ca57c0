// kqhal disks, kqhal disk info|read|write|erase: the storage devices the
// library finds, and sector transfers between a device and files.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "kqhal.h"
#include "tools/commands.h"

namespace kqhal::tools {
namespace {

// The type codes and hub ports the library can look for, in listing order:
// the SATA disk, hard disks and mass storage behind the hub, the card
// reader's slots, the on-chip MMC card.
struct Place {
  int code;
  int port;
};
// find_devices keeps a node under the first place that reports it, so this order also settles
// which type and port a device is listed with.
constexpr Place kPlaces[] = {{0x401, 0}, {0x401, 1}, {0x401, 2}, {0x401, 3}, {0x401, 4}, {0x502, 1},
                             {0x501, 1}, {0x501, 2}, {0x501, 3}, {0x501, 4}, {0x302, 1}, {0x302, 3},
                             {0x303, 3}, {0x301, 3}, {0x301, 0}};

// Where the second pass below tries first: the card reader's places.
constexpr Place kReaderPlaces[] = {{0x301, 3}, {0x303, 3}, {0x302, 3}, {0x302, 1}};

// A device with the place that answered for it; Handle needs all three values to open it.
struct Found {
  int code;
  int port;
  std::string node;
};

// Compares whole node names. find_devices relies on it to list a node once even when several
// places accept it.
bool seen(const std::vector<Found>& found, const std::string& node) {
  for (const Found& f : found) {
    if (f.node == node) return true;
  }
  return false;
}

// Every device found, each node once: first the node the presence probe
// names for each place, then the SCSI disks it did not name (the second
// LUN of the card reader answers to the same place as the first) with the
// first place whose rules accept them.
std::vector<Found> find_devices() {
  std::vector<Found> found;
  for (const Place& p : kPlaces) {
    char node[32] = {};
    // A place counts only when the call returns 0 and a name was filled in. node is cleared for
    // each place, so a name left by the previous one cannot pass.
    if (kqHalGetDevState_sync(p.code, static_cast<unsigned>(p.port), node) != 0 || !node[0]) continue;
    if (!seen(found, node)) found.push_back({p.code, p.port, node});
  }
  // This pass tries /dev/sda to /dev/sdz, and skips the nodes the first pass has already listed.
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    std::string node = std::string("/dev/sd") + letter;
    if (seen(found, node)) continue;
    for (std::span<const Place> table : {std::span<const Place>(kReaderPlaces), std::span<const Place>(kPlaces)}) {
      for (const Place& p : table) {
        // Once a place has accepted the node, seen is true for all the remaining ones, so the
        // first match wins and the library is not asked again. A disk that both tables accept is
        // therefore listed with one of the reader's places.
        if (seen(found, node) || kqHalGetDevState_byName(p.code, static_cast<unsigned>(p.port), node.c_str()) != 0)
          continue;
        found.push_back({p.code, p.port, node});
      }
    }
  }
  return found;
}

// A text field without the padding the device gave it.
std::string trimmed(const char* text) {
  // text must end in a zero byte. A field of blanks alone becomes empty.
  std::string t(text);
  while (!t.empty() && isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  return t;
}

bool is_smr(const char* product) {
  // The list ends with a null pointer. One listed string found anywhere in product is enough, and
  // the match is case-sensitive.
  for (const char* const* m = Smr_hdisklist; *m; ++m) {
    if (strstr(product, *m)) return true;
  }
  return false;
}

// An open handle, closed when it goes.
class Handle {
 public:
  // When the open fails the constructor throws, so the destructor does not run and h_ needs no
  // closing.
  Handle(const Found& device, int mode) {
    h_ = kqHalSdmmcOpenDev(device.code, device.port, device.node.c_str(), mode);
    if (!h_) throw ToolError("cannot open " + device.node);
  }
  ~Handle() {
    // Freeing the buffer takes the handle, so it has to come before the close.
    if (buffer_) kqHalSdmmcDualBufferFree(h_, buffer_, nullptr);
    kqHalSdmmcClose(&h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  kqHalHandle get() const { return h_; }
  t_SDInfo info() const {
    t_SDInfo info{};
    if (!kqHalSdmmcGetSDInfos(h_, &info)) throw ToolError("cannot read the device's information");
    return info;
  }
  // The handle's transfer buffer (1 MiB, aligned for direct I/O).
  uint8_t* buffer() {
    // The buffer is allocated on first use and kept as long as the handle, so commands that only
    // show the identity do without it. Resetting the pointer after a failure keeps the destructor
    // from freeing something that was not allocated.
    if (!buffer_ && kqHalSdmmcDualBufferAlloc(h_, &buffer_, nullptr, 11) != 0) buffer_ = nullptr;
    if (!buffer_) throw ToolError("cannot allocate the transfer buffer");
    return static_cast<uint8_t*>(buffer_);
  }

 private:
  kqHalHandle h_ = nullptr;
  void* buffer_ = nullptr;
};

// The largest piece one read or write call moves; it must not exceed the size of the buffer that
// Handle::buffer returns.
constexpr uint32_t kBufferBytes = 1 << 20;

// With a null h only node, type and port are set. print_device reads the other fields too, so
// records meant for it need an open handle.
nlohmann::json describe(const Found& d, Handle* h) {
  nlohmann::json j{{"node", d.node}, {"type", d.code}, {"port", d.port}};
  if (!h) return j;
  int state = kqHalGetDeviceState(h->get());
  t_SDInfo info = h->info();
  j["state"] = state;
  // A state below 0 or above 31 gives an empty text instead of being used as an index into hds.
  j["state_text"] = state >= 0 && state < 32 ? hds[state].text : "";
  j["vendor"] = trimmed(info.vendor);
  j["product"] = trimmed(info.productType);
  j["size"] = info.totalSize;
  j["sector_size"] = info.sectorSize;
  j["ssd"] = info.isSSD != 0;
  j["smr"] = is_smr(info.productType);
  return j;
}

// Takes its values from the record that describe built, so the text line and the --json output
// agree.
void print_device(Session& s, const nlohmann::json& j) {
  fprintf(s.out(), "%-13s 0x%03x  port %d  state %-2d %-8s %-16s %14llu bytes  %4u-byte sectors%s%s\n",
          j["node"].get<std::string>().c_str(), j["type"].get<int>(), j["port"].get<int>(), j["state"].get<int>(),
          j["vendor"].get<std::string>().c_str(), j["product"].get<std::string>().c_str(),
          static_cast<unsigned long long>(j["size"].get<uint64_t>()), j["sector_size"].get<unsigned>(),
          j["ssd"].get<bool>() ? "  SSD" : "", j["smr"].get<bool>() ? "  SMR" : "");
}

int list_disks(Session& s) {
  nlohmann::json all = nlohmann::json::array();
  for (const Found& d : find_devices()) {
    // The handle lasts for one round, so a device is closed before the next is opened. Records are
    // collected first and printed after the loop, so an exception from one device leaves no
    // partial listing.
    Handle h(d, O_RDONLY);
    all.push_back(describe(d, &h));
  }
  if (s.json()) {
    s.print_json(all);
  } else {
    for (const auto& j : all) print_device(s, j);
  }
  return 0;
}

// Which device a disk command names: --node, or --port with --type.
struct Target {
  std::string node;
  // Both stay text until resolve parses them, so an empty string can mean that the option was not
  // given.
  std::string port, type;
};

// The options store straight into t, which must therefore outlive the parsing; add_disk_commands
// keeps it in a shared object.
void add_target(CLI::App* c, Target& t) {
  c->add_option("--node", t.node, "the device's node (/dev/sdb)");
  c->add_option("--port", t.port, "hub port (0 on a host controller, 1-4 behind the hub)");
  c->add_option("--type", t.type, "type code (0x401 SATA or hard disk, 0x501/0x502 USB, 0x301-0x303 cards)");
}

Found resolve(const Target& t) {
  // The two are equally empty when neither or both were given, so one comparison refuses both
  // cases.
  if (t.node.empty() == t.port.empty()) throw UsageError("name the device by --node, or by --port and --type");
  if (!t.port.empty() && t.type.empty()) throw UsageError("--port needs --type");
  std::vector<Found> devices = find_devices();
  if (!t.node.empty()) {
    // The node is looked up among the devices found because opening it also takes a type and a
    // port, which that search supplies.
    for (const Found& d : devices) {
      if (d.node == t.node) return d;
    }
    throw ToolError("no storage device at " + t.node);
  }
  uint64_t port = parse_number(t.port, "--port");
  uint64_t code = parse_number(t.type, "--type");
  // Checked before the value is narrowed: cast to 32 bits, 4294967296 would become port 0.
  if (port > 4) throw UsageError("--port: 0 to 4");
  char node[32] = {};
  // This asks the library directly, so a type and port that kPlaces does not list still work when
  // a device answers there.
  if (kqHalGetDevState_sync(static_cast<int>(code), static_cast<unsigned>(port), node) != 0 || !node[0])
    throw ToolError("no device of type " + t.type + " on port " + t.port);
  return {static_cast<int>(code), static_cast<int>(port), node};
}

// A running transfer's progress bar on standard error, when it is a
// terminal and the transfer is long.
class Progress {
 public:
  Progress(const char* what, uint64_t total) : what_(what), total_(total) {
    // The bar needs a total of at least 16 * 1 MiB, so a total of 0 is not shown and update does
    // not divide by it.
    shown_ = isatty(STDERR_FILENO) && total >= 16 * kBufferBytes;
  }
  void update(uint64_t done) {
    if (!shown_) return;
    // The precision in the format cuts the string of marks to width, and the field pads it to 40:
    // a transfer half done prints 20 marks and 20 blanks.
    int width = static_cast<int>(40 * done / total_);
    fprintf(stderr, "\r%s [%-40.*s] %3d%%", what_, width, "########################################",
            static_cast<int>(100 * done / total_));
    // The line ends when done equals the total exactly, which the last piece of a transfer brings
    // about.
    if (done == total_) fputc('\n', stderr);
  }

 private:
  const char* what_;
  uint64_t total_;
  bool shown_;
};

struct Transfer {
  Target target;
  // Kept as text for parse_number, which the command calls when it runs, so that a bad number is
  // reported under its option's name.
  std::string sector, count, file;
  bool force = false;
};

void check_range(uint64_t sector, uint64_t count, const t_SDInfo& info) {
  uint64_t sectors = info.totalSize / info.sectorSize;
  // The count is compared with what remains after sector, since sector + count could wrap around
  // and seem small. On a device of 100 sectors 90+10 passes and 90+11 is refused. Testing sector
  // first keeps the subtraction from going below zero.
  if (sector >= sectors || count > sectors - sector)
    throw ToolError("sectors " + std::to_string(sector) + "+" + std::to_string(count) + " lie outside the device's " +
                    std::to_string(sectors));
  if (sector > 0x7FFFFFFF) throw ToolError("sector numbers above 2147483647 are out of the library's reach");
}

int read_sectors(Session& s, const Transfer& t) {
  if (t.file.empty()) throw UsageError("disk read needs --output FILE");
  Found d = resolve(t.target);
  uint64_t sector = parse_number(t.sector, "--sector"), count = parse_number(t.count, "--count");
  Handle h(d, O_RDONLY);
  t_SDInfo info = h.info();
  // This comes before the output file is opened, because trunc empties an existing file and a
  // refused range should leave it alone. A count of 0 passes and produces an empty file.
  check_range(sector, count, info);
  std::ofstream out(t.file, std::ios::binary | std::ios::trunc);
  if (!out) throw ToolError("cannot create " + t.file);
  // The range check has limited count to the sectors of the device, so the product stays within
  // totalSize and cannot overflow.
  uint64_t total = count * info.sectorSize, done = 0;
  Progress progress("reading", total);
  uint8_t* buf = h.buffer();
  while (done < total) {
    // The last piece may be shorter: 1.5 MiB goes as 1048576 and then 524288 bytes.
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBufferBytes, total - done));
    // The call addresses by sector while done counts bytes. With 512-byte sectors the second piece
    // starts 2048 sectors after the first.
    int got = kqHalSdmmcRead(h.get(), static_cast<int>(sector + done / info.sectorSize), buf, static_cast<int>(n));
    // A short read counts as a failure as well; the loop does not ask for the rest.
    if (got != static_cast<int>(n)) throw ToolError("read failed at sector " + std::to_string(sector + done / info.sectorSize));
    out.write(reinterpret_cast<const char*>(buf), n);
    done += n;
    progress.update(done);
  }
  // A failed write in the loop leaves the stream in a failed state, so this one test covers those
  // writes and the data still buffered.
  if (!out.flush()) throw ToolError("cannot write " + t.file);
  if (!s.json()) fprintf(s.out(), "read %llu sectors from %s into %s\n", static_cast<unsigned long long>(count), d.node.c_str(), t.file.c_str());
  else s.print_json({{"node", d.node}, {"sector", sector}, {"sectors", count}, {"file", t.file}});
  return 0;
}

int write_sectors(Session& s, const Transfer& t) {
  if (t.file.empty()) throw UsageError("disk write needs --input FILE");
  if (!t.force) throw UsageError("disk write overwrites the device: add --force");
  Found d = resolve(t.target);
  uint64_t sector = parse_number(t.sector, "--sector");
  // Opening with ate puts the position at the end, so tellg gives the file's size; the seek back
  // to 0 is needed before the first read.
  std::ifstream in(t.file, std::ios::binary | std::ios::ate);
  if (!in) throw ToolError("cannot read " + t.file);
  uint64_t total = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  Handle h(d, O_RDWR);
  t_SDInfo info = h.info();
  // With 512-byte sectors a file of 1000 bytes is refused, as 1000 % 512 is 488. An empty file
  // would pass the remainder test, so it has its own.
  if (total == 0 || total % info.sectorSize != 0)
    throw ToolError(t.file + " holds " + std::to_string(total) + " bytes, not a whole number of " +
                    std::to_string(info.sectorSize) + "-byte sectors");
  // The last of the checks, all of which come before the first write call, so a refused request
  // writes nothing.
  check_range(sector, total / info.sectorSize, info);
  Progress progress("writing", total);
  uint8_t* buf = h.buffer();
  for (uint64_t done = 0; done < total;) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBufferBytes, total - done));
    in.read(reinterpret_cast<char*>(buf), n);
    int put = kqHalSdmmcWrite(h.get(), static_cast<int>(sector + done / info.sectorSize), buf, static_cast<int>(n));
    // Pieces written before the failure stay on the device; nothing restores the old contents.
    if (put != static_cast<int>(n)) throw ToolError("write failed at sector " + std::to_string(sector + done / info.sectorSize));
    done += n;
    progress.update(done);
  }
  kqHalSdmmcSync(h.get());
  if (!s.json()) fprintf(s.out(), "wrote %llu sectors of %s to %s\n", static_cast<unsigned long long>(total / info.sectorSize), t.file.c_str(), d.node.c_str());
  else s.print_json({{"node", d.node}, {"sector", sector}, {"sectors", total / info.sectorSize}, {"file", t.file}});
  return 0;
}

int erase_sectors(Session& s, const Transfer& t) {
  if (!t.force) throw UsageError("disk erase destroys data: add --force");
  Found d = resolve(t.target);
  uint64_t sector = parse_number(t.sector, "--sector"), count = parse_number(t.count, "--count");
  Handle h(d, O_RDWR);
  t_SDInfo info = h.info();
  check_range(sector, count, info);
  uint64_t bytes = count * info.sectorSize;
  // The erase call takes its start in sectors but its length in bytes, as an int. With 512-byte
  // sectors the limit allows 4194303 sectors in one command.
  if (bytes > 0x7FFFFFFF) throw ToolError("erase at most 2147483647 bytes at a time");
  int done = kqHalSdmmcErase(h.get(), static_cast<int>(sector), static_cast<int>(bytes));
  // The call returns the number of bytes erased, and any other count than the one asked for is a
  // failure.
  if (done != static_cast<int>(bytes)) throw ToolError("erase failed");
  if (!s.json()) fprintf(s.out(), "erased %llu sectors of %s\n", static_cast<unsigned long long>(count), d.node.c_str());
  else s.print_json({{"node", d.node}, {"sector", sector}, {"sectors", count}});
  return 0;
}

}  // namespace

void add_disk_commands(CLI::App& app, Choice* chosen) {
  on_run(app.add_subcommand("disks", "list the storage devices: node, type, port, state, identity, size"), chosen,
         list_disks);
  CLI::App* disk = app.add_subcommand("disk", "one storage device");
  disk->require_subcommand(1);
  // The four subcommands share one Transfer, which works because exactly one of them runs. Their
  // callbacks each hold a copy of the pointer, which keeps the option values alive after this
  // function returns.
  auto t = std::make_shared<Transfer>();
  // These defaults stand when the options are not given; parse_number would refuse an empty text.
  t->sector = "0";
  t->count = "1";
  CLI::App* info = disk->add_subcommand("info", "identity, size and state of one device");
  add_target(info, t->target);
  on_run(info, chosen, [t](Session& s) {
    Found d = resolve(t->target);
    Handle h(d, O_RDONLY);
    nlohmann::json j = describe(d, &h);
    if (s.json()) s.print_json(j);
    else print_device(s, j);
    return 0;
  });
  CLI::App* read = disk->add_subcommand("read", "copy sectors into a file");
  add_target(read, t->target);
  read->add_option("--sector", t->sector, "first sector (default 0)");
  read->add_option("--count", t->count, "sectors (default 1)");
  read->add_option("-o,--output", t->file, "the file to write");
  on_run(read, chosen, [t](Session& s) { return read_sectors(s, *t); });
  CLI::App* write = disk->add_subcommand("write", "copy a file onto sectors (needs --force)");
  add_target(write, t->target);
  // There is no --count here: write_sectors takes the number of sectors from the size of the input
  // file.
  write->add_option("--sector", t->sector, "first sector (default 0)");
  write->add_option("-i,--input", t->file, "the file to write, a whole number of sectors");
  write->add_flag("--force", t->force, "really overwrite the device");
  on_run(write, chosen, [t](Session& s) { return write_sectors(s, *t); });
  CLI::App* erase = disk->add_subcommand("erase", "erase sectors (needs --force)");
  add_target(erase, t->target);
  erase->add_option("--sector", t->sector, "first sector (default 0)");
  erase->add_option("--count", t->count, "sectors (default 1)");
  erase->add_flag("--force", t->force, "really erase");
  on_run(erase, chosen, [t](Session& s) { return erase_sectors(s, *t); });
}

}  // namespace kqhal::tools
