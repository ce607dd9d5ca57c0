#include "os/kernel.h"

#include "os/linux_kernel.h"

namespace kqhal::os {
namespace {

// The production kernel lives in static storage that is constant-initialized
// and never destroyed: the library works before any constructor has run and
// after every destructor has (atexit handlers, static destructors of the
// application), when a function-local static would already be gone.
union NeverDestroyed {
  constexpr NeverDestroyed() : kernel() {}
  ~NeverDestroyed() {}
  LinuxKernel kernel;
};

constinit NeverDestroyed production;
constinit Kernel* current = nullptr;

}  // namespace

Kernel& kernel() { return current ? *current : production.kernel; }

ScopedKernel::ScopedKernel(Kernel& replacement) : previous_(current) { current = &replacement; }

ScopedKernel::~ScopedKernel() { current = previous_; }

}  // namespace kqhal::os
