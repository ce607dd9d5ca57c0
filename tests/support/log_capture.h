// Collects the lines of the storage side's logging routine for one test:
// registers a print callback, sets the threshold, and puts both back as they
// were when it goes out of scope.
//
//   kqhal::test::LogCapture log(kqhal::core::kNorm);
//   ... call the library ...
//   EXPECT_TRUE(log.contains("command not found"));
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kqhal.h"

namespace kqhal::test {

class LogCapture {
 public:
  // Lines of `level` and above are collected (see g_debug_level).
  explicit LogCapture(int level = 0)
      : saved_level_(g_debug_level), saved_callback_(halprintcb), previous_(active_) {
    active_ = this;
    g_debug_level = level;
    kqHalRegisterPrintf(&collect);
  }
  ~LogCapture() {
    active_ = previous_;
    g_debug_level = saved_level_;
    kqHalRegisterPrintf(saved_callback_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line the callback received, in order, exactly as passed.
  const std::vector<std::string>& lines() const { return lines_; }
  // Whether some line contains `text`.
  bool contains(std::string_view text) const {
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void clear() { lines_.clear(); }

 private:
  static int collect(const char* line) {
    if (active_) active_->lines_.emplace_back(line);
    return 0;
  }

  static inline LogCapture* active_ = nullptr;
  int saved_level_;
  kqHalPrintCallback saved_callback_;
  LogCapture* previous_;
  std::vector<std::string> lines_;
};

}  // namespace kqhal::test
