#include "tools/failure_witness.h"

#include <errno.h>
#include <sys/ioctl.h>

#include <mtd/mtd-abi.h>

namespace kqhal::tools {

template <typename R>
R FailureWitness::watch(R result) {
  if (result < 0) last_errno_ = errno;
  return result;
}

int FailureWitness::ioctl(int fd, unsigned long request, void* arg) {
  const int result = inner_.ioctl(fd, request, arg);
  // The MTD requests that move or erase data; not the queries, nor the
  // disk driver's state request that follows a failed sector transfer.
  const bool transfer = request == MEMERASE || request == MEMWRITE || request == MEMWRITEOOB || request == MEMREADOOB;
  return transfer ? watch(result) : result;
}

}  // namespace kqhal::tools
