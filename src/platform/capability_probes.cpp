// Capability probes: whether the running platform supports a feature,
// decided from the version numbers of kernel modules and of the kernel
// build. A probe is supported when every version it reads is greater than
// its threshold (unsigned); a version that cannot be read ends the probe
// with the reader's negative result.
#include <stddef.h>
#include <stdint.h>

#include "core/log.h"
#include "core/module_version.h"
#include "kqhal.h"
#include "platform/kernel_version.h"

using namespace kqhal;

namespace {

constexpr char kProcVersion[] = "/proc/version";

// Reads one version; `path` names the module version file (unused for the kernel).
using VersionReader = int (*)(const char* path, uint32_t* out);
int read_module(const char* path, uint32_t* out) { return hal_read_module_version(path, out); }
int read_kernel(const char*, uint32_t* out) { return hal_read_kernel_version(out); }

struct Requirement {
  VersionReader read;
  const char* path;   // also what a failure names
  uint32_t above;     // the version must be greater than this
  const char* label;  // the "INFO" line showing the version: "<label> ver:0x%x <end>"
  const char* end;
};

struct Probe {
  Requirement needs[2];
  size_t count;
  bool show_as_read;  // each version is shown as soon as it is read, else all after reading
};

constexpr Probe kSdmmcDetect = {{{read_module, "/sys/module/kq_gpio_test/version", 0x20210617, "gpio", ""},
                                 {read_kernel, kProcVersion, 0x59400032, "kernel", "\n"}},
                                2,
                                true};
constexpr Probe kSensorIndependent = {
    {{read_module, "/sys/module/nvp6124_kdrv/version", 0x20210611, "6124,", "\n"}}, 1, true};
constexpr Probe kSensorGetAllFmt = {{{read_module, "/sys/module/nvp6124_kdrv/version", 0x2021072F, "6124,", "\n"},
                                     {read_module, "/sys/module/common_ioctl_kdrv/version", 0x2021072F,
                                      "com_ioctl,", "\n"}},
                                    2,
                                    false};

// Shows a version at "INFO" with its requirement's label.
void show(const Requirement& r, uint32_t version) { hal_debug(core::kInfo, "%s ver:0x%x %s", r.label, version, r.end); }

// Runs a probe: 1 supported, 0 not, the reader's negative result when a
// version cannot be read.
int run(const Probe& probe) {
  uint32_t versions[2] = {};
  for (size_t i = 0; i < probe.count; ++i) {
    const Requirement& r = probe.needs[i];
    int rc = r.read(r.path, &versions[i]);
    if (rc < 0) {
      hal_debug(core::kErr, "get %s ver fail \n", r.path);
      return rc;
    }
    if (probe.show_as_read) show(r, versions[i]);
  }
  int result = 1;
  for (size_t i = 0; i < probe.count; ++i) {
    if (!probe.show_as_read) show(probe.needs[i], versions[i]);
    if (versions[i] <= probe.needs[i].above) result = 0;
  }
  hal_debug(core::kInfo, "%d \n", result);
  return result;
}

}  // namespace

extern "C" int kqHalTrySdmmcDetect(void) { return run(kSdmmcDetect); }
extern "C" int kqHalTrySensorIndependent(void) { return run(kSensorIndependent); }
extern "C" int kqHalTrySensorGetAllFmt(void) { return run(kSensorGetAllFmt); }
