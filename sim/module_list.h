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
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kqhal::sim {

class Board;

class ModuleList {
 public:
  // Installs insmod, rmmod and lsmod on the board's shell and returns the
  // list they work on; it lives as long as the board's shell holds it.
  static std::shared_ptr<ModuleList> install(Board& board);

  // The kernel's name of a module file or module name: its file name
  // without ".ko", dashes made underscores.
  static std::string kernel_name(std::string_view file_or_name);

  // A module loaded as if by insmod of a file `name`.ko.
  void load(std::string_view name, unsigned size = 20480);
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

 private:
  struct Module {
    std::string name;
    unsigned size;
    int users;
  };
  explicit ModuleList(Board& board) : board_(board) {}
  int insmod(const std::string& path);
  int rmmod(const std::string& name);
  std::string lsmod() const;

  Board& board_;
  mutable std::mutex mutex_;
  std::vector<Module> loaded_;  // the latest first, as /proc/modules lists them
  std::map<std::string, int> insmod_failures_;
  bool lsmod_present_ = true;
};

// The module files of the board's three loadable drivers:
// "/lib/modules/3.0.8/usb/usb-storage.ko", "/appset/ko/8188eu.ko" and
// "/lib/modules/3.0.8/usb/cdc-acm.ko".
void add_board_module_files(Board& board);

}  // namespace kqhal::sim
