/*
 * Keeps the open handles in one process-wide set, linked through each handle's own `open` member.
 */
#include "nand/open_handles.h"

namespace kqhal::nand {
namespace {

constinit core::LiveSet g_open;

}  // namespace

void give_out(NandHandle* h) { g_open.add(h, h->open); }

bool is_open(const NandHandle* h) { return g_open.contains(h); }

bool take_back(NandHandle* h) { return g_open.take(h); }

}  // namespace kqhal::nand
