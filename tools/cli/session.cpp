/*
 * Sets up the process around one command. start stacks the kernel layers (board, then trace, then
 * failure witness) and moves standard output away from the library; the destructor takes the upper
 * layers off and puts descriptor 1 back. The printing methods share out(), which switches to
 * standard error after take_stdout_for_data.
 */
#include "tools/cli/session.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kqhal.h"

namespace kqhal::tools {
namespace {

// The library's hal_debug lines, for -v: to standard error, one a line.
int print_to_stderr(const char* line) {
  size_t n = strlen(line);
  fputs(line, stderr);
  if (n == 0 || line[n - 1] != '\n') fputc('\n', stderr);
  return 0;
}

}  // namespace

Session::~Session() {
  // The witness was installed last, so it goes first. Both scopes end before the trace file is
  // closed, because the trace kernel holds that file.
  witness_scope_.reset();
  trace_scope_.reset();
  if (trace_file_) fclose(trace_file_);
  if (saved_stdout_ >= 0) {
    // Descriptor 1 still has its redirected target here, so text left in the stdout buffer goes
    // there and not among the results.
    fflush(stdout);
    dup2(saved_stdout_, STDOUT_FILENO);
    if (out_ != stdout) fclose(out_);
    else ::close(saved_stdout_);
  }
}

void Session::start() {
  if (!options_.board_dir.empty()) {
    try {
      live_ = sim::load_board(options_.board_dir);
    } catch (const std::exception& e) {
      throw ToolError(e.what());
    }
    scope_.emplace(*live_->board);
  }
  // With "-" the stream gets a duplicate of descriptor 2, so the destructor's fclose leaves
  // standard error itself open.
  if (!options_.trace.empty()) {
    // "-" is standard error: standard output carries the results.
    trace_file_ = options_.trace == "-" ? fdopen(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3), "w")
                                        : fopen(options_.trace.c_str(), "we");
    if (!trace_file_) throw ToolError("cannot create the trace " + options_.trace + ": " + strerror(errno));
    trace_ = std::make_unique<sim::TraceKernel>(os::kernel(), trace_file_);
    trace_scope_.emplace(*trace_);
  }
  // The witness wraps whichever kernel is current at this point, so this must follow the board and
  // trace blocks.
  witness_ = std::make_unique<FailureWitness>(os::kernel());
  witness_scope_.emplace(*witness_);
  // Buffered text has to leave before descriptor 1 changes its target. The saved copy is numbered
  // 3 or higher, clear of the standard descriptors.
  fflush(stdout);
  saved_stdout_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_stdout_ < 0) throw ToolError(std::string("cannot keep standard output: ") + strerror(errno));
  out_ = fdopen(saved_stdout_, "w");
  if (!out_) throw ToolError(std::string("cannot keep standard output: ") + strerror(errno));
  if (options_.verbose || options_.log_level >= 0) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    kqHalRegisterPrintf(print_to_stderr);
    kqHalSetDebugLevel(1);
    if (options_.log_level >= 0) g_debug_level = options_.log_level;
  } else {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
}

void Session::finish() {
  fflush(stdout);
  fflush(out_);
}

namespace {

// Texts from the flash need not be UTF-8: such bytes print as U+FFFD
// instead of failing the whole output.
void write_json(FILE* to, const nlohmann::json& value) {
  std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  fprintf(to, "%s\n", text.c_str());
  fflush(to);
}

}  // namespace

int Session::take_stdout_for_data() {
  // Results printed earlier may still sit in the buffer of out_, which writes to the descriptor
  // returned here; the flush keeps them ahead of the raw data.
  fflush(out_);
  data_on_stdout_ = true;
  return saved_stdout_ >= 0 ? saved_stdout_ : STDOUT_FILENO;
}

void Session::print_json(const nlohmann::json& value) const { write_json(out(), value); }

void Session::say(const char* format, ...) const {
  if (options_.quiet) return;
  va_list args;
  va_start(args, format);
  vfprintf(out(), format, args);
  va_end(args);
}

void Session::notice(const std::string& text) const {
  if (options_.quiet) return;
  // Keeps results and notices in order when both channels end at the same terminal.
  fflush(out());
  fprintf(stderr, "%s\n", text.c_str());
}

std::string Session::transfer_reason() const {
  const int err = witness_ ? witness_->last_errno() : 0;
  return err ? strerror(err) : "the library reported a failure (-v shows its log)";
}

void Session::error_line(const std::string& text) const {
  fflush(out());
  fprintf(stderr, "kqhal: %s\n", text.c_str());
}

namespace {

void emit_failure(const std::string& message, bool json, FILE* results, nlohmann::json document) {
  fprintf(stderr, "kqhal: %s\n", message.c_str());
  if (!json) return;
  document["error"] = message;
  write_json(results, document);
}

}  // namespace

int Session::failed(const std::string& message, nlohmann::json document) const {
  fflush(out());
  emit_failure(message, options_.json, out(), std::move(document));
  return 1;
}

void report_failure(const std::string& message, bool json, FILE* results) {
  emit_failure(message, json, results, nlohmann::json::object());
}

uint64_t parse_number(const std::string& text, const std::string& what) {
  // strtoull would skip leading blanks and accept a sign, turning "-1" into the largest value, so
  // these are refused first.
  if (text.empty() || text[0] == '-' || text[0] == '+' || isspace(static_cast<unsigned char>(text[0])))
    throw UsageError(what + ": \"" + text + "\" is not a number");
  char* end = nullptr;
  // strtoull reports overflow through errno and does not clear it on success, so an old value
  // would look like a failure.
  errno = 0;
  unsigned long long value = strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') throw UsageError(what + ": \"" + text + "\" is not a number");
  return value;
}

}  // namespace kqhal::tools
