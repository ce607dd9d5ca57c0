// kqhal disks, kqhal disk info|read|write|erase: the storage devices the
// library finds, and sector transfers between a device and files or pipes.
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <string>
#include <vector>

#include "kqhal.h"
#include "tools/cli/cli_style.h"
#include "tools/commands.h"
#include "tools/cli/data_files.h"
#include "tools/cli/interrupt.h"
#include "tools/disk/disk_devices.h"
#include "tools/cli/progress.h"
#include "tools/cli/table.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

// Prints records made by describe_listed or OpenDisk::describe; disk info passes an array of one.
// The reasons for devices that did not open go through s.notice after the table, even when quiet
// withholds the table itself.
void print_devices(Session& s, const nlohmann::json& devices, bool in_bytes) {
  using A = Table::Align;
  Table table({{"NODE"}, {"TYPE"}, {"PORT", A::kRight}, {"STATE", A::kRight}, {"VENDOR"}, {"MODEL"},
               {"SIZE", A::kRight}, {"SECTOR", A::kRight}, {"FLAGS"}});
  // Port, state, size and sector size are null for a device that could not be placed or opened,
  // and show as a dash.
  auto number_or_dash = [](const nlohmann::json& v) { return v.is_null() ? std::string("-") : v.dump(); };
  for (const auto& d : devices) {
    std::string flags;
    if (d["ssd"].get<bool>()) flags = "ssd";
    // Joins with a comma only when a flag is already there: a device with both reads "ssd,smr".
    if (d["smr"].get<bool>()) flags += flags.empty() ? "smr" : ",smr";
    // A device that does not open says why in one word here, in full in a
    // notice.
    if (d.contains("problem")) flags = d["problem"] == "no medium" ? "no-medium" : "unreadable";
    // Null is tested first, because get<std::string>() throws on a null value.
    auto text_or_dash = [](const nlohmann::json& t) {
      return t.is_null() || t.get<std::string>().empty() ? std::string("-") : t.get<std::string>();
    };
    table.add({d["node"], text_or_dash(d["type_text"]), number_or_dash(d["port"]), number_or_dash(d["state"]),
               text_or_dash(d["vendor"]), text_or_dash(d["product"]),
               d["size"].is_null() ? "-" : size_text(d["size"], in_bytes), number_or_dash(d["sector_size"]),
               text_or_dash(flags)});
  }
  if (!s.quiet()) table.print(s.out());
  for (const auto& d : devices) {
    if (d.contains("problem")) s.notice(d["node"].get<std::string>() + ": " + d["problem"].get<std::string>());
  }
}

// Every device, each with its state; one that does not open is listed
// with what it shows and why, and the others are still listed.
int list_disks(Session& s, bool in_bytes) {
  nlohmann::json all = nlohmann::json::array();
  // describe_listed turns a failed open into a record with a "problem" field, so one bad device
  // does not end the loop.
  for (const DiskDevice& d : find_disk_devices()) all.push_back(describe_listed(d));
  if (s.json()) s.print_json({{"disks", all}});
  else print_devices(s, all, in_bytes);
  return 0;
}

// Opens the device a command names and says when it is not of the type
// and port asked (a read goes on, saying what it reached).
struct Reached {
  // With changes_data set, OpenDisk throws on a mismatch between the device asked for and the one
  // reached, so the notice here serves commands that do not change data.
  Reached(Session& s, const DiskTarget& t, int mode, bool changes_data) : disk(t, mode, changes_data) {
    if (!disk.as_asked()) s.notice(disk.reached_text());
  }
  // The JSON fields every disk command's result begins with.
  nlohmann::json result() const {
    return {{"device", disk.describe(false)}, {"fell_back", disk.fell_back()}, {"as_asked", disk.as_asked()}};
  }
  // Owns the handle and the transfer buffer; its destructor releases both on each return or throw
  // of a command.
  OpenDisk disk;
};

// The options of all the disk commands, filled in by the command-line parser. Sector and count
// stay text until the command runs parse_number on them, and a field the user leaves out keeps its
// default.
struct Transfer {
  DiskTarget target;
  std::string sector = "0", count = "1", file;
  bool force = false, in_bytes = false;
};

struct Range {
  uint64_t first = 0, count = 0;
};

