// Descriptors this process has open, for leak checks on the real kernel.
#pragma once

#include <filesystem>

namespace kqhal::test {

// (The count includes the descriptor of the listing itself, the same every
// time, so compare counts rather than read one.)
inline int open_descriptor_count() {
  int n = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace kqhal::test
