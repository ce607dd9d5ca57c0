// The progress bar of long transfers: on standard error, only when that is
// a terminal and the command is not quiet, redrawn in place at most five
// times a second. It shows the bytes done (of the total, when known), the
// rate, and the time left:
//
//   reading  12.5 MiB / 32 MiB [###########.................]  39%  48.2 MiB/s  0:00 left
//
// A transfer is long when it moves 16 MiB or more, or lasts a second.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>

namespace kqhal::tools {

class Progress {
 public:
  // `total` 0: not known in advance (a pipe).
  Progress(std::string what, uint64_t total, bool quiet);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(uint64_t done);
  // Draws the last state and ends the line, when the bar was shown.
  void finish();

 private:
  double elapsed() const;
  void draw(uint64_t done);

  std::string what_;
  uint64_t total_;
  bool enabled_;
  bool shown_ = false;
  bool finished_ = false;
  uint64_t done_ = 0;
  timespec start_{};
  double last_draw_ = -1;
};

}  // namespace kqhal::tools
