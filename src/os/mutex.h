// The lock of a process-wide table (the MTD item table, the device
// registry): a plain mutex that callers may block on, for the short updates
// and lookups of such a table. It is constant-initialized, so a table's lock
// works before any constructor has run and after every destructor has.
#pragma once

#include <pthread.h>

namespace kqhal::os {

class Mutex {
 public:
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();

 private:
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// Holds a Mutex for the lifetime of the object.
class MutexGuard {
 public:
  explicit MutexGuard(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexGuard() { mutex_.unlock(); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace kqhal::os
