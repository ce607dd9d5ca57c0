// The message part of the storage side's log lines, without the level
// prefix, so platform tests compare the texts the calls log.
#pragma once

#include <string>
#include <vector>

#include "support/log_capture.h"

namespace kqhal::test {

// Each captured line with its "[HAL-...] LEVEL : ..." prefix taken off.
inline std::vector<std::string> messages(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    size_t at = line.find("()>]");
    if (at != std::string::npos) {
      out.push_back(line.substr(at + 4));
      continue;
    }
    at = line.find(": hal_debug");
    out.push_back(at == std::string::npos ? line : line.substr(at + 11));
  }
  return out;
}

// The level name of each captured line ("ERR", "INFO", ...).
inline std::vector<std::string> levels(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    size_t open = line.find("] ");
    size_t end = line.find(' ', open + 2);
    out.push_back(open == std::string::npos ? "" : line.substr(open + 2, end - open - 2));
  }
  return out;
}

}  // namespace kqhal::test
