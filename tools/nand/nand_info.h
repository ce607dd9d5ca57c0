// kqhal nand info [PART]: the partitions the kernel lists, as a table, or
// one in detail: what mtdinfo shows of it (type, sizes, eraseblocks, the
// minimum I/O unit and sub-page size, the spare bytes, the character
// device's numbers, whether it is writable) and what neither mtdinfo nor
// the table shows: the spare bytes free for users (oobavail), the ECC's
// strength and step, its bit-flip threshold and statistics, and the bad
// blocks by number beside the kernel's own count of them.
#pragma once

#include <string>

#include "tools/cli/session.h"

namespace kqhal::tools {

// `part` empty: every partition. With `bbm`, the bad-block manager's view
// of "raw" is added.
int nand_info(Session& s, const std::string& part, bool bbm, bool in_bytes);

}  // namespace kqhal::tools
