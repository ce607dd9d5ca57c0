/*
 * Keeps a simulated board in a directory: makes one from a plan or a capture, and opens one that
 * is there. Making a board takes the directory's lock exclusively, lets a builder create blank
 * images through fresh_files, and ends with write_board_file. Opening takes the lock shared,
 * parses board.json and hands the builder the existing images. The opened board then keeps using
 * the same lock through BoardModuleRecord and the tree guard, one DirLock per call. Failures of
 * builders and media leave the public calls as BoardStoreError.
 */
#include "sim/board/board_store.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "sim/board/captured_board_json.h"
#include "sim/media/file_medium.h"

namespace kqhal::sim {
namespace fs = std::filesystem;

namespace {

constexpr char kPlanFile[] = "board.json";
constexpr char kNandImage[] = "nand.img";
constexpr char kTree[] = "tree";

std::string create_hint(const fs::path& dir) { return " (create one with: kqhal sim init " + dir.string() + ")"; }

// A flock of the board directory itself (no lock file to create, so a
// reader changes nothing), shared or exclusive, held while it lives.
class DirLock {
 public:
  // Each DirLock opens the directory anew, and flock treats separate opens as strangers even
  // within one process. Code that holds one must therefore not take a second unless both are
  // shared, or it waits for itself forever.
  DirLock(const fs::path& dir, bool exclusive) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw BoardStoreError("cannot open the board directory " + dir.string() + ": " + strerror(errno));
    // The wait has no time limit. A signal that interrupts it starts it again, and any other error
    // ends it.
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno == EINTR) continue;
      // errno is saved because close may change it. The descriptor is closed by hand because a
      // constructor that throws gets no destructor call.
      const int err = errno;
      ::close(fd_);
      throw BoardStoreError("cannot lock the board directory " + dir.string() + ": " + strerror(err));
    }
  }
  // Closing the descriptor releases the flock, so there is no explicit unlock. O_CLOEXEC keeps a
  // program started meanwhile from inheriting the descriptor and holding the lock longer.
  ~DirLock() { ::close(fd_); }
  // A copy would close the same descriptor number a second time.
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  int fd_ = -1;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BoardStoreError("cannot read " + path.string() + ": " + strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads board.json; the directory's lock is held.
BoardFile read_board_file(const fs::path& dir) {
  const fs::path path = dir / kPlanFile;
  try {
    // Only the parser's error is caught here, to put the file's path before the field's. A
    // BoardStoreError from read_text is a different type and passes as it is.
    return parse_board_json(read_text(path));
  } catch (const BoardPlanError& e) {
    throw BoardStoreError("bad board description " + path.string() + ": " + e.what());
  }
}

// Replaces board.json whole (a temporary file renamed over it, so a reader
// sees the old text or the new one); the directory's lock is held
// exclusively.
void write_board_file(const fs::path& dir, const BoardFile& file) {
  // The temporary file lies in the same directory, so the rename stays within one file system. Its
  // fixed name is enough because the exclusive lock admits one writer at a time.
  const fs::path path = dir / kPlanFile, tmp = dir / "board.json.new";
  const std::string text = board_json(file);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream buffers, so a full disk may show only at the flush; the test has to follow it.
    // The inner scope closes the file before it is renamed.
    out.flush();
    if (!out) throw BoardStoreError("cannot write " + tmp.string() + ": " + strerror(errno));
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) throw BoardStoreError("cannot rename " + tmp.string() + ": " + ec.message());
}

