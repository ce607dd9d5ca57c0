/*
 * Keeps the simulated kernel's module list and answers lsmod, insmod and rmmod on the board's
 * shell. The shell handler parses the command line and calls the matching method, which takes the
 * mutex and works on loaded_ inside with_list. When a ModuleRecord is set, with_list first
 * rebuilds loaded_ from the recorded names and writes them back if the operation changed
 * something. Loading and unloading also create and remove the module's entry under /sys/module.
 */
#include "sim/platform/module_list.h"

#include <stdio.h>

#include <algorithm>
#include <optional>

#include "sim/kernel/board.h"
#include "sim/kernel/shell.h"

namespace kqhal::sim {
namespace {

// The argument of "<tool> ARG", or nullopt for another command line.
std::optional<std::string> argument_of(const std::string& command, std::string_view tool) {
  // The tool name alone, or with just a space after it, does not match. "insmod /a/b.ko x=1" gives
  // "/a/b.ko".
  if (command.size() <= tool.size() + 1 || command.compare(0, tool.size(), tool) != 0 ||
      command[tool.size()] != ' ') {
    return std::nullopt;
  }
  std::string arg = command.substr(tool.size() + 1);
  // Module options may follow the file: only the first word names it.
  return arg.substr(0, arg.find(' '));
}

}  // namespace

std::shared_ptr<ModuleList> ModuleList::install(Board& board) {
  std::shared_ptr<ModuleList> list(new ModuleList(board));
  // The handler holds its own shared_ptr, so the list lives on in the shell even if the caller
  // drops the returned one.
  board.shell().add([list](const std::string& cmd) -> std::optional<CommandResult> {
    if (cmd == "lsmod") {
      std::lock_guard lock(list->mutex_);
      // 127 is the status a shell gives for a command it cannot find.
      if (!list->lsmod_present_) return CommandResult{127, "", 0};
      std::string listing;
      if (!list->with_list(false, [&] {
            listing = list->lsmod();
            return false;
          })) {
        return CommandResult{1, "", 0};
      }
      return CommandResult{0, listing, 0};
    }
    if (auto path = argument_of(cmd, "insmod")) return CommandResult{list->insmod(*path), "", 0};
    if (auto name = argument_of(cmd, "rmmod")) return CommandResult{list->rmmod(*name), "", 0};
    return std::nullopt;
  });
  return list;
}

// Files and names must both pass through here to compare equal: "/lib/usb-storage.ko" and
// "usb-storage" each give "usb_storage". Without a slash, rfind gives npos, and adding 1 wraps to
// 0, which keeps the whole string.
std::string ModuleList::kernel_name(std::string_view file_or_name) {
  std::string name(file_or_name.substr(file_or_name.rfind('/') + 1));
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".ko") == 0) name.resize(name.size() - 3);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

void ModuleList::keep_in(std::shared_ptr<ModuleRecord> record) {
  std::lock_guard lock(mutex_);
  record_ = std::move(record);
}

// Callers hold mutex_. op returns true if it changed loaded_; false leaves the recorded names as
// they were. Without a record, op's result is ignored and loaded_ is the only list.
bool ModuleList::with_list(bool change, const std::function<bool()>& op) const {
  if (!record_) {
    op();
    return true;
  }
  return record_->with_names(change, [&](std::vector<std::string>& names) {
    // The kept names in the kept order; sizes and users are this process's
    // own where it knows the module.
    std::vector<Module> current;
    for (const std::string& name : names) {
      auto known = std::find_if(loaded_.begin(), loaded_.end(), [&](const Module& m) { return m.name == name; });
      current.push_back(known != loaded_.end() ? *known : Module{name, kModuleSize, 0});
    }
    // Modules missing from the record drop out here. If the record holds b and a, and only a is
    // known with 2 users, b gets the default size and no users while a keeps its 2.
    loaded_ = std::move(current);
    if (!op()) return false;
    names.clear();
    for (const Module& m : loaded_) names.push_back(m.name);
    return true;
  });
}

bool ModuleList::is_loaded(const std::string& kname) const {
  return std::any_of(loaded_.begin(), loaded_.end(), [&](const Module& m) { return m.name == kname; });
}

