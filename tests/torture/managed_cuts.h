// What the power-cut suites over failing managed writes share: a managed
// "raw" handle on a board of the suite's geometry, the pages acknowledged
// so far, and the checks the board must pass after every reboot.
//
// A write counts as acknowledged when it returned success. From then on
// - its pages read back, after every later fault, cut and reboot;
// - the table registered at every later start is at least as new as the
//   newest stored when it returned, as the tests' own codec reads the
//   copies (an older one names blocks that the acknowledged data never
//   reached);
// and at every start no logical block is named by two REMAP entries (one
// logical block mapped twice: translation takes the first, so retiring it
// would bring back the stale second), and no page was programmed twice.
#pragma once

#include <stdint.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kqhal_nand.h"
#include "torture/torture_support.h"

namespace kqhal::torture {

// How a block fails from some moment on.
enum class Wear {
  kPagePrograms,       // one of its pages no longer programs
  kBlockPrograms,      // none of its pages programs
  kProgramsAndErases,  // none programs, and the block no longer erases
};
// How a failure report names `wear`.
const char* wear_name(Wear wear);
constexpr Wear kEveryWear[] = {Wear::kPagePrograms, Wear::kBlockPrograms, Wear::kProgramsAndErases};

class ManagedCutTest : public TortureTest {
 protected:
  // A board of `chip_blocks` blocks of `pages_per_block` pages, the first
  // four "sys.info".
  ManagedCutTest(uint32_t pages_per_block, uint32_t chip_blocks);
  void SetUp() override;
  void TearDown() override;

  uint32_t pages_per_block() const { return flash.chip().geometry().pages_per_block; }
  uint32_t block_size() const { return flash.chip().geometry().block_size(); }
  // The chip block that holds logical block `lblk` until it is remapped.
  uint32_t chip_block(uint32_t lblk) const { return kFirstRawBlock + lblk; }
  // What page `page` of logical block `lblk` is written with.
  static std::vector<uint8_t> content(uint32_t lblk, uint32_t page);

  // Writes pages [first, first + count) of logical block `lblk` in one
  // call; true when it was acknowledged.
  bool write(uint32_t lblk, uint32_t first, uint32_t count = 1);
  // The same write with the power failing at its operation `cut` (when it
  // takes that many), then a reboot.
  bool write_cut_at(long cut, uint32_t lblk, uint32_t first, uint32_t count = 1);
  // Logical block `lblk` fails as `wear` says from now on (kPagePrograms:
  // its page `page`).
  void wear(uint32_t lblk, uint32_t page, Wear wear);
  // The board restarts, the flash kept, and the handle is opened again.
  void restart();
  // The board as it is now becomes the start of every run: start_over()
  // returns to it (flash, faults, what was acknowledged).
  void keep_start();
  void start_over();

  // The PageId of the table the manager holds now, and of the newest valid
  // copy stored; the program and erase attempts so far.
  uint32_t page_id() const;
  uint32_t stored_page_id() const;
  long operations() const { return flash.chip().programs() + flash.chip().erases(); }
  // What the board shows wrong now, or "".
  std::string violations() const;
  // The step between the operations the suites cut at: 1, every operation,
  // unless KQHAL_CUT_STRIDE=<n> says every n-th (from the first).
  static long cut_stride();

  NandHandle* handle = nullptr;

 private:
  using PageKey = std::pair<uint32_t, uint32_t>;  // logical block, page
  static constexpr uint32_t kFirstRawBlock = 4;

  std::set<PageKey> acked_;
  uint32_t needed_ = 0;  // the newest table an acknowledged write needed
  std::optional<sim::NandChip> start_chip_;
  std::set<PageKey> start_acked_;
  uint32_t start_needed_ = 0;
};

}  // namespace kqhal::torture
