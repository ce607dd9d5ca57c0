// One call's visit to the "sys.info" record: open the partition without
// bad-block management, read the current record, let the call change its
// own fields, write the whole payload back, and close the partition on every
// path out of the call. A setter's session holds the writers' turn
// (system/writer_turn.h) from the open to its end, so its read, its change
// and its write are one step for every other writer.
//
// The session logs nothing itself: every message of a typed call is printed
// by the exported function, so its "[LOG]" line names that function and the
// line of its own statement.
//
// The payload holds the network and FTP passwords, so the session clears
// its copy of the record when it ends, on every way out of the call.
#pragma once

#include "kqhal_system.h"
#include "system/writer_turn.h"

namespace kqhal::sysinfo {

// A NAND partition opened without bad-block management, closed when the
// object goes out of scope.
class PlainPartition {
 public:
  // Opens the partition named `name` (kqhal_NandOpen with use_bbm 0).
  explicit PlainPartition(const char* name);
  ~PlainPartition();
  PlainPartition(const PlainPartition&) = delete;
  PlainPartition& operator=(const PlainPartition&) = delete;

  // Whether the open succeeded.
  bool opened() const { return handle_ != nullptr; }
  // The open handle, or NULL.
  NandHandle* handle() const { return handle_; }

 private:
  NandHandle* handle_;
};

// kqhal_WriteSysInfo's work for a caller that holds the writers' turn on
// the handle's partition; its messages name kqhal_WriteSysInfo.
int write_in_turn(NandHandle* handle, const SysInfoParam* param);

class SysInfoSession {
 public:
  // Opens "sys.info" to read it; check opened() before anything else.
  SysInfoSession() : partition_("sys.info") {}
  // Opens "sys.info" for the setter named `writer` and waits for the
  // writers' turn; opened() is false when either fails.
  explicit SysInfoSession(const char* writer);
  // Clears the record read, then closes the partition.
  ~SysInfoSession();
  SysInfoSession(const SysInfoSession&) = delete;
  SysInfoSession& operator=(const SysInfoSession&) = delete;

  bool opened() const { return partition_.opened() && (!writer_ || turn_.held()); }
  NandHandle* handle() const { return partition_.handle(); }

  // Reads the current record into header() and param() (both zero when no
  // valid copy exists). Returns whether a valid record was found. Needs an
  // opened session.
  bool read();
  // The outcome of the last read() as the store reports it: 1 or 0.
  int read_result() const { return valid_ ? 1 : 0; }
  bool valid() const { return valid_; }

  const SysInfoHeader& header() const { return header_; }
  SysInfoParam& param() { return param_; }
  const SysInfoParam& param() const { return param_; }

  // Makes param() the payload of the current record; the store leaves the
  // flash untouched when it equals what is stored. Returns the store's
  // result: 1, or 0 when the partition's geometry cannot be read (or,
  // outside a setter's session, the turn cannot be had).
  int write() { return turn_.held() ? write_in_turn(handle(), &param_) : kqhal_WriteSysInfo(handle(), &param_); }

 private:
  PlainPartition partition_;
  bool writer_ = false;
  WriterTurn turn_;  // after the partition: let go before it is closed
  SysInfoHeader header_{};
  SysInfoParam param_{};
  bool valid_ = false;
};

}  // namespace kqhal::sysinfo
