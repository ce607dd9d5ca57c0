/*
 * Composes the text of kernel and driver files and puts each into the board's tree with a single
 * write, so a file's old content is never patched. The functions keep no state between calls and
 * do not depend on each other's order; two return the path a reader would open.
 */
#include "sim/platform/platform_files.h"

#include <stdio.h>

#include "sim/kernel/board.h"

namespace kqhal::sim {

std::string add_module_version(Board& board, std::string_view module, std::string_view version) {
  const std::string path = "/sys/module/" + std::string(module) + "/version";
  board.write_file(path, std::string(version) + "\n");
  return path;
}

void write_proc_version(Board& board, std::optional<uint32_t> build) {
  std::string text =
      "Linux version 3.0.8 (builder@recorder) (gcc version 4.4.1 (Hisilicon_v100(gcc4.4-290+uclibc_0.9.32.1+eabi+"
      "linuxpthread)) ) #1 Tue Jun 22 10:31:05 CST 2021";
  if (build) {
    char field[32];
    // Always eight hex digits: build 0x1234 gives " kernel=0x00001234", 18 characters, which the
    // 32-byte field holds with its end.
    snprintf(field, sizeof field, " kernel=0x%08x", *build);
    text += field;
  }
  board.write_file("/proc/version", text + "\n");
}

std::string add_usb_storage_fault_tolerance(Board& board, std::string_view value) {
  board.write_file("/sys/module/usb_storage/parameters/sd_fault_tolerance", value);
  // The target is relative to the link's own directory: four ".." climb from
  // /sys/bus/usb/drivers/usb-storage to /sys, so the link leads to /sys/module/usb_storage, where
  // the value was written.
  board.make_link("/sys/bus/usb/drivers/usb-storage/module", "../../../../module/usb_storage");
  return "/sys/bus/usb/drivers/usb-storage/module/parameters/sd_fault_tolerance";
}

void add_nvt_serial_parameters(Board& board, const std::array<int, 6>& values) {
  for (size_t i = 0; i < kRs485Parameters.size(); ++i) {
    board.write_file(std::string(kNvtSerialParameterDir) + kRs485Parameters[i], std::to_string(values[i]) + "\n");
  }
}

void write_meminfo(Board& board, uint64_t total_kb, uint64_t free_kb) {
  char text[256];
  snprintf(text, sizeof text,
           "MemTotal:       %8llu kB\nMemFree:        %8llu kB\nBuffers:               0 kB\nCached:         "
           "       0 kB\n",
           static_cast<unsigned long long>(total_kb), static_cast<unsigned long long>(free_kb));
  board.write_file("/proc/meminfo", text);
}

}  // namespace kqhal::sim
