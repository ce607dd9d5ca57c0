/*
 * Keeps a board in a directory: board.json for the plan and loaded modules, one sparse image per
 * disk, a NAND image, and a copy of the board's file tree. save_board writes these from a
 * LiveBoard; load_board builds a new board from the saved plan and then fills in disks, flash,
 * files and modules, in that order. Both hold the directory's lock while they work. Images and
 * board.json are replaced by renaming a finished temporary file, and board.json is written last
 * because its presence marks the directory as a board.
 */
#include "sim/board_store.h"

#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

namespace kqhal::sim {
namespace fs = std::filesystem;
using nlohmann::json;

// ---- board.json --------------------------------------------------------------

void to_json(json& j, const DiskPlan& d) {
  // plan_json and plan_of reach these conversions through the json library, which picks them by
  // argument type, also for the elements of a list.
  j = json{{"sector_size", d.sector_size}, {"sectors", d.sectors},           {"model", d.model},
           {"present", d.present},         {"failing_reads", d.failing_reads}, {"failing_writes", d.failing_writes}};
}
void from_json(const json& j, DiskPlan& d) {
  // at() throws when a member is missing, while value() below puts the given default in its place.
  // A disk without "present" is taken as present.
  j.at("sector_size").get_to(d.sector_size);
  j.at("sectors").get_to(d.sectors);
  d.model = j.value("model", std::string());
  d.present = j.value("present", true);
  d.failing_reads = j.value("failing_reads", std::vector<uint64_t>());
  d.failing_writes = j.value("failing_writes", std::vector<uint64_t>());
}
void to_json(json& j, const PartitionPlan& p) {
  j = json{{"index", p.index}, {"name", p.name}, {"first_block", p.first_block},
           {"block_count", p.block_count}, {"read_only", p.read_only}};
}
void from_json(const json& j, PartitionPlan& p) {
  j.at("index").get_to(p.index);
  j.at("name").get_to(p.name);
  j.at("first_block").get_to(p.first_block);
  j.at("block_count").get_to(p.block_count);
  p.read_only = j.value("read_only", false);
}

namespace {

constexpr char kPlanFile[] = "board.json";
constexpr char kNandImage[] = "nand.img";

// Holds the plan alone; save_board adds "loaded_modules" to the result.
json plan_json(const BoardPlan& s) {
  return json{{"sata", s.sata},
              {"usb_hub_port", s.usb_hub_port},
              {"usb", s.usb},
              {"reader_hub_port", s.reader_hub_port},
              {"cards", s.cards},
              {"mmc", s.mmc},
              {"nand_blocks", s.nand_blocks},
              {"partitions", s.partitions},
              {"failing_erases", s.failing_erases},
              {"factory_bad_blocks", s.factory_bad_blocks},
              {"module_versions", s.module_versions},
              {"kernel_build", s.kernel_build}};
}

// Lets json exceptions out when a member is missing or has the wrong type; both callers turn them
// into BoardStoreError.
BoardPlan plan_of(const json& j) {
  BoardPlan s;
  j.at("sata").get_to(s.sata);
  j.at("usb_hub_port").get_to(s.usb_hub_port);
  j.at("usb").get_to(s.usb);
  j.at("reader_hub_port").get_to(s.reader_hub_port);
  j.at("cards").get_to(s.cards);
  j.at("mmc").get_to(s.mmc);
  j.at("nand_blocks").get_to(s.nand_blocks);
  j.at("partitions").get_to(s.partitions);
  s.failing_erases = j.value("failing_erases", std::vector<uint32_t>());
  s.factory_bad_blocks = j.value("factory_bad_blocks", std::vector<uint32_t>());
  j.at("module_versions").get_to(s.module_versions);
  j.at("kernel_build").get_to(s.kernel_build);
  return s;
}

// ---- files -------------------------------------------------------------------

// An exclusive lock on the directory's lock file, held while it lives.
class DirLock {
 public:
  explicit DirLock(const fs::path& dir) {
    // O_CREAT makes the lock file but not its directory, which must exist. O_CLOEXEC matters
    // because a program started meanwhile would otherwise inherit the descriptor and keep the lock
    // held. flock then waits until another holder is done.
    fd_ = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0)
      throw BoardStoreError("cannot lock the board directory " + dir.string() + ": " + strerror(errno));
  }
  // Closing the descriptor gives up the lock; the lock file itself stays in the directory.
  ~DirLock() { ::close(fd_); }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_ = -1;
};

// A descriptor closed when it goes.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    // A failed open may be wrapped and tested afterwards: a negative descriptor is not closed,
    // which also leaves errno alone for fail_on.
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Reads errno, so it must be called before anything else can change it.
[[noreturn]] void fail_on(const fs::path& path, const char* what) {
  throw BoardStoreError(std::string("cannot ") + what + " " + path.string() + ": " + strerror(errno));
}

// pwrite may take fewer bytes than asked, so the loop moves on by what was written: after 1000 of
// 4096 bytes, 3096 remain at offset + 1000. A call interrupted by a signal is repeated.
void write_all(int fd, const void* data, size_t len, uint64_t offset, const fs::path& path) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    ssize_t n = ::pwrite(fd, p, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail_on(path, "write");
    p += n, len -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
  }
}

