/*
 * Turns a directory tree into one sequential stream and back. Packing lists the tree, sorts it and
 * sends each entry through Writer, which buffers the output; unpacking pulls the entries through
 * Reader in the same order and recreates them under the target directory. Both classes remember a
 * failure, so callers can do several reads or writes and check once. The two directions must agree
 * field by field, since nothing but the order of the bytes separates one field from the next.
 */
#include "vm/board_archive.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace kqhal::vm {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[] = "KQHAL-DIRECTORY-ARCHIVE 1\n";
// Both sides depend on this size: the packer cuts data into pieces no longer than this, and the
// unpacker refuses longer ones because its buffer is this big.
constexpr size_t kPiece = 64 * 1024;

class Writer {
 public:
  // Without O_CREAT the output must already exist, and without O_TRUNC old bytes behind the
  // archive stay; the end mark tells the reader where to stop.
  explicit Writer(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {}
  // Closing does not flush: what is still in the buffer is lost unless finish was called first.
  ~Writer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0 && !failed_; }
  void bytes(const void* p, size_t len) {
    const auto* c = static_cast<const char*>(p);
    buffer_.insert(buffer_.end(), c, c + len);
    // Small fields gather in memory until there is 1 MiB to write, instead of costing one system
    // call each.
    if (buffer_.size() >= (1 << 20)) flush();
  }
  void u8(uint8_t v) { bytes(&v, 1); }
  void u32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    bytes(b, 4);
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  void text(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    bytes(s.data(), s.size());
  }
  bool finish() {
    flush();
    // The fsync makes errors that show up only when data reaches the device count as a failed
    // pack.
    if (fd_ >= 0 && ::fsync(fd_) != 0) failed_ = true;
    return ok();
  }

 private:
  void flush() {
    if (buffer_.empty()) return;
    size_t at = 0;
    // A write may take only part of the buffer, so the loop goes on from where it stopped. On
    // failure the rest is dropped, and failed_ stays set so that finish reports it.
    while (at < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
      if (n <= 0) {
        failed_ = true;
        break;
      }
      at += static_cast<size_t>(n);
    }
    buffer_.clear();
  }

  int fd_;
  bool failed_ = false;
  std::vector<char> buffer_;
};

// The pieces of [from, to) of `fd`, read.
bool pack_data(Writer& w, int fd, uint64_t from, uint64_t to) {
  std::vector<char> piece(kPiece);
  for (uint64_t done = from; done < to;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, to - done));
    // A short read fails the pack too, for example when the file shrank after its size was taken.
    if (::pread(fd, piece.data(), n, static_cast<off_t>(done)) != static_cast<ssize_t>(n)) return false;
    const bool uniform = std::all_of(piece.begin(), piece.begin() + static_cast<long>(n), [&](char c) { return c == piece[0]; });
    // A full piece of one repeated byte takes 6 bytes in the archive: the kind, four for the
    // length and the byte itself. Any other full piece takes 5 bytes more than its data.
    w.u8(uniform ? 'u' : 'b');
    w.u32(static_cast<uint32_t>(n));
    if (uniform) w.u8(static_cast<uint8_t>(piece[0]));
    else w.bytes(piece.data(), n);
    done += n;
  }
  return true;
}

// A file's size and pieces. The holes of a sparse file (a disk image of
// many GiB) are not read: each is one 'z' piece.
bool pack_file(Writer& w, const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // The size goes out before the pieces, and the unpacker counts pieces until they add up to it.
  w.u64(size);
  // Each round stores either the hole at the current position or the data run there. A 1 MiB file
  // with data only from 64 KiB to 128 KiB gives a hole of 65536, one data piece, then a hole of
  // 917504.
  for (uint64_t at = 0; ok && at < size;) {
    off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) data = static_cast<off_t>(size);  // a hole to the end
    if (static_cast<uint64_t>(data) > at) {
      w.u8('z');
      w.u64(static_cast<uint64_t>(data) - at);
      at = static_cast<uint64_t>(data);
      continue;
    }
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = static_cast<off_t>(size);
    ok = pack_data(w, fd, at, static_cast<uint64_t>(hole));
    at = static_cast<uint64_t>(hole);
  }
  ::close(fd);
  return ok;
}

