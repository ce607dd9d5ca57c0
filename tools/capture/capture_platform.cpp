/*
 * Asks the board through the kernel boundary for the files, shell answers and device nodes the
 * library depends on, and records what it finds. File contents and directories go into the
 * TreeReader, module lines and control nodes into the CapturedBoard, and lines for people into the
 * CaptureLog. The steps run in turn, and one that finds nothing does not stop the next.
 */
#include "tools/capture/capture_platform.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>

#include "sim/kernel/boundary.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

// The files the library reads, where src/ names them.
constexpr const char* kLibraryFiles[] = {
    "/proc/cmdline", "/proc/version",                    // system/announcement.cpp, platform/kernel_version.cpp
    "/proc/meminfo",                                     // platform/mem_size.cpp
    "/rootfs_ver.txt", "/appset/version/appset_ver.txt",  // system/version_records.cpp
    "/sys/module/kq_gpio_test/version", "/sys/module/nvp6124_kdrv/version",
    "/sys/module/common_ioctl_kdrv/version",  // platform/capability_probes.cpp
    "/sys/module/nvt_serial/parameters/rts_port_index", "/sys/module/nvt_serial/parameters/rts_gpio_num",
    "/sys/module/nvt_serial/parameters/rts_gpio_active_high", "/sys/module/nvt_serial/parameters/delay_rts_before_send",
    "/sys/module/nvt_serial/parameters/delay_rts_after_send",
    "/sys/module/nvt_serial/parameters/rs485_rx_during_tx",                    // platform/rs485.cpp
    "/sys/bus/usb/drivers/usb-storage/module/parameters/sd_fault_tolerance",   // platform/fault_tolerance.cpp
    "/sys/devices/virtual/com_ioctl_class/com_ioctl/attr/try_cmd",             // platform/try_cmd.cpp
};

// The module files the library loads with insmod (platform/modules.cpp):
// only their presence matters to a replay.
constexpr const char* kModuleFiles[] = {"/lib/modules/3.0.8/usb/usb-storage.ko", "/appset/ko/8188eu.ko",
                                        "/lib/modules/3.0.8/usb/cdc-acm.ko"};

// The control drivers' nodes (platform/try_cmd.cpp).
constexpr const char* kControlNodes[] = {"/dev/gpio_ctrl", "/dev/com_ioctl"};

// The wireless probe (core/diagnostics.cpp) and where the simulated
// board's shell looks for what it finds.
constexpr char kWlanProbe[] = "ifconfig -a |grep wlan > /dev/null";
constexpr char kWlanStandIn[] = "/sys/class/net/wlan0";

// The USB network interfaces' directories the library tests
// (platform/usb_net_name.cpp): root ports 1-2, hub ports 1-4, usb0-usb1.
std::vector<std::string> usb_net_paths() {
  // Gives 20 paths: two root ports with usb0 and usb1 make 4, and the four hub ports under each
  // add 16. With u = 1, k = 0 and p = 3 the hub path ends in 1-1/1-1.3/1-1.3:1.0/net/usb0.
  std::vector<std::string> paths;
  const std::string base = "/sys/devices/platform/hiusb-ehci.0/usb1/1-";
  for (int u = 1; u <= 2; ++u) {
    for (int k = 0; k <= 1; ++k) {
      const std::string U = std::to_string(u), K = std::to_string(k);
      paths.push_back(base + U + "/1-" + U + ":1.0/net/usb" + K);
      for (int p = 1; p <= 4; ++p) {
        const std::string P = std::to_string(p);
        paths.push_back(base + U + "/1-" + U + "." + P + "/1-" + U + "." + P + ":1.0/net/usb" + K);
      }
    }
  }
  return paths;
}