// Checks that sectors [first, first + count) lie on the device and in the
// library's reach.
void check_range(const Range& r, const t_SDInfo& info, const std::string& node) {
  const uint64_t sectors = info.totalSize / info.sectorSize;
  // Compares by subtraction so that a huge count cannot wrap around. On 32768 sectors, 32760+8
  // passes (8 is not above 8) and 32760+9 is refused; a start at 32768 is refused even with a
  // count of zero.
  if (r.first >= sectors || r.count > sectors - r.first)
    throw ToolError("sectors " + std::to_string(r.first) + "+" + std::to_string(r.count) + " lie outside the " +
                    counted(sectors, "sector") + " of " + node);
  // The sum cannot overflow after the test above. The limit keeps the last sector at 2147483647 or
  // below, which the casts to int in the transfer calls rely on.
  if (r.first + r.count > 0x80000000ull)
    throw ToolError("sector numbers above 2147483647 are out of the library's reach");
}

// What a transfer moved before it stopped: "5 sectors (2.5 KiB)".
std::string sectors_text(uint64_t sectors, uint32_t sector_size) {
  return counted(sectors, "sector") + " (" + human_size(sectors * sector_size) + ")";
}

// A chunk of `n` sectors from `first` failed: moves them one at a time to
// find the first that fails, and throws naming it and what was moved
// before it (`done` sectors of the command's earlier chunks, and those of
// this chunk before the failing one). A read puts the sectors it read
// into `out`; a write puts `data` (the chunk's bytes) back sector by
// sector, which rewrites what already landed with the same bytes.
[[noreturn]] void name_failing_sector(Session& s, OpenDisk& disk, DataOutput* out, uint64_t first, uint64_t n,
                                      uint32_t sector_size, const std::vector<uint8_t>& data, uint64_t done,
                                      nlohmann::json details) {
  // A null output is what marks a write; a read must pass one.
  const bool write = out == nullptr;
  // Saved now, since the single-sector transfers below begin new transfers with reasons of their
  // own.
  const std::string chunk_reason = s.transfer_reason();
  uint8_t* buf = disk.buffer();
  // Builds the exception and adds the moved counts to details, under names that depend on the
  // direction. Whatever else belongs in details must be set before this is called.
  auto failure = [&](const std::string& what, const std::string& why, uint64_t moved) {
    const std::string before = write ? "; " + sectors_text(moved, sector_size) + " were written before it"
                                     : "; " + sectors_text(moved, sector_size) + " before it went to " + out->name();
    details.update({{write ? "written_sectors" : "read_sectors", moved},
                    {write ? "written_bytes" : "read_bytes", moved * sector_size}});
    return ToolError(what + " of " + disk.device().node + " failed: " + why + before, details);
  };
  for (uint64_t i = 0; i < n; ++i) {
    // Each sector goes through the start of the handle's buffer and overwrites it, so the bytes
    // come from the caller's separate copy.
    if (write) memcpy(buf, data.data() + i * sector_size, sector_size);
    s.begin_transfer();
    const int size = static_cast<int>(sector_size), sector = static_cast<int>(first + i);
    const int moved = write ? kqHalSdmmcWrite(disk.get(), sector, buf, size) : kqHalSdmmcRead(disk.get(), sector, buf, size);
    if (moved != size) {
      // Set before failure() runs, because that copies details into the exception.
      details["failed_sector"] = first + i;
      // With 2048 sectors done earlier and i at 5, the message counts 2053 sectors moved before
      // the failing one.
      throw failure(std::string(write ? "write" : "read") + " of sector " + std::to_string(first + i), s.transfer_reason(),
                    done + i);
    }
    // Good sectors ahead of the failing one still reach the output, so it holds what the message
    // says it does.
    if (!write) out->write(buf, sector_size);
  }
  // Each sector worked on its own, yet the chunk had failed: the command still ends in an error,
  // with the chunk's first reason and all n sectors counted as moved.
  throw failure(std::string(write ? "write" : "read") + " of sectors " + std::to_string(first) + "+" + std::to_string(n),
                chunk_reason, done + n);
}

