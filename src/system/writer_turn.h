// The turn of a "sys.info" writer: an exclusive flock of the partition's
// MTD device (mtd/device_lock.h), held from before the writer reads the
// current record to after its last program, so that writers in other
// processes and threads wait for it and no change reported as stored is
// lost to another writer's read-modify-write.
//
// The wait has no bound: a holder does one read and one rewrite of every
// slot and lets go (the kernel lets go for it when it dies), so a writer
// waits no longer than the writes before it take, while a bounded wait
// would only turn a slow holder into a change reported as not stored. The
// boot chain and the recovery system do not run beside applications.
#pragma once

#include "kqhal_nand.h"
#include "os/unique_fd.h"

namespace kqhal::sysinfo {

class WriterTurn {
 public:
  // No turn held.
  WriterTurn() = default;
  // Waits for the turn on the device of `handle`'s partition (a plain
  // handle the library gave out and that is open). When it cannot be had
  // (the device cannot be opened or locked), logs an ERR line for the
  // exported call `func` and holds nothing.
  WriterTurn(const NandHandle* handle, const char* func);

  bool held() const { return fd_.valid(); }

 private:
  os::UniqueFd fd_;
};

}  // namespace kqhal::sysinfo
