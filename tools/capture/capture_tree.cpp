/*
 * Reads board files and links through the kernel boundary and collects them as entries of a tree.
 * For a file, the content is read first, then its path is resolved link by link, and the content
 * is stored under the resolved path together with the directories above it. Link answers are
 * cached, also the answer that a path is no link, so prefixes shared by many paths are asked about
 * once. The list of entries is built from the collected sets and maps on request.
 */
#include "tools/capture/capture_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>


namespace kqhal::tools {
namespace {

// The components of an absolute path, lexically normal.
std::vector<std::string> components(const std::string& path) {
  // The root and the empty part that a trailing slash leaves are dropped: "/a/./b/" gives "a" and
  // "b".
  std::vector<std::string> parts;
  for (const auto& part : std::filesystem::path(path).lexically_normal()) {
    const std::string p = part.string();
    if (!p.empty() && p != "/") parts.push_back(p);
  }
  return parts;
}

// Joins the first `count` parts, so "a", "b", "c" with a count of 2 give "/a/b", and a count of 0
// gives the root. `count` must not exceed the number of parts.
std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += "/" + parts[i];
  return path.empty() ? "/" : path;
}

}  // namespace

bool PathFailure::missing() const { return err == ENOENT || err == ENOTDIR; }

std::string PathFailure::text() const { return missing() ? "missing" : std::string("unreadable: ") + strerror(err); }

std::string link_target(const std::string& link_path, const std::string& text) {
  namespace fs = std::filesystem;
  // An absolute text stands by itself, while a relative one starts at the directory that holds the
  // link: /sys/block/sda with the text "../devices/x" leads to /sys/devices/x.
  if (!text.empty() && text[0] == '/') return fs::path(text).lexically_normal().string();
  return (fs::path(link_path).parent_path() / text).lexically_normal().string();
}

std::optional<std::string> read_board_file(os::Kernel& kernel, const std::string& path, PathFailure* failure,
                                           size_t limit) {
  const int fd = kernel.open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // EIO stands in when errno is 0, so that a failure always carries a reason.
    if (failure) *failure = {errno ? errno : EIO, true};
    return std::nullopt;
  }
  std::string content;
  char buf[4096];
  bool failed = false;
  while (content.size() < limit) {
    // Asking for no more than `limit` leaves means a longer file yields its first `limit` bytes
    // and counts as read.
    const ssize_t n = kernel.read(fd, buf, std::min(sizeof buf, limit - content.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    content.append(buf, static_cast<size_t>(n));
  }
  // close may change errno, so the read's reason is saved before it and put back for the caller
  // afterwards.
  const int err = errno;
  kernel.close(fd);
  if (failed) {
    if (failure) *failure = {err ? err : EIO, false};
    errno = err;
    return std::nullopt;
  }
  return content;
}

bool TreeReader::exists(const std::string& path) { return os::kernel().access(path.c_str(), F_OK) == 0; }

std::optional<std::string> TreeReader::link(const std::string& path) {
  auto cached = link_cache_.find(path);
  if (cached != link_cache_.end()) return cached->second;
  char text[4096];
  const ssize_t n = os::kernel().readlink(path.c_str(), text, sizeof text - 1);
  std::optional<std::string> found;
  // readlink writes no terminating null, so the length comes from n. A negative n, for a missing
  // path as for one that is no link, is cached as none.
  if (n >= 0) found = std::string(text, static_cast<size_t>(n));
  link_cache_[path] = found;
  if (found) links_[path] = *found;
  return found;
}

std::string TreeReader::resolve(const std::string& path) {
  // Each prefix of the path is asked whether it is a link; a link's target
  // takes its place and the rest follows. Sysfs links never loop, but a
  // limit keeps a strange tree from doing so.
  std::vector<std::string> parts = components(path);
  // After a link the walk starts again at the first component, because the target may itself pass
  // through links. For /a/l/f with l leading to /b, i = 2 finds the link, the parts become "b" and
  // "f", and the next prefix asked is /b.
  for (size_t i = 1, hops = 0; i <= parts.size() && hops < 40; ++i) {
    const std::string prefix = joined(parts, i);
    const std::optional<std::string> text = link(prefix);
    if (!text) continue;
    ++hops;
    // The parts after the link are copied before `parts` is overwritten with the target's.
    std::vector<std::string> rest(parts.begin() + static_cast<long>(i), parts.end());
    parts = components(link_target(prefix, *text));
    i = 0;
    for (const std::string& r : rest) parts.push_back(r);
  }
  return joined(parts, parts.size());
}

void TreeReader::keep_directories(const std::string& path) {
  const std::vector<std::string> parts = components(path);
  for (size_t i = 1; i <= parts.size(); ++i) directories_.insert(joined(parts, i));
}

std::optional<std::string> TreeReader::peek(const std::string& path, PathFailure* failure) {
  return read_board_file(os::kernel(), path, failure);
}

std::optional<std::string> TreeReader::file(const std::string& path, PathFailure* failure) {
  PathFailure why;
  std::optional<std::string> content = peek(path, &why);
  if (failure) *failure = why;
  if (!content) {
    if (!why.missing() && exists(path)) {
      // Kept as it fails: an empty file in its place that the captured
      // board refuses the same way.
      const std::string at = resolve(path);
      add_file(at, "");
      // The errno goes into one of the two fields and 0 into the other: an open refused with
      // EACCES gives EACCES and 0, a read that fails with EIO gives 0 and EIO.
      refused_.push_back({at, why.at_open ? why.err : 0, why.at_open ? 0 : why.err});
    }
    return content;
  }
  const std::string at = resolve(path);
  keep_directories(std::filesystem::path(at).parent_path().string());
  files_[at] = *content;
  return content;
}

void TreeReader::add_file(const std::string& path, const std::string& content) {
  keep_directories(std::filesystem::path(path).parent_path().string());
  files_[path] = content;
}

bool TreeReader::directory(const std::string& path) {
  if (!exists(path)) return false;
  keep_directories(resolve(path));
  return true;
}

std::vector<sim::TreeEntry> TreeReader::entries() const {
  using Kind = sim::TreeEntry::Kind;
  std::vector<sim::TreeEntry> all;
  // A set orders a directory before what lies in it.
  for (const std::string& d : directories_) {
    // add_file does not resolve its path, so a link may also have been kept as a directory. The
    // link entry wins, since one path cannot be both.
    if (!links_.count(d)) all.push_back({Kind::kDirectory, d, ""});
  }
  for (const auto& [path, text] : links_) all.push_back({Kind::kLink, path, text});
  for (const auto& [path, content] : files_) all.push_back({Kind::kFile, path, content});
  return all;
}

}  // namespace kqhal::tools
