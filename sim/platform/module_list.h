// The board's loadable kernel modules as its shell shows them: "insmod
// PATH" loads the module file at PATH of the board's tree, "rmmod NAME"
// unloads a module, "lsmod" lists the loaded ones in the kernel's format:
//
//   Module                  Size  Used by
//   usb_storage            41344  0
//
// Module names are the kernel's: the kernel build turns the dashes of a
// module's name into underscores, so the file "usb-storage.ko" loads as
// "usb_storage"; rmmod takes either spelling. As the real tools do, insmod
// fails with exit code 1 for a missing file or a module already loaded, and
// rmmod with 1 for a module not loaded or still in use; their complaints go
// to standard error, so a reader of the command's output sees none. Loading
// shows /sys/module/NAME/ ("initstate" "live"), unloading takes it away.
//
// On a board kept in a directory the list is shared by every process using
// the board, as the kernel's is by every program: it lives in a
// ModuleRecord, read again before each use and changed under the record's
// lock together with /sys/module. Users and insmod failures stay fixtures
// of the process that set them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kqhal::sim {

class Board;

// Where a board kept in a directory keeps the names of its loaded modules.
class ModuleRecord {
 public:
  virtual ~ModuleRecord() = default;
  // Calls `use` with the kept names (the latest first) while holding the
  // record's lock, exclusively when `change`; when `change` and `use`
  // returns true, the names it left are kept. Returns false when the record
  // could not be read or kept.
  virtual bool with_names(bool change, const std::function<bool(std::vector<std::string>&)>& use) = 0;
};

class ModuleList {
 public:
  // Installs insmod, rmmod and lsmod on the board's shell and returns the
  // list they work on; it lives as long as the board's shell holds it.
  static std::shared_ptr<ModuleList> install(Board& board);

  // The kernel's name of a module file or module name: its file name
  // without ".ko", dashes made underscores.
  static std::string kernel_name(std::string_view file_or_name);

  // From now on the list lives in `record` (a board kept in a directory).
  void keep_in(std::shared_ptr<ModuleRecord> record);

  // A module loaded as if by insmod of a file `name`.ko.
  void load(std::string_view name, unsigned size = kModuleSize);
  bool loaded(std::string_view name) const;
  // Loaded modules in lsmod's order (the latest first).
  std::vector<std::string> names() const;
  // How many modules use `name`; rmmod refuses a module with users.
  void set_users(std::string_view name, int users);
  // insmod of this module's file exits with `exit_code` (0 lifts it) and
  // loads nothing, as for a module built for another kernel.
  void fail_insmod(std::string_view name, int exit_code);
  // Without lsmod the shell answers "lsmod" with 127, command not found.
  void set_lsmod_present(bool present);
  // lsmod prints `header` as its first line, and for a module of `lines`
  // (kernel name -> line) that line as it stands: the listing a captured
  // board's lsmod printed, sizes and users included. Other modules are
  // listed in the kernel's format.
  void list_as_captured(std::string header, std::map<std::string, std::string> lines);

 private:
  // What lsmod shows as the size of a module (another process's list gives
  // no sizes).
  static constexpr unsigned kModuleSize = 20480;
  struct Module {
    std::string name;
    unsigned size;
    int users;
  };
  explicit ModuleList(Board& board) : board_(board) {}
  int insmod(const std::string& path);
  int rmmod(const std::string& name);
  std::string lsmod() const;
  // Runs `op` (which returns whether it changed the list) on the list as
  // the record keeps it, and keeps what it changed. Call with mutex_ held.
  // False when the record failed (the operation then did not happen).
  bool with_list(bool change, const std::function<bool()>& op) const;
  bool is_loaded(const std::string& kname) const;  // mutex_ held
  // Lists the module first and shows /sys/module/NAME/; inside with_list.
  void add_loaded(const std::string& kname, unsigned size);

  Board& board_;
  std::shared_ptr<ModuleRecord> record_;
  mutable std::recursive_mutex mutex_;
  mutable std::vector<Module> loaded_;  // the latest first, as /proc/modules lists them
  std::map<std::string, int> insmod_failures_;
  bool lsmod_present_ = true;
  std::string header_ = "Module                  Size  Used by";
  std::map<std::string, std::string> captured_lines_;
};

// The module files of the board's three loadable drivers:
// "/lib/modules/3.0.8/usb/usb-storage.ko", "/appset/ko/8188eu.ko" and
// "/lib/modules/3.0.8/usb/cdc-acm.ko".
void add_board_module_files(Board& board);

}  // namespace kqhal::sim