// Runs `command` through the kernel boundary's shell: its exit code (-1
// when it could not be run) and its output.
int run(const char* command, std::string* output) {
  FILE* stream = os::kernel().popen(command, "re");
  if (!stream) return -1;
  char buf[4096];
  size_t n;
  // The stream is drained even when no output is wanted, so that the command can finish writing
  // and its own exit code is the one returned.
  while ((n = fread(buf, 1, sizeof buf, stream)) > 0) {
    if (output) output->append(buf, n);
  }
  const int status = os::kernel().pclose(stream);
  // A failed pclose and a death by signal both become -1, so a result of 0 or more means the
  // command exited normally.
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void probe_files(TreeReader& tree, CaptureLog& log) {
  for (const char* path : kLibraryFiles) {
    PathFailure failure;
    // On success tree.file has already kept the content, so just the failures need a line in the
    // log.
    if (tree.file(path, &failure)) continue;
    if (failure.missing()) log.absent(path);
    else log.refused(path, failure.text());
  }
  for (const char* path : kModuleFiles) {
    // The four bytes of the ELF magic are enough where presence is what counts. The literal is
    // split because in one piece the E would be read as another hex digit of \x7f.
    if (TreeReader::exists(path)) tree.add_file(path, std::string("\x7f" "ELF", 4));
  }
  unsigned interfaces = 0;
  // The call does more than test: directory() also keeps the path, with every directory above it,
  // when it exists.
  for (const std::string& path : usb_net_paths()) interfaces += tree.directory(path) ? 1 : 0;
  if (interfaces) log.took("files", counted(interfaces, "USB network interface"));
}

void probe_wlan(TreeReader& tree, CaptureLog& log) {
  // The pipeline's exit code is grep's: 0 on a match. No match and a shell that could not be run
  // both end the probe with nothing kept.
  if (run(kWlanProbe, nullptr) != 0) return;
  // When the probe matched but there is no wlan0 directory, a made-up file in its place makes the
  // directory exist too, since add_file keeps the directories above the file.
  if (!tree.directory(kWlanStandIn)) tree.add_file(std::string(kWlanStandIn) + "/type", "1\n");
  log.took("files", "a wireless interface (the probe \"ifconfig -a |grep wlan\" finds one)");
}

void probe_modules(CaptureLog& log, sim::CapturedModules& m, std::vector<std::string>& loaded) {
  std::string listing;
  const int code = run("lsmod", &listing);
  // 127 is the shell's code for a command it cannot find. Any other exit code goes on to parse
  // whatever was printed.
  if (code == 127 || code < 0) {
    m.lsmod_present = false;
    log.absent("lsmod (the shell does not know it)");
    return;
  }
  size_t at = 0;
  for (bool first = true; at < listing.size(); first = false) {
    const size_t end = listing.find('\n', at);
    std::string line = listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // A last line without a newline is still taken; moving to the end of the listing then stops
    // the loop.
    at = end == std::string::npos ? listing.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first line is the column header whatever it says, and is never counted as a module.
    if (first) {
      m.header = line;
      continue;
    }
    const std::string name = line.substr(0, line.find_first_of(" \t"));
    // A line whose first word is no plausible module name, such as "lsmod:" from a message, is
    // skipped. The cast is needed because isalnum is undefined for negative char values.
    const bool module_name = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
    if (!module_name) continue;
    m.lines[name] = line;
    loaded.push_back(name);
  }
  log.took("modules", counted(loaded.size(), "module") + " loaded, as lsmod lists them");
}

}  // namespace

void probe_platform(TreeReader& tree, CaptureLog& log, sim::CapturedBoard& board,
                    std::vector<std::string>& loaded_modules) {
  probe_files(tree, log);
  probe_wlan(tree, log);
  probe_modules(log, board.modules, loaded_modules);
  for (const char* node : kControlNodes) {
    if (!TreeReader::exists(node)) {
      log.absent(node);
      continue;
    }
    board.control_devices.push_back(node);
    log.left_out(std::string(node) + " try-commands", "not captured (a command is only known once tried): the "
                                                      "replay refuses every one");
  }
}

}  // namespace kqhal::tools