int read_sectors(Session& s, const Transfer& t) {
  if (t.file.empty()) throw UsageError("disk read needs --output FILE (- for standard output)");
  const Range r{parse_number(t.sector, "--sector"), parse_number(t.count, "--count")};
  Reached reached(s, t.target, O_RDONLY, false);
  OpenDisk& disk = reached.disk;
  const t_SDInfo info = disk.info();
  // Checked before the output is set up, so a bad range stops the command with the output file not
  // yet involved.
  check_range(r, info, disk.device().node);
  DataOutput out(s, t.file);
  // Cannot overflow: the range check bounds the count to 2^31 and the sector size has 32 bits. A
  // count of zero skips the loop and gives an empty output.
  const uint64_t total = r.count * info.sectorSize;
  Progress progress("reading", total, s.quiet());
  uint8_t* buf = disk.buffer();
  for (uint64_t done = 0; done < total;) {
    out.stop_if_interrupted("read " + sectors_text(done / info.sectorSize, info.sectorSize) + " of " +
                            counted(r.count, "sector") + " from " + disk.device().node);
    // A full buffer each time, then whatever remains for the last chunk.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kDiskBufferBytes, total - done));
    // From sector 2048 with 1048576 bytes done and 512-byte sectors, the next chunk starts at
    // 4096.
    const uint64_t sector = r.first + done / info.sectorSize;
    s.begin_transfer();
    if (kqHalSdmmcRead(disk.get(), static_cast<int>(sector), buf, static_cast<int>(n)) != static_cast<int>(n)) {
      nlohmann::json details = reached.result();
      details.update({{"sector", r.first}, {"file", out.name()}});
      // Does not return, so the failed chunk is never written out below. The data argument is
      // empty because a read fetches its bytes from the device.
      name_failing_sector(s, disk, &out, sector, n / info.sectorSize, info.sectorSize, {}, done / info.sectorSize,
                          details);
    }
    // Output comes before the count moves on, so an interrupt message counts just the sectors
    // already handed over.
    out.write(buf, n);
    done += n;
    progress.update(done);
  }
  // Closed before success is reported, so an error raised here replaces the success message.
  out.close();
  progress.finish();
  if (s.json()) {
    nlohmann::json j = reached.result();
    j.update({{"sector", r.first}, {"sectors", r.count}, {"bytes", total}, {"file", out.name()}});
    s.print_json(j);
  } else {
    s.say("read %s (%s) from %s into %s\n", counted(r.count, "sector").c_str(), human_size(total).c_str(),
          device_text(disk.device()).c_str(), out.name().c_str());
  }
  return 0;
}

