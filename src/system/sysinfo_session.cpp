/*
 * Ties a partition handle to an object's lifetime and turns the store's 1 or 0 into a flag.
 */
#include "system/sysinfo_session.h"

namespace kqhal::sysinfo {

PlainPartition::PlainPartition(const char* name) : handle_(kqhal_NandOpen(name, 0)) {}

PlainPartition::~PlainPartition() {
  if (handle_) kqhal_NandClose(&handle_);
}

bool SysInfoSession::read() {
  valid_ = kqhal_ReadSysInfo(handle(), &header_, &param_) == 1;
  return valid_;
}

}  // namespace kqhal::sysinfo
