// The board's shell as the library sees it through popen: a model that
// answers the command lines the library runs, records every command, and
// exits 127 for anything it does not know.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kqhal::sim {

struct CommandResult {
  int exit_code = 0;
  std::string output;
  int signal = 0;  // non-zero: the command was killed by this signal
};

class Shell {
 public:
  // A handler answers the commands it knows and returns nullopt for others.
  using Handler = std::function<std::optional<CommandResult>(const std::string& command)>;

  // Handlers added later are asked first, so a test can override a built-in.
  void add(Handler handler) { handlers_.insert(handlers_.begin(), std::move(handler)); }
  // Answers one command line and records it.
  CommandResult run(const std::string& command);

  const std::vector<std::string>& history() const { return history_; }
  // Commands run so far that are exactly `command`.
  int count(const std::string& command) const;

 private:
  std::vector<Handler> handlers_;
  std::vector<std::string> history_;
};

}  // namespace kqhal::sim
