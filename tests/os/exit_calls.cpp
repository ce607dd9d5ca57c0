// An application that calls the library after main has returned: from an
// atexit handler and from the destructor of a static object constructed
// before the library was first used. Both calls must reach the real kernel
// and answer as they do during main. Exits 1 when a call misbehaves (a
// destroyed kernel object aborts the process instead).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "kqhal.h"

namespace {

bool atexit_ran = false;

// A state query of a node that does not exist asks the kernel whether the
// path exists, and answers -1; the tick reads the kernel's clock.
bool library_answers(const char* when) {
  const bool ok = kqHalGetDevState_byName(0x301, 0, "/dev/kqhal-exit-test-none") == -1;
  const int tick = get_current_tick();
  printf("%s: state query %s, tick %d\n", when, ok ? "answered -1" : "gave the wrong answer", tick);
  fflush(stdout);
  return ok;
}

void at_exit() {
  atexit_ran = true;
  if (!library_answers("atexit handler")) _exit(1);
}

struct CallsOnDestruction {
  ~CallsOnDestruction() {
    if (!library_answers("static destructor") || !atexit_ran) _exit(1);
  }
};

// Constructed before main, so destroyed after everything the library set
// up on its first use.
CallsOnDestruction calls_on_destruction;

}  // namespace

int main() {
  if (atexit(at_exit) != 0) return 1;
  return library_answers("main") ? 0 : 1;
}
