#include "tools/cli/failure_witness.h"

#include <errno.h>
#include <sys/ioctl.h>

#include <mtd/mtd-abi.h>

namespace kqhal::tools {

int FailureWitness::ioctl(int fd, unsigned long request, void* arg) {
  const int result = inner_.ioctl(fd, request, arg);
  // The MTD requests that move or erase data; not the queries, nor the
  // disk driver's state request that follows a failed sector transfer.
  const bool transfer = request == MEMERASE || request == MEMWRITE || request == MEMWRITEOOB || request == MEMREADOOB;
  return transfer ? watch(result) : result;
}

FailureWitness* current_witness() { return dynamic_cast<FailureWitness*>(&os::kernel()); }

}  // namespace kqhal::tools
