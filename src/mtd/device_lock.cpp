#include "mtd/device_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>

#include "os/kernel.h"

namespace kqhal::mtd {

int lock_device(int index, LockWait wait) {
  char node[32];
  snprintf(node, sizeof node, "/dev/mtd%d", index);
  // Read-only is enough: flock asks for no access to the file.
  const int fd = os::kernel().open(node, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int operation = wait == LockWait::kNever ? LOCK_EX | LOCK_NB : LOCK_EX;
  int rc;
  do {
    rc = os::kernel().flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return fd;
  const int err = errno;
  os::kernel().close(fd);
  errno = err;
  return -1;
}

}  // namespace kqhal::mtd
