// A simulated board kept in a directory, so that successive processes see
// the same flash and disks:
//
//   DIR/board.json      the board's make-up (BoardPlan: disks, partitions,
//                       faults, module versions) and the loaded modules
//   DIR/disks/NAME.img  each disk's medium as a sparse file: sectors never
//                       written are holes and read as zeros
//   DIR/nand.img        the NAND chip, page after page, each page's data
//                       bytes followed by its spare bytes (the layout
//                       nanddump writes with its spare bytes), so bad-block
//                       marks and ECC codes are kept
//   DIR/tree/           the board's file tree (sysfs, procfs and other
//                       files) without the device nodes, which board.json's
//                       description builds again
//
// Loading builds the board from board.json, fills media and flash from
// their images, lays the saved tree over the built one, reloads the
// modules and runs the kernel's bad-block scan. Saving writes every file
// under a temporary name and renames it into place. Several processes may
// load and save the same directory; a lock file serialises the loads and
// saves, and the last save wins.
//
// Every function throws BoardStoreError with a message naming the
// directory or file that failed.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "sim/default_board.h"

namespace kqhal::sim {

class BoardStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates the board `plan` describes in `dir` (created when missing), with
// erased flash and empty disks. Throws when `dir` already holds a board.
void init_board(const std::filesystem::path& dir, const BoardPlan& plan = {});

// Loads the board saved in `dir`.
std::unique_ptr<LiveBoard> load_board(const std::filesystem::path& dir);

// Saves `live` into `dir`, replacing what was saved there.
void save_board(LiveBoard& live, const std::filesystem::path& dir);

// Whether `dir` holds a saved board (its board.json).
bool is_board_dir(const std::filesystem::path& dir);

// The plan as board.json holds it, and back; from_json throws
// BoardStoreError for a missing or mistyped field.
std::string plan_to_json(const BoardPlan& plan);
BoardPlan plan_from_json(const std::string& text);

}  // namespace kqhal::sim