// The loaded modules of a board directory, kept in its board.json.
class BoardModuleRecord : public ModuleRecord {
 public:
  explicit BoardModuleRecord(fs::path dir) : dir_(std::move(dir)) {}
  // One lock covers the reading, the call of `use` and the rewriting, so no other process's change
  // is lost in between. The file is rewritten only when `change` is set and `use` returns true.
  // The result tells whether the record could be used, not what `use` answered: a `use` that
  // returns false still gives true here, while a failed lock, parse or write gives false.
  bool with_names(bool change, const std::function<bool(std::vector<std::string>&)>& use) override {
    try {
      DirLock lock(dir_, change);
      BoardFile file = read_board_file(dir_);
      if (use(file.loaded_modules) && change) write_board_file(dir_, file);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  fs::path dir_;
};

// The name is the bare one, without directory or suffix: "sda" gives DIR/disks/sda.img.
fs::path disk_image(const fs::path& dir, const std::string& name) { return dir / "disks" / (name + ".img"); }

// The files of a board being made in `dir`: its tree, and blank images
// created for its media.
BoardFiles fresh_files(const fs::path& dir) {
  // The two functions hold their own copy of `dir`, so they stay valid after the argument is gone.
  // `fresh` makes add_flash write the bad-block markers instead of scanning for them. Blank
  // differs by medium: zeros on a disk, 0xFF on flash, as erased NAND reads.
  BoardFiles files;
  files.tree = dir / kTree;
  files.fresh = true;
  files.disk = [dir](const std::string& name, uint64_t bytes) {
    return FileMedium::create(disk_image(dir, name), bytes, 0);
  };
  files.nand = [dir](uint64_t bytes) { return FileMedium::create(dir / kNandImage, bytes, 0xFF); };
  return files;
}

// Runs `step`, turning the media's and builders' exceptions into
// BoardStoreError.
template <typename Step>
auto as_store_error(Step&& step) {
  // The handlers run from the narrowest type to the widest. With std::exception first, a plan
  // error would lose its prefix and a BoardStoreError would be wrapped again.
  try {
    return step();
  } catch (const BoardStoreError&) {
    throw;
  } catch (const BoardPlanError& e) {
    throw BoardStoreError(std::string("bad board description: ") + e.what());
  } catch (const std::exception& e) {
    throw BoardStoreError(e.what());
  }
}

}  // namespace

bool is_board_dir(const fs::path& dir) {
  // With the error code given, a missing or unreachable directory answers false instead of
  // throwing.
  std::error_code ec;
  return fs::is_regular_file(dir / kPlanFile, ec);
}

void init_board(const fs::path& dir, const BoardPlan& plan) {
  std::error_code ec;
  fs::create_directories(dir / "disks", ec);
  if (ec) throw BoardStoreError("cannot create the board directory " + dir.string() + ": " + ec.message());
  DirLock lock(dir, true);
  // Asked only under the lock: of two processes making the same board, the second waits, then
  // finds the first one's board.json and stops.
  if (is_board_dir(dir)) throw BoardStoreError(dir.string() + " already holds a board");
  as_store_error([&] {
    // The plan is checked before an image is created, so a faulty one leaves no media behind.
    check_plan(plan);
    const BoardFiles files = fresh_files(dir);
    // The board that is returned is dropped at once; the build is run for the files it creates.
    build_board(plan, &files);
    return 0;
  });
  // board.json comes last: a directory holds a board once everything else
  // is in place.
  write_board_file(dir, BoardFile{plan, std::nullopt, {}});
}

namespace {

// Writes one entry of a captured tree under `tree`.
void write_entry(const fs::path& tree, const TreeEntry& e) {
  // The strings are joined by hand because the path operator / drops its left side when the right
  // one is absolute: DIR/tree / "/sys/x" would be "/sys/x", outside the tree.
  const fs::path at = fs::path(tree.string() + (e.path.empty() || e.path[0] != '/' ? "/" : "") + e.path);
  std::error_code ec;
  // Parents are made as needed, so an entry may come before the one for its directory.
  fs::create_directories(at.parent_path(), ec);
  if (ec) throw BoardStoreError("cannot create " + at.parent_path().string() + ": " + ec.message());
  switch (e.kind) {
    case TreeEntry::Kind::kDirectory:
      fs::create_directories(at, ec);
      break;
    case TreeEntry::Kind::kLink:
      // A symlink cannot be created over an existing name. An error of this removal is overwritten
      // by the next call, which then fails itself if the name is still taken.
      fs::remove(at, ec);
      fs::create_symlink(e.text, at, ec);
      break;
    case TreeEntry::Kind::kFile: {
      std::ofstream out(at, std::ios::binary | std::ios::trunc);
      out << e.text;
      // A stream can fail without setting errno; EIO stands in, since code 0 would count as
      // success.
      if (!out) ec = std::error_code(errno ? errno : EIO, std::generic_category());
      break;
    }
  }
  if (ec) throw BoardStoreError("cannot write " + at.string() + ": " + ec.message());
}

}  // namespace

void write_captured_board(const fs::path& dir, const BoardFile& file, const std::vector<TreeEntry>& tree,
                          const std::function<void(LiveBoard&)>& fill) {
  if (!file.captured) throw BoardStoreError("no captured board to write in " + dir.string());
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_empty(dir, ec)) throw BoardStoreError(dir.string() + " is not empty");
  fs::create_directories(dir, ec);
  if (ec) throw BoardStoreError("cannot create the board directory " + dir.string() + ": " + ec.message());
  // Set before any content arrives, and explicitly, because an empty directory that was already
  // there keeps its old mode.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) throw BoardStoreError("cannot make " + dir.string() + " private: " + ec.message());
  fs::create_directories(dir / "disks", ec);
  DirLock lock(dir, true);
  for (const TreeEntry& e : tree) write_entry(dir / kTree, e);
  as_store_error([&] {
    // `file` comes from code and has not been through the parser, which makes this same check.
    check_captured(*file.captured);
    const BoardFiles files = fresh_files(dir);
    std::unique_ptr<LiveBoard> live = build_captured_board(*file.captured, &files);
    fill(*live);
    return 0;
  });
  write_board_file(dir, file);
}