void ModuleList::load(std::string_view name, unsigned size) {
  std::lock_guard lock(mutex_);
  const std::string kname = kernel_name(name);
  with_list(true, [&] {
    add_loaded(kname, size);
    return true;
  });
}

void ModuleList::add_loaded(const std::string& kname, unsigned size) {
  // Goes in at the front, so the newest module is listed first, as lsmod does.
  loaded_.insert(loaded_.begin(), Module{kname, size, 0});
  board_.write_file("/sys/module/" + kname + "/initstate", "live\n");
}

bool ModuleList::loaded(std::string_view name) const {
  std::lock_guard lock(mutex_);
  bool found = false;
  with_list(false, [&] {
    found = is_loaded(kernel_name(name));
    return false;
  });
  return found;
}

std::vector<std::string> ModuleList::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  with_list(false, [&] {
    for (const auto& m : loaded_) out.push_back(m.name);
    return false;
  });
  return out;
}

// User counts stay in this process, as the record holds only names. A count above 0 makes rmmod
// refuse the module.
void ModuleList::set_users(std::string_view name, int users) {
  std::lock_guard lock(mutex_);
  for (auto& m : loaded_) {
    if (m.name == kernel_name(name)) m.users = users;
  }
}

void ModuleList::fail_insmod(std::string_view name, int exit_code) {
  std::lock_guard lock(mutex_);
  // Keyed by kernel name, so a path works too. An exit code of 0 lifts the failure, because insmod
  // skips zero entries.
  insmod_failures_[kernel_name(name)] = exit_code;
}

void ModuleList::set_lsmod_present(bool present) {
  std::lock_guard lock(mutex_);
  lsmod_present_ = present;
}

int ModuleList::insmod(const std::string& path) {
  if (!board_.exists(path)) return 1;  // could not load module: No such file or directory
  const std::string kname = kernel_name(path);
  std::lock_guard lock(mutex_);
  auto failure = insmod_failures_.find(kname);
  // An injected failure wins over the check for a module that is already loaded, but a missing
  // file is reported before either.
  if (failure != insmod_failures_.end() && failure->second != 0) return failure->second;
  int code = 1;  // could not insert module: File exists (or the list could not be kept)
  with_list(true, [&] {
    if (is_loaded(kname)) return false;
    add_loaded(kname, kModuleSize);
    code = 0;
    return true;
  });
  return code;
}

int ModuleList::rmmod(const std::string& name) {
  std::lock_guard lock(mutex_);
  const std::string kname = kernel_name(name);
  int code = 1;  // Module is not currently loaded, or in use
  with_list(true, [&] {
    auto it = std::find_if(loaded_.begin(), loaded_.end(), [&](const Module& m) { return m.name == kname; });
    // Returning false here leaves code at 1 and the record unwritten.
    if (it == loaded_.end() || it->users > 0) return false;
    loaded_.erase(it);
    board_.remove("/sys/module/" + kname);
    code = 0;
    return true;
  });
  return code;
}

void ModuleList::list_as_captured(std::string header, std::map<std::string, std::string> lines) {
  std::lock_guard lock(mutex_);
  header_ = std::move(header);
  captured_lines_ = std::move(lines);
}

std::string ModuleList::lsmod() const {
  std::string out = header_ + "\n";
  for (const auto& m : loaded_) {
    // Captured lines are looked up by kernel name, with underscores, and printed verbatim, so the
    // size and users held here do not show for them.
    if (auto captured = captured_lines_.find(m.name); captured != captured_lines_.end()) {
      out += captured->second + "\n";
      continue;
    }
    char line[128];
    // The name is padded to 19 columns and the size right-aligned in 8; longer values push the
    // rest along.
    snprintf(line, sizeof line, "%-19s %8u  %d\n", m.name.c_str(), m.size, m.users);
    out += line;
  }
  return out;
}

void add_board_module_files(Board& board) {
  for (const char* path :
       {"/lib/modules/3.0.8/usb/usb-storage.ko", "/appset/ko/8188eu.ko", "/lib/modules/3.0.8/usb/cdc-acm.ko"}) {
    // The literal is split because E is a hex digit and would be read as part of the \x7f escape.
    // insmod needs these files only to exist.
    board.write_file(path, std::string("\x7f" "ELF", 4));
  }
}

}  // namespace kqhal::sim
