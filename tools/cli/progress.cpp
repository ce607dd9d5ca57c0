/*
 * Draws a one-line transfer meter on standard error. The constructor takes the start time and
 * settles once whether drawing is allowed; update stores the byte count and throttles the calls to
 * draw, which marks the bar as shown. finish redraws the stored count and ends the line, while the
 * destructor ends it when finish was not reached.
 */
#include "tools/cli/progress.h"

#include <stdio.h>
#include <unistd.h>

#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

constexpr uint64_t kLongTransfer = 16u << 20;
constexpr double kLongSeconds = 1.0;
constexpr double kRedrawSeconds = 0.2;
constexpr int kBarWidth = 28;

std::string minutes_seconds(double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  char text[32];
  snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

Progress::Progress(std::string what, uint64_t total, bool quiet)
    : what_(std::move(what)), total_(total), enabled_(!quiet && isatty(STDERR_FILENO)) {
  clock_gettime(CLOCK_MONOTONIC, &start_);
}

Progress::~Progress() {
  // A transfer that failed half-way leaves the cursor on a fresh line for
  // the error message.
  if (shown_ && !finished_) fputc('\n', stderr);
}

double Progress::elapsed() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond difference may be negative and the sum still holds: from 5.9 s to 7.1 s it is 2
  // - 0.8 = 1.2.
  return static_cast<double>(now.tv_sec - start_.tv_sec) + static_cast<double>(now.tv_nsec - start_.tv_nsec) / 1e9;
}

void Progress::update(uint64_t done) {
  done_ = done;
  if (!enabled_) return;
  const double t = elapsed();
  const bool long_one = total_ >= kLongTransfer || total_ == 0 || t >= kLongSeconds;
  // A negative last_draw_ means nothing was drawn yet, so the first draw skips the wait.
  if (!long_one || (last_draw_ >= 0 && t - last_draw_ < kRedrawSeconds)) return;
  last_draw_ = t;
  draw(done);
}

void Progress::finish() {
  if (enabled_ && (shown_ || total_ >= kLongTransfer)) {
    draw(done_);
    fputc('\n', stderr);
  }
  finished_ = true;
}

void Progress::draw(uint64_t done) {
  const double t = elapsed();
  const double rate = t > 0 ? static_cast<double>(done) / t : 0;
  std::string line = "\r" + what_ + "  " + human_size(done);
  if (total_ > 0) {
    // 12 MiB of 32 MiB gives 28 * 12 / 32 = 10 marks. done must not exceed total_, or the count of
    // dots would go negative.
    const int filled = static_cast<int>(kBarWidth * done / total_);
    line += " / " + human_size(total_) + " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
    char percent[8];
    snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(100 * done / total_));
    line += percent;
  }
  line += "  " + human_size(static_cast<uint64_t>(rate)) + "/s";
  if (total_ > 0 && rate > 0) line += "  " + minutes_seconds(static_cast<double>(total_ - done) / rate) + " left";
  // Clears what a longer earlier line left behind.
  fprintf(stderr, "%s\033[K", line.c_str());
  fflush(stderr);
  shown_ = true;
}

}  // namespace kqhal::tools
