// The file tree of a capture: the board paths the library reads, read
// through the kernel boundary (so `--trace` shows every request, and a
// simulated board can be captured like a real one) and kept as entries of
// the captured board's tree.
//
// A path is kept as the kernel resolves it: every symlink met on the way
// (a /sys/block link, a SCSI disk's "device" link, a driver's "module"
// link) is kept with its own text, and what lies behind it at the place
// the link leads to, with each directory above it, so that the library's
// existence tests and link reads find on the replay what they found here.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/kernel/boundary.h"
#include "sim/board/board_store.h"
#include "sim/board/captured_board.h"

namespace kqhal::tools {

// Why a path could not be taken: missing (ENOENT, ENOTDIR) or unreadable
// (any other errno).
struct PathFailure {
  int err = 0;
  bool at_open = true;  // the open failed; else a read
  bool missing() const;
  // "missing" or "unreadable: <the system's reason>".
  std::string text() const;
};

class TreeReader {
 public:
  // Reads the file at `path`, keeps it, and returns its content; on failure
  // returns nullopt and, when `failure` is given, why. A file that exists
  // but is refused (its open or read fails) is kept as a refused file.
  std::optional<std::string> file(const std::string& path, PathFailure* failure = nullptr);
  // Reads the file without keeping it (a file the simulated board renders
  // itself, such as an MTD attribute).
  std::optional<std::string> peek(const std::string& path, PathFailure* failure = nullptr);
  // Keeps the directory `path` (resolved) with every directory above it,
  // when it exists: what an existence test finds. Returns whether it does.
  bool directory(const std::string& path);
  // Keeps a file with this content, made up by the capture where the
  // kernel shows the same thing in another way.
  void add_file(const std::string& path, const std::string& content);
  // The text of the link at `path` (kept), or nullopt when it is none.
  std::optional<std::string> link(const std::string& path);
  // Whether `path` exists, as access(F_OK) answers.
  static bool exists(const std::string& path);

  // The kept entries: directories, links and files, parents first.
  std::vector<sim::TreeEntry> entries() const;
  size_t files() const { return files_.size(); }
  // The files the kernel refused, at their resolved paths.
  const std::vector<sim::RefusedFile>& refused() const { return refused_; }

  // `path` with every link on the way followed (and kept).
  std::string resolve(const std::string& path);

 private:
  void keep_directories(const std::string& path);

  std::map<std::string, std::optional<std::string>> link_cache_;  // path -> its link text, or none
  std::map<std::string, std::string> links_;
  std::set<std::string> directories_;
  std::map<std::string, std::string> files_;
  std::vector<sim::RefusedFile> refused_;
};

// The absolute board path a link at `link_path` with text `text` leads to.
std::string link_target(const std::string& link_path, const std::string& text);

// Reads a whole file through `kernel` (at most `limit` bytes): its content,
// or nullopt with errno set (and `failure`, when given, saying where).
std::optional<std::string> read_board_file(os::Kernel& kernel, const std::string& path, PathFailure* failure = nullptr,
                                           size_t limit = 1 << 20);

}  // namespace kqhal::tools
