// The NAND handles kqhal_NandOpen has given out and kqhal_NandClose has not
// taken back.
//
// Every exported call on a handle asks here first and refuses any other
// pointer (closed, never opened, a storage handle) with its own invalid-
// parameter line and failure value, before it reads a byte of it: so such
// a pointer never reaches the spin lock, which would spin for ever on a
// word that is not a free lock, nor closes a partition another handle
// opened.
#pragma once

#include "nand/nand_handle.h"

namespace kqhal::nand {

// Makes a handle whose open completed one the calls accept.
void give_out(NandHandle* h);
// Whether `h` is an open handle. Never reads `*h`.
bool is_open(const NandHandle* h);
// Takes `h` back for its close: true when it was open (the caller then
// tears it down), false otherwise. Of two closes of one handle, one wins.
bool take_back(NandHandle* h);

}  // namespace kqhal::nand
