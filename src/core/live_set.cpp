#include "core/live_set.h"

namespace kqhal::core {

size_t LiveSet::chain_of(const void* record) {
  // Allocations are aligned, so the low bits say nothing; the multiply
  // spreads the rest over the chains.
  const uint64_t bits = reinterpret_cast<uintptr_t>(record) >> 4;
  return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 58) % kChains;
}

void LiveSet::add(const void* record, LiveLink& link) {
  os::MutexGuard guard(lock_);
  LiveLink*& head = chains_[chain_of(record)];
  link.record = record;
  link.next = head;
  head = &link;
}

bool LiveSet::take(const void* record) {
  if (!record) return false;
  os::MutexGuard guard(lock_);
  for (LiveLink** at = &chains_[chain_of(record)]; *at; at = &(*at)->next) {
    if ((*at)->record == record) {
      LiveLink* found = *at;
      *at = found->next;
      found->next = nullptr;
      found->record = nullptr;
      return true;
    }
  }
  return false;
}

bool LiveSet::contains(const void* record) {
  if (!record) return false;
  os::MutexGuard guard(lock_);
  for (const LiveLink* link = chains_[chain_of(record)]; link; link = link->next) {
    if (link->record == record) return true;
  }
  return false;
}

}  // namespace kqhal::core
