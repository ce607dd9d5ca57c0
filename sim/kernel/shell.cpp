/*
 * Records a command before asking the handlers in list order, so an unanswered one is counted too;
 * the first answer ends the search.
 */
#include "sim/kernel/shell.h"

#include <algorithm>

namespace kqhal::sim {

CommandResult Shell::run(const std::string& command) {
  history_.push_back(command);
  for (auto& handler : handlers_) {
    if (auto result = handler(command)) return *result;
  }
  return CommandResult{127, "sh: 1: " + command + ": not found\n", 0};
}

int Shell::count(const std::string& command) const {
  return static_cast<int>(std::count(history_.begin(), history_.end(), command));
}

}  // namespace kqhal::sim
