#include "sim/media/medium.h"

#include <errno.h>
#include <fcntl.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "sim/media/memory_medium.h"

namespace kqhal::sim {

RangeLock& RangeLock::operator=(RangeLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    offset_ = other.offset_;
    len_ = other.len_;
    error_ = other.error_;
  }
  return *this;
}

// An OFD lock goes with the open file description that took it: unlocking
// the same range through the same descriptor gives it back.
void RangeLock::release() {
  if (fd_ < 0) return;
  struct flock range{};
  range.l_type = F_UNLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset_);
  range.l_len = static_cast<off_t>(len_);
  const int saved = errno;
  ::fcntl(fd_, F_OFD_SETLK, &range);
  errno = saved;
  fd_ = -1;
}

std::span<uint8_t> Medium::view(uint64_t, size_t) {
  throw std::logic_error("only a memory medium has a view: read and write this medium instead");
}

uint8_t Medium::at(uint64_t offset) const {
  uint8_t b = blank_;
  if (read(offset, &b, 1) != 0) return blank_;
  return b;
}

// For a memory medium, the copy's assign takes its chunks whole.
std::unique_ptr<Medium> Medium::clone() const {
  auto copy = std::make_unique<MemoryMedium>(size_, blank_);
  if (copy->assign(*this) != 0) throw std::runtime_error("a medium that cannot be read cannot be copied");
  return copy;
}

int Medium::assign(const Medium& source) {
  if (source.size() != size_ || source.blank() != blank_) throw std::invalid_argument("media of different kinds");
  std::vector<uint8_t> piece(MemoryMedium::kChunkBytes);
  for (uint64_t at = 0; at < size_; at += piece.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), size_ - at));
    if (int err = source.read(at, piece.data(), n)) return err;
    if (int err = write(at, piece.data(), n)) return err;
  }
  return 0;
}

}  // namespace kqhal::sim