std::unique_ptr<LiveBoard> load_board(const fs::path& dir) {
  std::error_code ec;
  // These tests precede the lock so that the message says what is missing; DirLock could report
  // only a failed open.
  if (!fs::exists(dir, ec)) throw BoardStoreError("no board in " + dir.string() + ": no such directory" + create_hint(dir));
  if (!fs::is_directory(dir, ec)) throw BoardStoreError("no board in " + dir.string() + ": not a directory");
  if (!is_board_dir(dir)) throw BoardStoreError("no board in " + dir.string() + ": no board.json" + create_hint(dir));
  // Held until the function returns, so board.json cannot be replaced between its parsing and the
  // opening of the images it describes.
  DirLock lock(dir, false);
  const BoardFile file = read_board_file(dir);
  if (!fs::is_directory(dir / kTree, ec)) {
    throw BoardStoreError("the board in " + dir.string() + " has no file tree: " + (dir / kTree).string() + " is missing");
  }
  std::unique_ptr<LiveBoard> live = as_store_error([&] {
    BoardFiles files;
    files.tree = dir / kTree;
    // Unlike those of fresh_files, these functions refer to this call's `dir`, so they may be used
    // only while the build runs.
    files.disk = [&](const std::string& name, uint64_t bytes) {
      return FileMedium::open(disk_image(dir, name), bytes, 0, "the disk image");
    };
    files.nand = [&](uint64_t bytes) { return FileMedium::open(dir / kNandImage, bytes, 0xFF, "the NAND image"); };
    return file.captured ? build_captured_board(*file.captured, &files) : build_board(file.plan, &files);
  });
  live->modules->keep_in(std::make_shared<BoardModuleRecord>(dir));
  // Files of the tree are read and written under the directory's flock,
  // as board.json is: a reader never meets half a write of another
  // process.
  live->board->guard_tree_with([dir](bool exclusive) -> std::shared_ptr<void> {
    try {
      return std::make_shared<DirLock>(dir, exclusive);
    } catch (const BoardStoreError&) {
      errno = EIO;
      return nullptr;
    }
  });
  return live;
}

}  // namespace kqhal::sim
