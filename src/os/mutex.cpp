#include "os/mutex.h"

namespace kqhal::os {

// The guards pair every lock with one unlock in the same thread, so neither
// call can fail in a way that needs handling.
void Mutex::lock() { pthread_mutex_lock(&mutex_); }
void Mutex::unlock() { pthread_mutex_unlock(&mutex_); }

}  // namespace kqhal::os