int write_sectors(Session& s, const Transfer& t) {
  if (t.file.empty()) throw UsageError("disk write needs --input FILE (- for standard input)");
  // Refused before the input or the device is opened.
  if (!t.force) throw UsageError("disk write overwrites the device: add --force");
  const uint64_t first = parse_number(t.sector, "--sector");
  // Opened ahead of the device, so an unusable input ends the command before the disk is touched.
  DataInput in(t.file);
  Reached reached(s, t.target, O_RDWR, true);
  OpenDisk& disk = reached.disk;
  const t_SDInfo info = disk.info();
  const uint32_t ss = info.sectorSize;
  // Bytes written so far. The lambdas below capture it by reference, so each message gives the
  // count at the moment it is built.
  uint64_t done = 0;
  // What a failure after some chunks landed says of them.
  auto written = [&] {
    nlohmann::json j = reached.result();
    j.update({{"sector", first}, {"written_sectors", done / ss}, {"written_bytes", done}});
    return j;
  };
  auto before = [&] { return "; " + sectors_text(done / ss, ss) + " were written before"; };
  auto whole_sectors = [&](uint64_t bytes) {
    // Empty input is refused as well. With 512-byte sectors, 1024 bytes make two sectors, while
    // 1000 leave 488 over and are refused.
    if (bytes == 0 || bytes % ss != 0)
      throw ToolError(in.name() + " holds " + counted(bytes, "byte") + ", not a whole number of " +
                      std::to_string(ss) + "-byte sectors");
  };
  // A file is checked whole before anything is written; a pipe chunk by
  // chunk, as it arrives.
  if (in.size()) {
    whole_sectors(*in.size());
    check_range({first, *in.size() / ss}, info, disk.device().node);
  }
  // A pipe has no known size and passes 0 as the total.
  Progress progress("writing", in.size().value_or(0), s.quiet());
  uint8_t* buf = disk.buffer();
  // Kept apart from the handle's buffer, which name_failing_sector overwrites when it retries
  // sector by sector.
  std::vector<uint8_t> chunk(kDiskBufferBytes);
  for (;;) {
    const size_t n = in.read_full(chunk.data(), chunk.size());
    // Placed between the read and the write, so an interrupt that came while waiting for input
    // stops the command before this chunk reaches the device.
    stop_if_interrupted("wrote " + sectors_text(done / ss, ss) + " of " + in.name() + " to " + disk.device().node +
                            " at sector " + std::to_string(first),
                        written());
    if (n == 0) break;
    // Refuses the whole last chunk, including any complete sectors in it: a tail of 1300 bytes
    // with 512-byte sectors leaves 276 over, and none of it is written. Earlier chunks stay on the
    // device, which the message says.
    if (n % ss != 0)
      throw ToolError(in.name() + " ended after " + counted(done + n, "byte") + ", not a whole number of " +
                          std::to_string(ss) + "-byte sectors" + before(),
                      written());
    const uint64_t sector = first + done / ss;
    try {
      // Matters for a pipe, whose length shows only as it arrives; a file has passed this test as
      // a whole. The error is rethrown with the count of sectors already written.
      check_range({sector, n / ss}, info, disk.device().node);
    } catch (const ToolError& e) {
      throw ToolError(e.what() + before(), written());
    }
    memcpy(buf, chunk.data(), n);
    s.begin_transfer();
    if (kqHalSdmmcWrite(disk.get(), static_cast<int>(sector), buf, static_cast<int>(n)) != static_cast<int>(n)) {
      // Cuts the copy to the bytes actually read, so it matches the sector count passed below.
      chunk.resize(n);
      nlohmann::json details = reached.result();
      details.update({{"sector", first}, {"file", in.name()}});
      name_failing_sector(s, disk, nullptr, sector, n / ss, ss, chunk, done / ss, details);
    }
    done += n;
    progress.update(done);
    // A short chunk means the input has ended. Input that ends exactly on a chunk boundary goes
    // round once more and leaves at the zero-byte read.
    if (n < chunk.size()) break;
  }
  // Catches a pipe that delivered nothing; a partial sector has already thrown inside the loop.
  whole_sectors(done);
  s.begin_transfer();
  // Success is reported only after the flush, because a write that returned its full size may not
  // be on the medium yet.
  if (kqHalSdmmcSync(disk.get()) != 0)
    throw ToolError("cannot flush " + disk.device().node + " to its medium: " + s.transfer_reason() +
                        "; " + sectors_text(done / ss, ss) + " were written, not all of them may be on it",
                    written());
  progress.finish();
  if (s.json()) {
    nlohmann::json j = reached.result();
    j.update({{"sector", first}, {"sectors", done / ss}, {"bytes", done}, {"file", in.name()}});
    s.print_json(j);
  } else {
    s.say("wrote %s (%s) of %s to %s at sector %llu\n", counted(done / ss, "sector").c_str(), human_size(done).c_str(),
          in.name().c_str(), device_text(disk.device()).c_str(), static_cast<unsigned long long>(first));
  }
  return 0;
}

int erase_sectors(Session& s, const Transfer& t) {
  if (!t.force) throw UsageError("disk erase destroys data: add --force");
  const Range r{parse_number(t.sector, "--sector"), parse_number(t.count, "--count")};
  Reached reached(s, t.target, O_RDWR, true);
  OpenDisk& disk = reached.disk;
  const t_SDInfo info = disk.info();
  check_range(r, info, disk.device().node);
  const uint64_t bytes = r.count * info.sectorSize;
  // The erase call takes its size as an int. With 512-byte sectors, 4194303 sectors (2147483136
  // bytes) still fit and one more does not.
  if (bytes > 0x7FFFFFFF) throw ToolError("erase at most 2147483647 bytes at a time");
  s.begin_transfer();
  // One call covers the whole range, and any result other than the full byte count is a failure.
  // Unlike reads and writes, there is no search for the failing sector.
  if (kqHalSdmmcErase(disk.get(), static_cast<int>(r.first), static_cast<int>(bytes)) != static_cast<int>(bytes))
    throw ToolError("erase of sectors " + std::to_string(r.first) + "+" + std::to_string(r.count) + " of " +
                    disk.device().node + " failed: " + s.transfer_reason());
  if (s.json()) {
    nlohmann::json j = reached.result();
    j.update({{"sector", r.first}, {"sectors", r.count}, {"bytes", bytes}});
    s.print_json(j);
  } else {
    s.say("erased %s (%s) of %s at sector %llu\n", counted(r.count, "sector").c_str(), human_size(bytes).c_str(),
          device_text(disk.device()).c_str(), static_cast<unsigned long long>(r.first));
  }
  return 0;
}

