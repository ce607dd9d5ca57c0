// Firmware versions kept in the "sys.info" record: one VersionEntry per
// stored type (3 to 8) and one for the "Ma" version, in the payload's
// version table.
#include <stddef.h>

#include "kqhal_system.h"
#include "system/sysinfo_session.h"
#include "system/system_log.h"

namespace {

using kqhal::sysinfo::SysInfoSession;

// A stored version type: its entry in the table and the message of a set
// that finds the entry already holding the values.
struct StoredVersion {
  uint32_t type;
  size_t entry;
  const char* unchanged;  // printed with the type as its argument
};

constexpr size_t kMaEntry = 4;
constexpr StoredVersion kStoredVersions[] = {
    {3, 0, "No Need To Set Version To SysInfo! type=%d"},
    {4, 1, "No Need To Set Version To SysInfo! type=%d"},
    {5, 2, "No Need To Set Version To SysInfo! type=%d"},
    {6, 3, "No Need To Set Version To SysInfo! type=%d"},
    {7, 5, "No Need To Set MiniKernel Version To SysInfo!"},
    {8, 6, "No Need To Set MiniRootfs Version To SysInfo!"},
};

// The row of a stored type, or NULL for a type the record has no entry for.
const StoredVersion* stored_version(uint32_t type) {
  for (const StoredVersion& row : kStoredVersions) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

// Types 0 and 9 are refused before the partition is opened; the other
// unsupported types only once the record has been read.
bool is_invalid_type(uint32_t type) { return type == 0 || type == 9; }

// Whether the entry holds exactly this version and time.
bool holds(const VersionEntry& entry, uint32_t ver, uint32_t time) { return entry.Ver == ver && entry.Time == time; }

}  // namespace

extern "C" {

int kqhal_GetVersionFromSysInfo(uint32_t type, uint32_t* ver, uint32_t* time) {
  if (!ver || !time || is_invalid_type(type)) {
    SYS_ERR("Invalid parameter");
    return 0;
  }
  SysInfoSession session;
  if (!session.opened()) {
    SYS_ERR("NandOpen Err");
    return 0;
  }
  if (!session.read()) {
    SYS_ERR("kqhal_ReadSysInfo Err");
    return 0;
  }
  const StoredVersion* row = stored_version(type);
  if (!row) {
    // The board's software knows this text from the setter.
    SYS_INFO("Set_VersionToSysInfo: Type Not Support! type=%d\r\n", static_cast<int>(type));
    return 0;
  }
  const VersionEntry& entry = session.param().Versions[row->entry];
  *ver = entry.Ver;
  *time = entry.Time;
  SYS_INFO("Get Version From SysInfo. Ver=0x%x, Time=%d", entry.Ver, static_cast<int>(entry.Time));
  return 1;
}

int kqhal_SetVersionToSysInfo(uint32_t type, uint32_t ver, uint32_t time) {
  if (is_invalid_type(type)) {
    SYS_ERR("Invalid parameter");
    return 0;
  }
  SysInfoSession session(__func__);
  if (!session.opened()) {
    SYS_ERR("NandOpen sys.info Err");
    return 0;
  }
  SYS_INFO("Set Version To SysInfo. Type: %d, Ver: 0x%X, Time: %d", static_cast<int>(type), ver,
           static_cast<int>(time));
  const bool valid = session.read();
  const StoredVersion* row = stored_version(type);
  if (!row) {
    if (valid) {
      SYS_INFO("Set_VersionToSysInfo: Type Not Support! type=%d", static_cast<int>(type));
    } else {
      SYS_INFO("Set_VersionToSysInfo: Type Not Support! type=%d\r\n", static_cast<int>(type));
    }
    return 0;
  }
  VersionEntry& entry = session.param().Versions[row->entry];
  if (valid && holds(entry, ver, time)) {
    SYS_INFO(row->unchanged, static_cast<int>(type));
    return 1;
  }
  entry = VersionEntry{ver, time};
  session.write();
  SYS_INFO("Set Version To SysInfo Done.");
  return 1;
}

int kqhal_SetMaVerToSysInfo(uint32_t ver, uint32_t time) {
  SysInfoSession session(__func__);
  if (!session.opened()) {
    SYS_ERR("NandOpen sys.info Err");
    return 0;
  }
  SYS_INFO("Set Ma Version To SysInfo. Ver: 0x%X, Time: %d", ver, static_cast<int>(time));
  VersionEntry& entry = session.param().Versions[kMaEntry];
  if (session.read() && holds(entry, ver, time)) {
    SYS_INFO("No Need To Set Ma Version To SysInfo! ");
    return 1;
  }
  entry = VersionEntry{ver, time};
  session.write();
  SYS_INFO("Set Ma Version To SysInfo Done.");
  return 1;
}

int kqhal_GetMaVerFromSysInfo(uint32_t* ver, uint32_t* time) {
  if (!ver || !time) {
    SYS_ERR("Invalid parameter");
    return 0;
  }
  SysInfoSession session;
  if (!session.opened()) {
    SYS_ERR("NandOpen Err");
    return 0;
  }
  if (!session.read()) {
    SYS_ERR("kqhal_ReadSysInfo Err");
    return 0;
  }
  const VersionEntry& entry = session.param().Versions[kMaEntry];
  *ver = entry.Ver;
  *time = entry.Time;
  SYS_INFO("Get Ma Version From SysInfo. Ver=0x%X, Time=%d", entry.Ver, static_cast<int>(entry.Time));
  return 1;
}

}  // extern "C"
