// A whole file read into a string, for tests that compare what a program
// wrote or a board keeps.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kqhal::test {

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kqhal::test
