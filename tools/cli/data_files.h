// The files a command reads its data from or writes its data into: a path,
// or "-" for standard input or output. "/dev/stdout" (and its /proc and
// /dev/fd spellings) also means the process's standard output: the session
// points descriptor 1 away from it while library calls run, and opening
// the name would reach that instead. Every failure is a ToolError naming
// the file and giving the system's reason.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/cli/session.h"

namespace kqhal::tools {

// Whether `path` names standard output, or standard input, rather than a
// file.
bool names_stdout(const std::string& path);
bool names_stdin(const std::string& path);

class DataOutput {
 public:
  // Creates (or truncates) `path`, or takes standard output for "-".
  // `private_file`: the data may hold secrets, so the file is created
  // readable and writable by its owner only (0600), and a regular file
  // that already exists loses every permission but its owner's.
  DataOutput(Session& session, const std::string& path, bool private_file = false);
  ~DataOutput();
  DataOutput(const DataOutput&) = delete;
  DataOutput& operator=(const DataOutput&) = delete;

  void write(const void* data, size_t length);
  // Writes `length` bytes of `byte`.
  void fill(uint8_t byte, size_t length);
  // Ends the output; a file is synced to its medium. Throws on failure.
  void close();
  // "standard output", or the path.
  const std::string& name() const { return name_; }
  // The bytes written so far.
  uint64_t bytes() const { return bytes_; }
  // After Ctrl-C (interrupt.h): removes the partial file and throws
  // Interrupted("interrupted: <done>; the partial FILE was removed"); on
  // standard output it says how many bytes went there. Else nothing.
  void stop_if_interrupted(const std::string& done);

 private:
  int fd_ = -1;
  bool owned_ = false;
  std::string name_;
  uint64_t bytes_ = 0;
};

class DataInput {
 public:
  // Opens `path` for reading, or takes standard input for "-".
  explicit DataInput(const std::string& path);
  ~DataInput();
  DataInput(const DataInput&) = delete;
  DataInput& operator=(const DataInput&) = delete;

  // The size of a regular file; nothing for a pipe or a terminal.
  std::optional<uint64_t> size() const { return size_; }
  // Reads until `length` bytes arrived or the input ended; returns the
  // bytes read (fewer only at the end, or when Ctrl-C interrupted a wait
  // for a pipe: callers look at interrupted() after each read).
  size_t read_full(void* buffer, size_t length);
  // The whole input; refuses one longer than `limit` bytes, saying `what`
  // it must fit. Ctrl-C stops it (Interrupted: nothing was written).
  std::vector<uint8_t> read_all(uint64_t limit, const std::string& what);
  // "standard input", or the path.
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  bool owned_ = false;
  std::string name_;
  std::optional<uint64_t> size_;
};

}  // namespace kqhal::tools
