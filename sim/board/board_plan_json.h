// board.json: what a board kept in a directory says of itself, its make-up
// and the names of its loaded modules, as JSON. Two kinds of make-up: a
// board made by `kqhal sim init` (BoardPlan, "format": 2) and a board
// captured from a real one (CapturedBoard, "format": 3; its fields in
// sim/board/captured_board_json.h). The first:
//
//   { "format": 2,
//     "sata": DISK, "usb_hub_port": 1, "usb": DISK, "reader_hub_port": 3,
//     "cards": [DISK, DISK], "mmc": DISK,
//     "nand_blocks": 64,
//     "partitions": [{"index": 3, "name": "sys.info", "first_block": 4,
//                     "block_count": 8, "read_only": false}, ...],
//     "failing_erases": [..], "failing_programs": [..], "factory_bad_blocks": [..],
//     "failing_block_programs": [..],                   (optional)
//     "wear": {"endurance": 1000, "spread": 200, "seed": 1},  (optional: off)
//     "module_versions": {"kq_gpio_test": "2021-06-18", ...},
//     "kernel_build": 1497366579,
//     "kernel": "3.0",   (the kernel it answers as, sim/kernel/kernel_series.h;
//                         the board's own series when not given)
//     "loaded_modules": ["usb_storage", ...] }
//   DISK = { "sector_size": 512, "sectors": 2097152, "model": "...",
//            "present": true, "failing_reads": [..], "failing_writes": [..] }
//   ("present": false: a card slot without a card, any other disk not on
//   the board; "failing_programs" are chip pages, the rest chip blocks:
//   "failing_block_programs" those whose every program fails)
//
// The reader is strict, as for any text from outside: every field has its
// JSON type and a value the board can hold (a whole number in range, never a
// fraction or an exponent too large for the field), unknown fields are
// refused, and the first fault found is named by its path ("usb.sectors",
// "partitions[1].name"). A plan it accepts is one build_board can build.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board/captured_board.h"
#include "sim/board/default_board.h"

namespace kqhal::sim {

// What board.json holds.
struct BoardFile {
  BoardPlan plan;                         // a board made by kqhal sim init
  std::optional<CapturedBoard> captured;  // or, instead, a captured board
  std::vector<std::string> loaded_modules;  // kernel names, the latest first

  bool operator==(const BoardFile&) const = default;
};

// The layouts of a board directory this build reads and writes
// (board.json's "format"): a made board and a captured one; directories
// made by earlier builds, which kept their media in memory and saved them
// at exit, have none.
inline constexpr int kBoardFormat = 2;
inline constexpr int kCapturedBoardFormat = 3;

// A board.json that cannot be taken, with the reason (naming the field).
class BoardPlanError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// board.json's text for `file` (indented, with a final newline).
std::string board_json(const BoardFile& file);

// Reads board.json's text. Throws BoardPlanError naming the first faulty
// field.
BoardFile parse_board_json(const std::string& text);

// Checks a plan made in code (the tool's options) the way the reader checks
// board.json. Throws BoardPlanError naming the faulty field.
void check_plan(const BoardPlan& plan);

}  // namespace kqhal::sim
