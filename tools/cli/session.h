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
//
// Output channels. Results (tables, records, the one JSON document of
// --json) and status lines ("wrote 8 sectors ...") go to standard output;
// once a command sends its data there (-o -), they go to standard error
// instead. Notices (a bad block skipped, a fallback) go to standard error.
// With -q nothing is printed but errors; errors always reach standard
// error as one "kqhal: ..." line, and under --json also the result channel
// as {"error": ...}.
#pragma once

#include <stdio.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "sim/kernel/boundary.h"
#include "sim/board/board_store.h"
#include "sim/kernel/trace_kernel.h"
#include "tools/cli/failure_witness.h"

namespace kqhal::tools {

// A failure the tool reports as "kqhal: <message>" and exit code 1.
// `details` are what the command found or did before it failed (how much
// a transfer moved, say): under --json they stand beside "error".
class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message, nlohmann::json details = nlohmann::json::object())
      : std::runtime_error(message), details_(std::move(details)) {}
  const nlohmann::json& details() const { return details_; }

 private:
  nlohmann::json details_;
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
  bool quiet = false;
  int log_level = -1;  // --log-level N: the library's threshold under -v; -1: NORM (3)
  std::string trace;  // --trace FILE: every request of the kernel recorded there; "-": standard error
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
  bool quiet() const { return options_.quiet; }
  bool on_board() const { return live_ != nullptr; }
  // The simulated board's directory (--board); empty on the real board.
  const std::string& board_dir() const { return options_.board_dir; }
  sim::LiveBoard* board() { return live_.get(); }
  // Where results are printed: standard output, or standard error once the
  // command's data goes to standard output.
  FILE* out() const { return data_on_stdout_ ? stderr : out_; }
  // The descriptor of the process's standard output, for a command that
  // writes its data there; from now on results go to standard error.
  int take_stdout_for_data();
  // Prints `value` as the command's JSON result (under -q too: --json
  // always gives its one document).
  void print_json(const nlohmann::json& value) const;
  // Prints a status or result line, unless quiet: printf-style.
  void say(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Prints a notice on standard error, unless quiet.
  void notice(const std::string& text) const;
  // Prints "kqhal: <text>" on standard error, quiet or not: one of several
  // failures a command reports before it fails.
  void error_line(const std::string& text) const;
  // Reports a failure the command found itself: "kqhal: <message>" on
  // standard error and, under --json, `document` with "error" set on the
  // result channel. Returns the exit code 1.
  int failed(const std::string& message, nlohmann::json document = nlohmann::json::object()) const;

  // Before a library call that moves data: forget the last failure.
  void begin_transfer() {
    if (witness_) witness_->clear();
  }
  // After it failed: the system's reason for the transfer that failed
  // (failure_witness.h), or a stand-in when no request failed.
  std::string transfer_reason() const;
  bool transfer_failed() const { return witness_ && witness_->last_errno() != 0; }

 private:
  Options options_;
  std::unique_ptr<sim::LiveBoard> live_;
  std::optional<os::ScopedKernel> scope_;
  FILE* trace_file_ = nullptr;
  std::unique_ptr<sim::TraceKernel> trace_;
  std::optional<os::ScopedKernel> trace_scope_;  // in front of the board or the real kernel
  std::unique_ptr<FailureWitness> witness_;
  std::optional<os::ScopedKernel> witness_scope_;  // in front of all
  FILE* out_ = stdout;
  int saved_stdout_ = -1;
  bool data_on_stdout_ = false;
};

// Prints a failure that ends the command, as Session::failed does, when no
// session may exist (the command line was wrong, or the board would not
// load): "kqhal: <message>" on standard error and, with `json`, the error
// document on standard output.
void report_failure(const std::string& message, bool json, FILE* results = stdout);

// Parses a whole decimal or 0x-prefixed number; throws UsageError naming
// `what` for anything else.
uint64_t parse_number(const std::string& text, const std::string& what);

}  // namespace kqhal::tools
