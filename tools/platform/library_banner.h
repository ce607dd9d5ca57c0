// The library's version banner, as kqHalGetVersion writes it.
#pragma once

#include <string>

namespace kqhal::tools {

// The banner line the library writes to standard output (which the session
// points away from the results), caught through a pipe, without its
// newline; `bytes_written` gets what kqHalGetVersion returned. "" when no
// pipe could be made.
std::string library_banner(int* bytes_written);

}  // namespace kqhal::tools