int disk_info(Session& s, const Transfer& t) {
  // Opened read-only with changes_data false, so reaching another device than the one asked for
  // gives a notice and the command goes on.
  Reached reached(s, t.target, O_RDONLY, false);
  nlohmann::json d = reached.disk.describe(true);
  if (s.json()) s.print_json({{"device", d}, {"fell_back", reached.disk.fell_back()}, {"as_asked", reached.disk.as_asked()}});
  else print_devices(s, nlohmann::json::array({d}), t.in_bytes);
  return 0;
}

// Binds the options straight to the target's fields. Which of them may be combined is checked
// later, in the OpenDisk constructor.
void add_target(CLI::App* c, DiskTarget& t) {
  c->add_option("--node", t.node, "the device's node, as kqhal disks lists it")->type_name("NODE");
  c->add_option("--port", t.port, "hub port: 0 on a host controller, 1-4 behind the hub")->type_name("PORT");
  c->add_option("--type", t.type,
                "with --port: a type code (0x401 SATA or hard disk, 0x501/0x502 USB, 0x301-0x303 cards), or a device "
                "type of the library's open by port (sd0, sd1, generic_disk)")
      ->type_name("TYPE");
}

}  // namespace

void add_disk_commands(CLI::App& app, Choice* chosen) {
  // Shared by all the subcommands. The parser writes into its fields after this function has
  // returned, and the callbacks' copies of the pointer keep it alive until then.
  auto t = std::make_shared<Transfer>();
  CLI::App* disks = app.add_subcommand("disks", "list the storage devices: node, type, port, state, identity, size");
  disks->add_flag("--bytes", t->in_bytes, "sizes in bytes instead of binary units");
  describe(disks, {"kqhal disks", "kqhal --json disks"});
  on_run(disks, chosen, [t](Session& s) { return list_disks(s, t->in_bytes); });

  CLI::App* disk = app.add_subcommand("disk", "one storage device: identity, and sector transfers");
  describe(disk, {"kqhal disk info --node /dev/sdb"});
  CLI::App* info = disk->add_subcommand("info", "identity, size and state of one device, with its own type and port");
  add_target(info, t->target);
  info->add_flag("--bytes", t->in_bytes, "the size in bytes instead of binary units");
  describe(info, {"kqhal disk info --node /dev/sdb", "kqhal disk info --port 1 --type 0x502",
                  "kqhal disk info --port 1 --type generic_disk"});
  on_run(info, chosen, [t](Session& s) { return disk_info(s, *t); });

  CLI::App* read = disk->add_subcommand("read", "copy sectors into a file or standard output");
  add_target(read, t->target);
  read->add_option("--sector", t->sector, "first sector (default 0)")->type_name("N");
  read->add_option("--count", t->count, "sectors to read (default 1)")->type_name("N");
  read->add_option("-o,--output", t->file, "the file to write, - for standard output (status lines then go to standard error)")
      ->type_name("FILE");
  describe(read, {"kqhal disk read --node /dev/sdb --sector 2048 --count 16 -o sectors.bin",
                  "kqhal disk read --node /dev/sdb --count 8 -o - | xxd | head"});
  on_run(read, chosen, [t](Session& s) { return read_sectors(s, *t); });

  CLI::App* write = disk->add_subcommand("write", "copy a file or standard input onto sectors (needs --force)");
  add_target(write, t->target);
  write->add_option("--sector", t->sector, "first sector (default 0)")->type_name("N");
  write->add_option("-i,--input", t->file, "the data, a whole number of sectors; - for standard input")->type_name("FILE");
  write->add_flag("--force", t->force, "really overwrite the device");
  describe(write, {"kqhal disk write --node /dev/sdc --sector 100 -i image.bin --force",
                   "kqhal disk read --node /dev/sdb --count 64 -o - | kqhal disk write --node /dev/sdc -i - --force"});
  on_run(write, chosen, [t](Session& s) { return write_sectors(s, *t); });

  CLI::App* erase = disk->add_subcommand("erase", "erase sectors to all ones (needs --force)");
  add_target(erase, t->target);
  erase->add_option("--sector", t->sector, "first sector (default 0)")->type_name("N");
  erase->add_option("--count", t->count, "sectors to erase (default 1)")->type_name("N");
  // Sets the same field as the write command's flag; erase_sectors refuses to run without it.
  erase->add_flag("--force", t->force, "really erase");
  describe(erase, {"kqhal disk erase --node /dev/sdc --sector 100 --count 8 --force"});
  on_run(erase, chosen, [t](Session& s) { return erase_sectors(s, *t); });
}

}  // namespace kqhal::tools
