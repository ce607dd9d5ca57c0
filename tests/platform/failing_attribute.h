// A sysfs attribute that fails as a driver's attribute can: its open, read
// or write ends with a chosen errno. Shown on the board at a path with
// Board::add_node, so the file exists for access() but every use of it goes
// through this node.
#pragma once

#include <memory>

#include "sim/kernel/device.h"

namespace kqhal::test {

class FailingAttribute : public sim::DeviceNode {
 public:
  int open_error = 0;   // non-zero: opens fail with it
  int read_error = 0;   // non-zero: reads fail with it
  int write_error = 0;  // non-zero: writes fail with it
  int short_write = -1; // not negative: writes report this many bytes

  std::unique_ptr<sim::OpenDevice> open(int) override {
    if (open_error) {
      errno = open_error;
      return nullptr;
    }
    return std::make_unique<Open>(*this);
  }

 private:
  struct Open : sim::OpenDevice {
    explicit Open(FailingAttribute& a) : attr(a) {}
    ssize_t read(void*, size_t) override { return attr.read_error ? sim::fail(attr.read_error) : 0; }
    ssize_t write(const void*, size_t len) override {
      if (attr.write_error) return sim::fail(attr.write_error);
      return attr.short_write >= 0 ? attr.short_write : static_cast<ssize_t>(len);
    }
    FailingAttribute& attr;
  };
};

}  // namespace kqhal::test
