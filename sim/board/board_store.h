// A simulated board kept in a directory, shared by every process that uses
// it the way programs share one real board:
//
//   DIR/board.json      the board's make-up (sim/board/board_plan_json.h: disks,
//                       partitions, faults, module versions) and the names
//                       of its loaded modules
//   DIR/disks/NAME.img  each disk's medium as a sparse file: sectors never
//                       written are holes and read as zeros
//   DIR/nand.img        the NAND chip, page after page, each page's data
//                       bytes followed by its spare bytes (the layout
//                       nanddump writes with its spare bytes), so bad-block
//                       marks and ECC codes are kept
//   DIR/tree/           the board's file tree: sysfs, procfs and the other
//                       files, with an empty file where a device node is
//
// The media are those files, read and written in place (sim/media/file_medium.h)
// and the tree is the board's own file tree: nothing is held back in a
// process and nothing is saved at exit. A write is on the board once the
// call that made it returns, for every process, and stays there when its
// process dies. A NAND page program and a block erase are atomic for every
// process (range locks on nand.img); disk writes are as atomic as the
// host's pwrite. board.json and what changes with it (the loaded modules
// and /sys/module) change under an exclusive flock of DIR, held only while
// board.json is read and rewritten; a file of the tree is written through
// the board under the same flock and read under it shared, one call at a
// time; loading holds it shared.
//
// Loading reads; it writes nothing in the directory. A board that cannot be
// loaded (no directory, no board.json, a faulty field, a missing image or
// one of the wrong size) is refused with a BoardStoreError naming the
// directory or file and what is wrong. Images are created readable and
// writable by their owner only (0600): they hold whatever applications
// stored, and "sys.info" keeps the emergency system's passwords in the
// clear as its format requires.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board/board_plan_json.h"
#include "sim/board/default_board.h"

namespace kqhal::sim {

class BoardStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates the board `plan` describes in `dir` (created when missing), with
// erased flash and empty disks. Throws when `dir` already holds a board or
// the plan cannot be built.
void init_board(const std::filesystem::path& dir, const BoardPlan& plan = {});

// Loads the board kept in `dir`, on its files.
std::unique_ptr<LiveBoard> load_board(const std::filesystem::path& dir);

// One entry of a captured board's file tree, at a board path.
struct TreeEntry {
  enum class Kind { kFile, kDirectory, kLink };
  Kind kind = Kind::kFile;
  std::string path;
  std::string text;  // a file's content, a link's target
};

// Writes a captured board in `dir`, which must be missing or empty; it is
// created readable by its owner only (0700), as its images hold whatever
// the real board stored ("sys.info" keeps passwords in the clear). First
// the tree, then the board built fresh on it from `file` (file.captured;
// blank images, 0600), then `fill` puts the captured flash pages and disk
// sectors on the media through the board it is given, and board.json comes
// last: a directory that `fill` left half done holds no board. Throws
// BoardStoreError, and what `fill` throws.
void write_captured_board(const std::filesystem::path& dir, const BoardFile& file, const std::vector<TreeEntry>& tree,
                          const std::function<void(LiveBoard&)>& fill);

// Whether `dir` holds a board (its board.json).
bool is_board_dir(const std::filesystem::path& dir);

}  // namespace kqhal::sim
