// board.json of any content (either kind: a made board, a captured one),
// fed straight to its reader: it takes the text or refuses it with a
// message, never converts a value it cannot hold (a float where an integer
// is expected, such as 1e96) and never reads out of bounds; a description
// it takes comes back unchanged from its own text.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "sim/board/board_plan_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal::sim;
  BoardFile file;
  try {
    file = parse_board_json(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const BoardPlanError&) {
    return 0;
  }
  if (!(parse_board_json(board_json(file)) == file)) abort();
  return 0;
}
