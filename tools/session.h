// What every kqhal subcommand works with: the board it runs on (the real
// kernel, or a simulated board kept in a directory, whose media and files
// the command reads and writes in place), where results go, and how
// failures are reported.
//
// The library's log lines go to standard output; so that the tool's own
// results stay readable (and its --json output parseable), the session
// keeps the original standard output for results and points the process's
// descriptor 1 elsewhere while library calls run: to standard error with
// -v, else to /dev/null.
#pragma once

#include <stdio.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "os/kernel.h"
#include "sim/board_store.h"
#include "sim/trace_kernel.h"

namespace kqhal::tools {

// A failure the tool reports as "kqhal: <message>" and exit code 1.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line that is wrong in a way the parser cannot see (a value out
// of range, two options that exclude each other): exit code 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::string board_dir;  // --board or KQHAL_BOARD; empty: the real board
  bool json = false;
  bool verbose = false;
  std::string trace;  // --trace FILE: every request of the kernel recorded there
};

class Session {
 public:
  explicit Session(const Options& options) : options_(options) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Loads the board (when one is named), installs it as the library's
  // kernel and redirects the library's output. Throws ToolError.
  void start();
  // Flushes the results. A simulated board needs no saving: what the
  // command wrote is on it already.
  void finish();

  bool json() const { return options_.json; }
  bool on_board() const { return live_ != nullptr; }
  sim::LiveBoard* board() { return live_.get(); }
  // Where results are printed.
  FILE* out() const { return out_; }
  // Prints `value` as the command's JSON result.
  void print_json(const nlohmann::json& value) const;

 private:
  Options options_;
  std::unique_ptr<sim::LiveBoard> live_;
  std::optional<os::ScopedKernel> scope_;
  FILE* trace_file_ = nullptr;
  std::unique_ptr<sim::TraceKernel> trace_;
  std::optional<os::ScopedKernel> trace_scope_;  // in front of the board or the real kernel
  FILE* out_ = stdout;
  int saved_stdout_ = -1;
};

// Parses a whole decimal or 0x-prefixed number; throws UsageError naming
// `what` for anything else.
uint64_t parse_number(const std::string& text, const std::string& what);

}  // namespace kqhal::tools
