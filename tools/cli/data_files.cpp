/*
 * Moves a command's data through plain descriptors, turning failed system calls into ToolError and
 * Ctrl-C into Interrupted. An output is opened by its constructor, filled by write() or fill(),
 * and ended by close(), which reports errors that surface late; the destructor just releases what
 * is left. owned_ tells descriptors opened here from the standard streams, which are never closed,
 * synced or removed.
 */
#include "tools/cli/data_files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tools/cli/interrupt.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

std::string reason() { return strerror(errno); }

}  // namespace

bool names_stdout(const std::string& path) {
  // The spellings are compared exactly, so "./-" still reaches a file named "-".
  return path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

bool names_stdin(const std::string& path) {
  return path == "-" || path == "/dev/stdin" || path == "/dev/fd/0" || path == "/proc/self/fd/0";
}

DataOutput::DataOutput(Session& session, const std::string& path, bool private_file) {
  if (names_stdout(path)) {
    fd_ = session.take_stdout_for_data();
    name_ = "standard output";
    return;
  }
  name_ = path;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, private_file ? 0600 : 0666);
  if (fd_ < 0) throw ToolError("cannot create " + path + ": " + reason());
  owned_ = true;
  // For a file with mode 0644, 0644 & 077 is 044, not zero, so the mode becomes 0644 & 0700 =
  // 0600.
  struct stat st{};
  // A file that already existed keeps its permissions through O_CREAT; one
  // that is to hold secrets loses every permission but its owner's. Only a
  // regular file: /dev/null and pipes are not ours to change.
  if (private_file && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 &&
      fchmod(fd_, st.st_mode & 0700) != 0) {
    throw ToolError("cannot make " + path + " private to its owner: " + reason());
  }
}

DataOutput::~DataOutput() {
  // Reached with an open descriptor when close() was not called or its fsync failed; a close()
  // that got further has set fd_ to -1.
  if (owned_ && fd_ >= 0) ::close(fd_);
}

void DataOutput::write(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    ssize_t n = ::write(fd_, bytes, length);
    if (n < 0 && errno == EINTR) continue;  // a pipe's reader is slow; Ctrl-C is seen between pieces
    // A result of 0 counts as a failure, since retrying it could loop forever. It sets no errno,
    // hence the fixed wording.
    if (n <= 0) throw ToolError("cannot write " + name_ + ": " + (n < 0 ? reason() : "nothing written"));
    bytes += n;
    length -= static_cast<size_t>(n);
    bytes_ += static_cast<uint64_t>(n);
  }
}

void DataOutput::stop_if_interrupted(const std::string& done) {
  if (!interrupted()) return;
  if (!owned_) throw Interrupted("interrupted: " + done + "; " + counted(bytes_, "byte") + " went to " + name_);
  struct stat st{};
  // A device or pipe is left in place. After close() fd_ is -1 and fstat fails, so a finished file
  // is kept too.
  const bool removed = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::unlink(name_.c_str()) == 0;
  throw Interrupted("interrupted: " + done + (removed ? "; the partial " + name_ + " was removed"
                                                      : "; " + name_ + " holds the " + counted(bytes_, "byte") + " written"));
}

void DataOutput::fill(uint8_t byte, size_t length) {
  // At most 64 KiB is held in memory: 150000 bytes go out as 65536, 65536 and 18928.
  std::vector<uint8_t> chunk(std::min<size_t>(length, 1 << 16), byte);
  while (length > 0) {
    size_t n = std::min(length, chunk.size());
    write(chunk.data(), n);
    length -= n;
  }
}

void DataOutput::close() {
  if (!owned_) return;
  struct stat st{};
  // Data a command reports as written is on the medium; fsync does not
  // apply to pipes and character devices.
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && fsync(fd_) != 0)
    throw ToolError("cannot write " + name_ + ": " + reason());
  int fd = fd_;
  // Cleared before closing, so that the destructor does not close the same number again if the
  // next line throws.
  fd_ = -1;
  if (::close(fd) != 0) throw ToolError("cannot write " + name_ + ": " + reason());
}

DataInput::DataInput(const std::string& path) {
  if (names_stdin(path)) {
    fd_ = STDIN_FILENO;
    name_ = "standard input";
  } else {
    name_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw ToolError("cannot read " + path + ": " + reason());
    owned_ = true;
  }
  struct stat st{};
  if (fstat(fd_, &st) != 0) throw ToolError("cannot read " + name_ + ": " + reason());
  // Opening a directory for reading succeeds, so it is refused here rather than at the first read.
  if (S_ISDIR(st.st_mode)) throw ToolError("cannot read " + name_ + ": " + strerror(EISDIR));
  if (S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
}

DataInput::~DataInput() {
  if (owned_) ::close(fd_);
}

size_t DataInput::read_full(void* buffer, size_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  while (got < length) {
    ssize_t n = ::read(fd_, bytes + got, length - got);
    // Without a pending Ctrl-C an interrupted read is retried; with one, the bytes so far are
    // returned as a short count.
    if (n < 0 && errno == EINTR && interrupted()) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ToolError("cannot read " + name_ + ": " + reason());
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

std::vector<uint8_t> DataInput::read_all(uint64_t limit, const std::string& what) {
  // Refuses a regular file before reading it. The check in the loop covers inputs of unknown size
  // and files that grow meanwhile.
  if (size_ && *size_ > limit)
    throw ToolError(name_ + " holds " + counted(*size_, "byte") + "; " + what + " holds " + counted(limit, "byte"));
  std::vector<uint8_t> data;
  uint8_t chunk[1 << 16];
  for (;;) {
    size_t n = read_full(chunk, sizeof chunk);
    // Must come before the short-piece test below: an interrupted read_full() also returns a short
    // count, which would pass for the end of the input.
    stop_if_interrupted("while reading " + name_ + ", nothing written", {{"written_bytes", 0}});
    if (data.size() + n > limit)
      throw ToolError(name_ + " holds more than " + counted(limit, "byte") + ", all that " + what + " holds");
    data.insert(data.end(), chunk, chunk + n);
    // An input of exactly 65536 bytes fills one piece, and the next read returns 0 and ends the
    // loop.
    if (n < sizeof chunk) return data;
  }
}

}  // namespace kqhal::tools