void read_all(int fd, void* data, size_t len, uint64_t offset, const fs::path& path) {
  auto* p = static_cast<uint8_t*>(data);
  while (len > 0) {
    ssize_t n = ::pread(fd, p, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A file that ends before `len` bytes are read counts as a failure, so on return the buffer is
    // full.
    if (n <= 0) fail_on(path, "read");
    p += n, len -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
  }
}

bool all_equal(std::span<const uint8_t> bytes, uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
}

// Writes `path` through a temporary file renamed into place, by `fill`
// given the temporary file's descriptor.
template <typename Fill>
void replace_file(const fs::path& path, Fill&& fill) {
  // The temporary file lies beside its target, as "nand.img.new" does beside "nand.img", so the
  // rename stays within one directory and replaces the old file in one step. If `fill` throws, the
  // target is untouched, and the next attempt truncates the leftover.
  fs::path tmp = path;
  tmp += ".new";
  {
    // The inner block closes the descriptor before the rename.
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.fd < 0) fail_on(tmp, "create");
    fill(out.fd, tmp);
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) throw BoardStoreError("cannot rename " + tmp.string() + ": " + ec.message());
}

// A medium as a sparse file: chunks of zeros stay holes.
void save_medium(const SparseMedium& medium, const fs::path& path) {
  replace_file(path, [&](int fd, const fs::path& tmp) {
    // Setting the full length first makes skipped chunks read as zeros and gives the file its
    // proper size even when it ends in a hole. load_medium insists on that size.
    if (::ftruncate(fd, static_cast<off_t>(medium.size())) != 0) fail_on(tmp, "size");
    medium.for_each_chunk([&](uint64_t offset, std::span<const uint8_t> bytes) {
      if (!all_equal(bytes, 0)) write_all(fd, bytes.data(), bytes.size(), offset, tmp);
    });
  });
}

// Fills a medium from its sparse file, reading only its data extents.
void load_medium(SparseMedium& medium, const fs::path& path) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) fail_on(path, "open");
  off_t end = ::lseek(in.fd, 0, SEEK_END);
  if (end < 0 || static_cast<uint64_t>(end) != medium.size())
    throw BoardStoreError("the disk image " + path.string() + " holds " + std::to_string(end) + " bytes, not " +
                          std::to_string(medium.size()));
  std::vector<uint8_t> chunk(SparseMedium::kChunkBytes);
  off_t pos = 0;
  while (pos < end) {
    off_t data = ::lseek(in.fd, pos, SEEK_DATA);
    if (data < 0) break;  // ENXIO: only a hole is left
    off_t hole = ::lseek(in.fd, data, SEEK_HOLE);
    if (hole < 0) hole = end;
    // Data extents follow the file system's blocks, not the medium's chunks, so the start is
    // rounded down to a chunk boundary. Data that begins 10 bytes into the second chunk is read
    // from that chunk's start.
    uint64_t at = static_cast<uint64_t>(data) / SparseMedium::kChunkBytes * SparseMedium::kChunkBytes;
    for (; at < static_cast<uint64_t>(hole); at += SparseMedium::kChunkBytes) {
      // The last chunk is shorter when the medium's size is not a multiple of the chunk size.
      size_t len = static_cast<size_t>(std::min<uint64_t>(SparseMedium::kChunkBytes, medium.size() - at));
      read_all(in.fd, chunk.data(), len, at, path);
      // Zero chunks are not written, so the medium must already read as zeros there, as a newly
      // made one should.
      if (!all_equal({chunk.data(), len}, 0)) medium.write(at, chunk.data(), len);
    }
    // `at` has passed the end of the extent, so the next search moves forward and does not read a
    // chunk twice.
    pos = static_cast<off_t>(at);
  }
}

