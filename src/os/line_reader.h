// Reads text files (sysfs, procfs, version files) line by line through the
// kernel boundary, the way getline() would, into caller-sized buffers.
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace kqhal::os {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // Reads the next line, its newline included, into buf and terminates it.
  // A line longer than cap - 1 characters is stored cut there. Returns the
  // whole line's length, as getline() does (so a caller can tell a cut
  // line), or -1 at end of file (nothing read) or on a read error.
  ssize_t next(char* buf, size_t cap);

 private:
  bool fill();

  int fd_;
  char chunk_[512];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool failed_ = false;
};

struct FirstLine {
  bool opened = false;  // the file could be opened
  ssize_t length = -1;  // the line's length, -1 for an empty or unreadable file
};

// Opens path read-only, reads its first line into buf and closes it again.
FirstLine read_first_line(const char* path, char* buf, size_t cap);

// Reads up to `len` bytes of the descriptor into `buf`, stopping early at
// end of file (nothing is terminated). false on a read error.
bool read_up_to(int fd, char* buf, size_t len);

}  // namespace kqhal::os
