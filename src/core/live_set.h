// The records the library has given out and not yet taken back: the
// storage handles of the open calls and the NAND handles of kqhal_NandOpen.
//
// A caller may pass any pointer where a handle is expected: one it never
// got, one it already closed, a handle of the other kind. Every call that
// moves data through a handle, locks it or frees it first asks the set of
// its kind, and refuses a pointer the set does not hold before it reads a
// byte of it: a record that is no longer live may be freed memory, or
// another allocation by now, so nothing about it can be learned from its
// contents. The lookup hashes the pointer's value and walks one short chain
// of live records under the set's lock, never the candidate's memory.
//
// Each record carries its own link, so adding a record allocates nothing
// and the set has no size limit. The set is constant-initialised: it works
// before any constructor has run and after every destructor has.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "os/mutex.h"

namespace kqhal::core {

// The link a record carries while it is in a LiveSet.
struct LiveLink {
  const void* record = nullptr;
  LiveLink* next = nullptr;
};

class LiveSet {
 public:
  constexpr LiveSet() = default;
  LiveSet(const LiveSet&) = delete;
  LiveSet& operator=(const LiveSet&) = delete;

  // Puts `record`, whose link is `link`, into the set. The record must not
  // be in it already.
  void add(const void* record, LiveLink& link);
  // Takes `record` out of the set. Returns whether it was in it: of two
  // threads taking the same record, exactly one gets true.
  bool take(const void* record);
  // Whether `record` is in the set. Never reads the record.
  bool contains(const void* record);

 private:
  static constexpr size_t kChains = 64;
  // The chain that `record`'s pointer value hashes to: 0 to kChains - 1.
  static size_t chain_of(const void* record);

  os::Mutex lock_;
  LiveLink* chains_[kChains] = {};
};

}  // namespace kqhal::core