void save_nand(const NandChip& chip, const fs::path& path) {
  const NandGeometry& g = chip.geometry();
  replace_file(path, [&](int fd, const fs::path& tmp) {
    std::vector<uint8_t> page(g.page_size + g.spare_size);
    // Page n lies at n times the page and spare size together, data first. With 2048 + 64 bytes,
    // page 3 starts at byte 6336. Erased pages are written too, since their 0xFF bytes cannot be
    // left as holes, which read as zeros.
    for (uint32_t n = 0; n < g.page_count(); ++n) {
      auto data = chip.page_data(n);
      auto spare = chip.page_spare(n);
      std::copy(data.begin(), data.end(), page.begin());
      std::copy(spare.begin(), spare.end(), page.begin() + g.page_size);
      write_all(fd, page.data(), page.size(), uint64_t{n} * page.size(), tmp);
    }
  });
}

void load_nand(NandChip& chip, const fs::path& path) {
  const NandGeometry& g = chip.geometry();
  const size_t page_bytes = g.page_size + g.spare_size;
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) fail_on(path, "open");
  off_t end = ::lseek(in.fd, 0, SEEK_END);
  // The product is taken in 64 bits. An image made for another geometry is refused before any page
  // is set.
  if (end < 0 || static_cast<uint64_t>(end) != uint64_t{g.page_count()} * page_bytes)
    throw BoardStoreError("the NAND image " + path.string() + " holds " + std::to_string(end) + " bytes, not " +
                          std::to_string(uint64_t{g.page_count()} * page_bytes));
  std::vector<uint8_t> page(page_bytes);
  for (uint32_t n = 0; n < g.page_count(); ++n) {
    read_all(in.fd, page.data(), page.size(), uint64_t{n} * page_bytes, path);
    if (all_equal(page, 0xFF)) continue;  // a fresh chip is erased already
    chip.preset_page(n, {page.data(), g.page_size}, {page.data() + g.page_size, g.spare_size});
  }
  // Has to follow the loop so that the scan works on the loaded pages.
  chip.scan_bad_blocks();
}

// Copies the tree under `from` to `to` (symlinks as links), leaving out
// the host paths in `skip`.
void copy_tree(const fs::path& from, const fs::path& to, const std::set<fs::path>& skip) {
  fs::create_directories(to);
  // The walk gives a directory before its contents, so a file's parent is there when it is copied.
  // By default it does not enter symlinks to directories.
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& source = it->path();
    if (skip.count(source)) continue;
    fs::path target = to / source.lexically_relative(from);
    // Must be tested first, because is_directory and is_regular_file look through a link at its
    // target.
    if (it->is_symlink()) {
      std::error_code ec;
      // create_symlink fails if the name is taken, so an earlier entry is removed first.
      fs::remove(target, ec);
      fs::create_symlink(fs::read_symlink(source), target);
    } else if (it->is_directory()) {
      fs::create_directories(target);
    } else if (it->is_regular_file()) {
      fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    }
  }
}

