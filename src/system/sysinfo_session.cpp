/*
 * Opens the partition, takes the writers' turn only once that open succeeded, since WriterTurn
 * dereferences its handle, and clears the record in the destructor body before turn_ and then
 * partition_ go.
 */
#include "system/sysinfo_session.h"

#include "core/secret.h"

namespace kqhal::sysinfo {

PlainPartition::PlainPartition(const char* name) : handle_(kqhal_NandOpen(name, 0)) {}

PlainPartition::~PlainPartition() {
  if (handle_) kqhal_NandClose(&handle_);
}

SysInfoSession::SysInfoSession(const char* writer) : partition_("sys.info"), writer_(true) {
  if (partition_.opened()) turn_ = WriterTurn(partition_.handle(), writer);
}

SysInfoSession::~SysInfoSession() {
  core::clear_secret(param_);
  core::clear_secret(header_);
}

bool SysInfoSession::read() {
  valid_ = kqhal_ReadSysInfo(handle(), &header_, &param_) == 1;
  return valid_;
}

}  // namespace kqhal::sysinfo
