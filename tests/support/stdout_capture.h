// What a piece of code prints on standard output, for the line formats that
// bypass the print callback ("[LOG]" and "NandBbm" lines, banners, dumps).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kqhal::test {

// Standard output printed while `body` runs.
template <class Body>
std::string output_of(Body&& body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

}  // namespace kqhal::test