std::set<fs::path> node_host_paths(const Board& board) {
  std::set<fs::path> paths;
  for (const std::string& node : board.node_paths()) paths.insert(board.host(node));
  return paths;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BoardStoreError("no board in " + path.parent_path().string() + ": cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string plan_to_json(const BoardPlan& plan) { return plan_json(plan).dump(2) + "\n"; }

// One handler covers both text that is not JSON and JSON that plan_of cannot read.
BoardPlan plan_from_json(const std::string& text) {
  try {
    return plan_of(json::parse(text));
  } catch (const json::exception& e) {
    throw BoardStoreError(std::string("bad board description: ") + e.what());
  }
}

bool is_board_dir(const fs::path& dir) {
  // With an error code given, a directory that cannot be examined counts as holding no board, and
  // nothing is thrown.
  std::error_code ec;
  return fs::is_regular_file(dir / kPlanFile, ec);
}

void init_board(const fs::path& dir, const BoardPlan& plan) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw BoardStoreError("cannot create the board directory " + dir.string() + ": " + ec.message());
  // Checked before anything is built, so an existing board is not overwritten by a new one.
  if (is_board_dir(dir)) throw BoardStoreError(dir.string() + " already holds a board");
  std::unique_ptr<LiveBoard> live = build_board(plan);
  save_board(*live, dir);
}

std::unique_ptr<LiveBoard> load_board(const fs::path& dir) {
  // Comes before the lock, which would otherwise leave a .lock file in a directory that is no
  // board.
  if (!is_board_dir(dir)) throw BoardStoreError("no board in " + dir.string() + " (create one with: kqhal sim init " + dir.string() + ")");
  DirLock lock(dir);
  json saved;
  try {
    saved = json::parse(read_text(dir / kPlanFile));
  } catch (const json::exception& e) {
    throw BoardStoreError("bad board description " + (dir / kPlanFile).string() + ": " + e.what());
  }
  BoardPlan plan;
  try {
    plan = plan_of(saved);
  } catch (const json::exception& e) {
    throw BoardStoreError("bad board description " + (dir / kPlanFile).string() + ": " + e.what());
  }
  // The plan fixes the sizes of the disks and the flash, and the loaders below refuse images that
  // do not match them.
  std::unique_ptr<LiveBoard> live = build_board(plan);
  for (auto& [name, device] : live->disks()) load_medium(device->disk->medium(), dir / "disks" / (name + ".img"));
  load_nand(live->flash->chip(), dir / kNandImage);
  // Copies over what build_board laid out: a file of the same name is overwritten, and one missing
  // from the saved tree stays.
  if (fs::is_directory(dir / "tree")) copy_tree(dir / "tree", live->board->root(), node_host_paths(*live->board));
  std::vector<std::string> loaded = saved.value("loaded_modules", std::vector<std::string>());
  // Loads from the end of the list: for saved names a, b it loads b and then a. This comes after
  // the tree, so the board's files are in place by then.
  for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) live->modules->load(*it);
  return live;
}

void save_board(LiveBoard& live, const fs::path& dir) {
  std::error_code ec;
  // Also creates the board directory itself, which DirLock needs in order to open its lock file.
  fs::create_directories(dir / "disks", ec);
  if (ec) throw BoardStoreError("cannot create " + (dir / "disks").string() + ": " + ec.message());
  DirLock lock(dir);
  for (auto& [name, device] : live.disks()) save_medium(device->disk->medium(), dir / "disks" / (name + ".img"));
  save_nand(live.flash->chip(), dir / kNandImage);
  fs::path tree_new = dir / "tree.new", tree_old = dir / "tree.old";
  // Clears what an interrupted save may have left, so that old files do not mix with the new copy.
  fs::remove_all(tree_new);
  copy_tree(live.board->root(), tree_new, node_host_paths(*live.board));
  fs::remove_all(tree_old);
  // A directory cannot be renamed onto one that has contents, so the old tree steps aside first.
  // It is deleted only after the new one has taken its name.
  if (fs::exists(dir / "tree")) fs::rename(dir / "tree", tree_old);
  fs::rename(tree_new, dir / "tree");
  fs::remove_all(tree_old);
  json saved = plan_json(live.plan);
  saved["loaded_modules"] = live.modules->names();
  std::string text = saved.dump(2) + "\n";
  // Written last: if a first save is cut short, is_board_dir still says there is no board.
  replace_file(dir / kPlanFile,
               [&](int fd, const fs::path& tmp) { write_all(fd, text.data(), text.size(), 0, tmp); });
}

}  // namespace kqhal::sim
