// An exclusive advisory lock (flock) on an MTD device, /dev/mtdN, held
// through a descriptor of its own: the lock belongs to that open, so every
// other open of the device, in this process or another, is refused or
// waits, and the kernel drops the lock when the descriptor is closed or
// its process dies. The bad-block manager holds one for as long as a
// managed handle is open; "sys.info" writers hold one for their turn.
#pragma once

namespace kqhal::mtd {

enum class LockWait {
  kNever,  // refused at once (EWOULDBLOCK) while another open holds it
  kTurn,   // waits until the holder lets go
};

// Opens /dev/mtd<index> (read-only, close-on-exec) and takes the lock.
// Returns the descriptor that holds it (closing it lets go), or -1 with
// errno set: EWOULDBLOCK for a lock held elsewhere with kNever, else the
// open's or the lock's error. A wait interrupted by a signal goes on.
int lock_device(int index, LockWait wait);

}  // namespace kqhal::mtd