// A failed read leaves the stream failed, so later reads fail as well. Values read after that mean
// nothing, and callers must check ok before they rely on them.
class Reader {
 public:
  explicit Reader(const std::string& path) : in_(path, std::ios::binary) {}
  bool ok() const { return static_cast<bool>(in_); }
  bool bytes(void* p, size_t len) { return static_cast<bool>(in_.read(static_cast<char*>(p), static_cast<std::streamsize>(len))); }
  uint8_t u8() {
    uint8_t v = 0;
    bytes(&v, 1);
    return v;
  }
  uint32_t u32() {
    uint8_t b[4] = {};
    bytes(b, 4);
    // The top byte is widened to unsigned first, because shifting a value of 128 or more by 24
    // would not fit in an int.
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  uint64_t u64() {
    // The low half is read in a statement of its own: within one expression the compiler could
    // call the two reads in either order.
    const uint64_t low = u32();
    return low | uint64_t{u32()} << 32;
  }
  std::string text() {
    const uint32_t n = u32();
    // The limit keeps a damaged length from asking for up to 4 GiB of memory; the stream is marked
    // failed so that the caller's ok check catches it.
    if (n > 65536) {
      in_.setstate(std::ios::failbit);
      return "";
    }
    std::string s(n, '\0');
    bytes(s.data(), n);
    return s;
  }

 private:
  std::ifstream in_;
};

bool unpack_file(Reader& r, const fs::path& path, uint32_t mode) {
  // O_EXCL refuses a path that already exists, including a link. The mode applies to later opens,
  // so even a read-only file can be filled through this descriptor.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const uint64_t size = r.u64();
  std::vector<char> piece(kPiece);
  bool ok = true;
  for (uint64_t done = 0; ok && done < size;) {
    const uint8_t kind = r.u8();
    if (kind == 'z') {
      const uint64_t hole = r.u64();
      // A hole of length 0 would never advance the loop, and one longer than what is left would
      // overrun the file's size.
      ok = r.ok() && hole > 0 && hole <= size - done;
      done += hole;
      continue;
    }
    const uint32_t n = r.u32();
    // Checked before the buffer is filled, as n is used as the length of both memset and the read.
    if (n == 0 || n > kPiece || n > size - done) {
      ok = false;
      break;
    }
    const uint8_t byte = kind == 'u' ? r.u8() : 0;
    if (kind == 'u') memset(piece.data(), byte, n);
    else if (kind != 'b' || !r.bytes(piece.data(), n)) ok = false;
    // Pieces of zeros stay holes, as in the disks' sparse images.
    const bool hole = kind == 'u' && byte == 0;
    ok = ok && r.ok() && (hole || ::pwrite(fd, piece.data(), n, static_cast<off_t>(done)) == static_cast<ssize_t>(n));
    done += n;
  }
  // Skipped zeros at the end have not extended the file, so its length is set here; a file of
  // zeros only gets its whole size this way.
  ok = ok && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool pack_directory(const std::string& dir, const std::string& out) {
  Writer w(out);
  if (!w.ok()) {
    fprintf(stderr, "pack: cannot open %s: %s\n", out.c_str(), strerror(errno));
    return false;
  }
  w.bytes(kMagic, sizeof kMagic - 1);
  std::vector<fs::path> entries;
  // The iterator does not list dir itself, so the mode of the top directory is not stored.
  for (auto& e : fs::recursive_directory_iterator(dir)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());  // a directory before what it holds
  for (const fs::path& p : entries) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return false;
    const std::string rel = p.lexically_relative(dir).string();  // links not followed
    const uint8_t kind = S_ISLNK(st.st_mode) ? 'l' : S_ISDIR(st.st_mode) ? 'd' : 'f';
    w.u8(kind);
    w.u32(st.st_mode & 07777);
    w.text(rel);
    if (kind == 'l') w.text(fs::read_symlink(p).string());
    if (kind == 'f' && !pack_file(w, p)) {
      fprintf(stderr, "pack: cannot read %s\n", p.c_str());
      return false;
    }
  }
  // With this mark the unpacker can tell a complete archive from one cut between two entries.
  w.u8('e');
  if (!w.finish()) {
    fprintf(stderr, "pack: cannot write %s: %s\n", out.c_str(), strerror(errno));
    return false;
  }
  return true;
}

bool unpack_directory(const std::string& archive, const std::string& dir, std::string& error) {
  Reader r(archive);
  char magic[sizeof kMagic - 1] = {};
  if (!r.ok() || !r.bytes(magic, sizeof magic) || memcmp(magic, kMagic, sizeof magic) != 0) {
    error = archive + " holds no directory archive (did the guest pack its capture?)";
    return false;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir + ": " + ec.message();
    return false;
  }
  // Modes wait here because a directory without write permission could refuse the entries still to
  // be created in it.
  std::vector<std::pair<fs::path, uint32_t>> directory_modes;
  for (;;) {
    const uint8_t kind = r.u8();
    if (!r.ok()) break;
    // Going backwards handles inner directories before outer ones, since an outer mode without
    // search permission could block the way to the inner ones.
    if (kind == 'e') {
      // Directories get their modes last, once what they hold is in place.
      for (auto it = directory_modes.rbegin(); it != directory_modes.rend(); ++it) ::chmod(it->first.c_str(), it->second);
      return true;
    }
    const uint32_t mode = r.u32();
    const std::string rel = r.text();
    const fs::path relative(rel);
    // Joining an absolute path to dir would drop dir altogether, and a ".." part could climb out
    // of it.
    if (!r.ok() || rel.empty() || relative.is_absolute() ||
        std::any_of(relative.begin(), relative.end(), [](const fs::path& c) { return c == ".."; })) {
      break;
    }
    const fs::path at = fs::path(dir) / rel;
    if (kind == 'd') {
      fs::create_directories(at, ec);
      directory_modes.push_back({at, mode});
    } else if (kind == 'l') {
      fs::create_symlink(r.text(), at, ec);
    } else if (kind != 'f' || !unpack_file(r, at, mode)) {
      error = "cannot unpack " + rel + " from " + archive;
      return false;
    }
    // Only the directory and link branches set ec; a file that fails has already returned above.
    if (ec) {
      error = "cannot unpack " + rel + ": " + ec.message();
      return false;
    }
  }
  error = archive + " ends before its end mark";
  return false;
}

}  // namespace kqhal::vm
