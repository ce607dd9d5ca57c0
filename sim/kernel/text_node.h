// A read-only text file of the kernel's virtual file systems (a sysfs
// attribute, a procfs file) whose text is rendered live. As kernfs and
// seq_file do, a read that starts at offset 0 renders the text anew (so a
// descriptor kept open and read again after lseek(fd, 0) shows the current
// value); a read further on continues the text rendered then, and a read
// at its end gives 0. Opening it for writing fails with EACCES.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sim/kernel/device.h"

namespace kqhal::sim {

// A node that shows what `render` returns at each open and each read from
// offset 0.
std::shared_ptr<DeviceNode> make_text_node(std::function<std::string()> render);

}  // namespace kqhal::sim
