// What a capture took, what the board does not have, and what the capture
// left out and why: the summary it prints at the end, and the JSON of
// `--json sim capture`.
#pragma once

#include <stdio.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kqhal::tools {

class CaptureLog {
 public:
  // One line of what was captured, under a heading ("disks", "flash").
  void took(const std::string& heading, const std::string& line);
  // A file or device the library looks for that the kernel does not show:
  // the captured board shows none either.
  void absent(const std::string& what);
  // A file the kernel refuses to open or read, and why: the captured board
  // refuses it the same way.
  void refused(const std::string& what, const std::string& why);
  // Something left out (a partition the model cannot hold, a block that
  // cannot be read) and why.
  void left_out(const std::string& what, const std::string& why);

  // The summary for people: what was captured, by heading, then what the
  // board does not have, what its kernel refuses, and what was left out.
  void print(FILE* out, const std::string& dir) const;
  nlohmann::json json() const;

 private:
  struct Line {
    std::string heading, text;
  };
  std::vector<Line> taken_;
  std::vector<std::string> absent_;
  std::vector<Line> refused_;
  std::vector<Line> left_out_;
};

}  // namespace kqhal::tools
