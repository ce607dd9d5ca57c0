/*
 * Splits a descriptor's bytes into lines by draining a 512-byte chunk that is refilled when it
 * runs out, so a line may span several chunks.
 */
#include "os/line_reader.h"

#include <errno.h>

#include "os/kernel.h"
#include "os/unique_fd.h"

namespace kqhal::os {

bool LineReader::fill() {
  if (failed_) return false;
  ssize_t n;
  do {
    n = kernel().read(fd_, chunk_, sizeof chunk_);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // Only an error is remembered, and it stops further reads; end of file is not, so a later call
    // asks the kernel again.
    failed_ = n < 0;
    return false;
  }
  pos_ = 0;
  len_ = static_cast<size_t>(n);
  return true;
}

ssize_t LineReader::next(char* buf, size_t cap) {
  size_t stored = 0;
  size_t length = 0;
  for (;;) {
    if (pos_ == len_ && !fill()) break;
    char c = chunk_[pos_++];
    ++length;
    // Keeps one byte for the terminator: with cap 8, a 20-character line stores 7 characters and
    // returns 20.
    if (stored + 1 < cap) buf[stored++] = c;
    if (c == '\n') break;
  }
  if (cap > 0) buf[stored] = '\0';
  // A last line without a newline still returns its length; -1 means no byte was consumed.
  if (length == 0) return -1;
  return static_cast<ssize_t>(length);
}

FirstLine read_first_line(const char* path, char* buf, size_t cap) {
  FirstLine result;
  if (cap > 0) buf[0] = '\0';
  UniqueFd fd(kernel().open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return result;
  result.opened = true;
  LineReader reader(fd.get());
  result.length = reader.next(buf, cap);
  return result;
}

bool read_up_to(int fd, char* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = kernel().read(fd, buf + got, len - got);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace kqhal::os
