#include "os/kernel.h"

#include "os/linux_kernel.h"

namespace kqhal::os {
namespace {

Kernel& linux_kernel() {
  static LinuxKernel instance;
  return instance;
}

Kernel* current = nullptr;

}  // namespace

Kernel& kernel() { return current ? *current : linux_kernel(); }

ScopedKernel::ScopedKernel(Kernel& replacement) : previous_(current) { current = &replacement; }

ScopedKernel::~ScopedKernel() { current = previous_; }

}  // namespace kqhal::os
