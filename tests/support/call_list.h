// The differential list: one fixed list of read-only library calls of every
// subsystem, run on a board and recorded call by call, so that two runs (the
// real kernel and a capture of it replayed on the simulated board, or a
// simulated board and its capture) can be compared: each call's result, the
// bytes it wrote into its output buffers and the log lines it printed (on
// standard output and standard error, at the lowest log threshold).
//
// The list is built from what the board shows, through the kernel in force:
// its disk nodes, the partitions /proc/mtd lists and their blocks, the
// managed view of "raw". Two boards that agree on those give the same list;
// where they do not, the lists themselves differ and the comparison says so.
//
// Log lines carry a few things no two runs share, which are masked before
// comparing (see normalised()): heap addresses, descriptor numbers, clock
// readings and the library's build date. Outputs longer than 256 bytes,
// and every password field, are compared by a digest.
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kqhal::test {

struct CallOutcome {
  std::string call;  // "kqHalGetDevState_sync(0x401, 0)"
  long long result = 0;
  std::string out;   // output bytes: hex, or "<length> bytes, digest <hex>"
  std::vector<std::string> lines;

  bool operator==(const CallOutcome&) const = default;
};

struct CallListOptions {
  // Sectors from 0 whose data the replay holds (a capture --with-data):
  // the sector reads stay within them.
  uint32_t data_sectors = 0;
  // Erase blocks (MTD number, block of the partition) whose data the kernel
  // answers differently at every read (nandsim's grave pages): not read.
  std::set<std::pair<int, uint32_t>> unsteady_blocks;
};

// Runs the list on the kernel in force. Leaves the device registry holding
// what the calls left there (kept descriptors); the caller resets it.
std::vector<CallOutcome> run_call_list(const CallListOptions& options);

// A log line with what differs from run to run masked.
std::string normalised(const std::string& line);

nlohmann::json outcomes_json(const std::vector<CallOutcome>& outcomes);
std::vector<CallOutcome> outcomes_of(const nlohmann::json& j);

// Every call on which `expected` (the reference board) and `got` disagree,
// one text each naming the call and what differs; empty when they agree
// call for call.
std::vector<std::string> disagreements(const std::vector<CallOutcome>& expected, const std::vector<CallOutcome>& got);

}  // namespace kqhal::test
