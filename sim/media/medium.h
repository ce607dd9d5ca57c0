// The bytes behind a simulated disk or NAND chip, in two kinds behind one
// interface:
//
//   MemoryMedium  (sim/media/memory_medium.h) sparse chunks in the process's
//                 memory: what tests and benchmarks build boards on;
//   FileMedium    (sim/media/file_medium.h) a file of a board kept in a
//                 directory, read and written in place with positioned
//                 transfers, so every process that opens the board shares
//                 the same bytes and a process that dies leaves what it
//                 wrote.
//
// Bytes never written read as the medium's blank byte: zero for a disk,
// 0xFF (erased) for a NAND chip.
//
// Atomicity across processes: an operation that must look indivisible to
// other processes (a NAND page program, a block erase) holds a RangeLock on
// the bytes it reads and changes. A memory medium belongs to one process,
// whose board already serialises its calls, so its locks cost nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <span>

namespace kqhal::sim {

// A lock on a byte range of a medium, released when it goes. An empty lock
// (a memory medium's) holds nothing; a failed one holds nothing and carries
// the errno value of the failure, which the operation reports instead of
// running unguarded.
class RangeLock {
 public:
  RangeLock() = default;
  RangeLock(int fd, uint64_t offset, uint64_t len) : fd_(fd), offset_(offset), len_(len) {}
  static RangeLock failure(int err) {
    RangeLock lock;
    lock.error_ = err;
    return lock;
  }
  // 0, or why the lock could not be taken.
  int error() const { return error_; }
  ~RangeLock() { release(); }
  RangeLock(RangeLock&& other) noexcept { *this = static_cast<RangeLock&&>(other); }
  RangeLock& operator=(RangeLock&& other) noexcept;
  RangeLock(const RangeLock&) = delete;
  RangeLock& operator=(const RangeLock&) = delete;

 private:
  void release();

  int fd_ = -1;
  uint64_t offset_ = 0, len_ = 0;
  int error_ = 0;
};

class MemoryMedium;

class Medium {
 public:
  virtual ~Medium() = default;

  uint64_t size() const { return size_; }
  uint8_t blank() const { return blank_; }

  // Copies [offset, offset + len) into `out`. 0, or an errno value (EINVAL
  // for a range outside the medium; a file medium's I/O errors).
  virtual int read(uint64_t offset, void* out, size_t len) const = 0;
  // Stores `len` bytes of `in` at `offset`. 0 or an errno value.
  virtual int write(uint64_t offset, const void* in, size_t len) = 0;
  // Sets [offset, offset + len) to `byte`. 0 or an errno value.
  virtual int fill(uint64_t offset, uint64_t len, uint8_t byte) = 0;
  // Makes what was written durable (a file medium's data reach its disk).
  virtual int sync() { return 0; }
  // Holds [offset, offset + len) against other processes: shared for a
  // reader, exclusive for a writer; waits while another process holds a
  // conflicting lock.
  virtual RangeLock lock(uint64_t offset, uint64_t len, bool exclusive) = 0;
  // Bytes of storage the medium holds for written data (memory chunks, or
  // the file's allocated blocks).
  virtual uint64_t stored_bytes() const = 0;
  // A writable view of [offset, offset + len) in memory, for test fixtures.
  // Only a memory medium has one (inside one of its chunks); others throw
  // std::logic_error.
  virtual std::span<uint8_t> view(uint64_t offset, size_t len);

  // One byte (the blank byte where nothing was written, or on failure).
  uint8_t at(uint64_t offset) const;

  // A copy of the bytes in memory (a snapshot a test can restore).
  virtual std::unique_ptr<Medium> clone() const;
  // Makes this medium's bytes those of `source`, of the same size and
  // blank byte (std::invalid_argument otherwise). 0 or an errno value.
  virtual int assign(const Medium& source);
  // This medium as a memory medium, or null.
  virtual const MemoryMedium* as_memory() const { return nullptr; }

 protected:
  Medium(uint64_t size, uint8_t blank) : size_(size), blank_(blank) {}
  // Whether [offset, offset + len) lies inside the medium.
  bool inside(uint64_t offset, uint64_t len) const { return offset <= size_ && len <= size_ - offset; }

 private:
  uint64_t size_;
  uint8_t blank_;
};

}  // namespace kqhal::sim
