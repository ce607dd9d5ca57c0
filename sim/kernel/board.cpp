// The board's fixtures and state: its tree, device nodes, shell commands,
// clock and counters. The kernel calls the library makes of it are in
// board_calls.cpp.
#include "sim/kernel/board.h"

#include "sim/kernel/text_node.h"

#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <utility>
#include <sstream>

namespace kqhal::sim {
namespace fs = std::filesystem;

namespace {

// A TMPDIR that is set but empty counts as unset. mkdtemp replaces the X's inside the string's own
// buffer, so `pattern` then holds the name of the folder made.
std::string make_temp_root() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kqhal-board-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create the board's root folder");
  return pattern;
}

// "if [ -e PATH ]; then exit 0; else exit 1; fi": the probe the library
// writes for every existence test. The path may hold a glob.
std::optional<std::string> existence_test_path(const std::string& command) {
  static const std::string head = "if [ -e ";
  static const std::string tail = " ]; then exit 0; else exit 1; fi";
  // Head and tail are 8 and 32 characters, so a command of 40 or fewer has no path between them,
  // and the two could even overlap. With /dev/mtd0 the command has 49, and the 9 characters from
  // offset 8 are returned.
  if (command.size() <= head.size() + tail.size()) return std::nullopt;
  if (command.compare(0, head.size(), head) != 0) return std::nullopt;
  if (command.compare(command.size() - tail.size(), tail.size(), tail) != 0) return std::nullopt;
  return command.substr(head.size(), command.size() - head.size() - tail.size());
}

}  // namespace

Board::Board() : root_(make_temp_root()) {
  make_standard_tree();
  install_builtin_commands();
  show_kernel_release();
}

Board::Board(fs::path root, TreeOrigin origin)
    : root_(std::move(root)), owns_root_(false), rebuilding_(origin == TreeOrigin::kKept) {
  // A kept tree is expected to be there already. rebuilding_ is set before this body runs, so the
  // calls below register the node and commands but write nothing into a kept tree.
  if (origin == TreeOrigin::kFresh) fs::create_directories(root_);
  make_standard_tree();
  install_builtin_commands();
  show_kernel_release();
}

void Board::show_kernel_release() {
  // The board's own kernel is 3.0.8 (its module paths name it); a newer
  // series shows its first release.
  add_node("/proc/sys/kernel/osrelease", make_text_node([this] {
             // The series is read when the text is made, not here, so a set_kernel() after
             // construction still shows. A series named 4.9 would read as 4.9.0.
             return kernel_ == kBoardKernel ? std::string("3.0.8\n") : kernel_.name() + ".0\n";
           }));
}

void Board::make_standard_tree() {
  for (const char* dir : {"/dev", "/proc/sys/vm", "/sys/block", "/sys/class/net"}) make_dir(dir);
  write_file("/proc/sys/vm/drop_caches", "0\n");
}

Board::~Board() {
  // Counted before anything is released below, as the tables still hold what the callers never
  // gave back.
  leftovers_ += descriptors_.size() + streams_.size() + allocations_.size();
  for (auto& [fd, d] : descriptors_) {
    if (d.lock_fd >= 0) ::close(d.lock_fd);
    ::close(fd);
  }
  for (auto& [stream, r] : streams_) fclose(stream);
  for (void* p : allocations_) free(p);
  if (owns_root_) {
    std::error_code ec;
    // The error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ec);
  }
}

void Board::install_builtin_commands() {
  // Each handler compares the whole command text and answers nullopt for one that is not its own.
  // The handlers capture this board, which owns the shell that holds them.
  shell_.add([this](const std::string& cmd) -> std::optional<CommandResult> {
    auto path = existence_test_path(cmd);
    if (!path) return std::nullopt;
    // As in sh: an unmatched glob stays as written and names nothing; one
    // match is tested; several make "[" fail with too many operands, and
    // the "if" then takes its "else": exit 1, as for a missing path.
    glob_t matches{};
    std::string pattern = host(*path).string();
    int code = 1;
    // The pattern carries the board's root, so the glob matches inside the simulated tree and not
    // among the host's own devices.
    if (::glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
      if (matches.gl_pathc == 1 && ::access(matches.gl_pathv[0], F_OK) == 0) code = 0;
    }
    globfree(&matches);
    return CommandResult{code, "", 0};
  });
  shell_.add([this](const std::string& cmd) -> std::optional<CommandResult> {
    if (cmd != "ifconfig -a |grep wlan > /dev/null") return std::nullopt;
    bool any = false;
    for (auto& entry : fs::directory_iterator(host("/sys/class/net"))) {
      // As with grep, "wlan" may stand anywhere in the interface's name.
      any = any || entry.path().filename().string().find("wlan") != std::string::npos;
    }
    return CommandResult{any ? 0 : 1, "", 0};
  });
  shell_.add([this](const std::string& cmd) -> std::optional<CommandResult> {
    // The trailing "&" is part of the text to match, but the work is done before the command
    // returns, so the counter is already raised when the caller goes on.
    if (cmd != "echo 3 > /proc/sys/vm/drop_caches &") return std::nullopt;
    write_file("/proc/sys/vm/drop_caches", "3\n");
    bump("", "drop_caches");
    return CommandResult{0, "", 0};
  });
}

std::atomic<size_t> Board::leftovers_{0};

namespace {

// The list belongs to the process and not to one board, so it has a mutex of its own instead of a
// board's mutex_.
std::mutex inheritable_mutex;
std::vector<std::string> inheritable_opens;

}  // namespace

void Board::note_inheritable(std::string what) {
  std::lock_guard lock(inheritable_mutex);
  inheritable_opens.push_back(std::move(what));
}

std::vector<std::string> Board::take_inheritable_opens() {
  std::lock_guard lock(inheritable_mutex);
  // The exchange empties the list under the same lock, so each entry is handed out once.
  return std::exchange(inheritable_opens, {});
}

fs::path Board::host(std::string_view path) const {
  std::string p(path);
  if (p.empty() || p[0] != '/') p = "/" + p;
  // Joined as text because the path operator / would drop root_ when its right side is absolute.
  // "dev/mtd0" and "/dev/mtd0" lead to the same host file.
  return fs::path(root_.string() + p);
}

void Board::write_file(std::string_view path, std::string_view content) {
  if (rebuilding_) return;
  fs::path p = host(path);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened reads as an empty string, the same as an empty file; use exists()
// to tell them apart.
std::string Board::read_file(std::string_view path) const {
  std::ifstream in(host(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Board::make_link(std::string_view path, std::string_view target) {
  if (rebuilding_) return;
  fs::path p = host(path);
  fs::create_directories(p.parent_path());
  std::error_code ec;
  // create_symlink fails on a name already taken, so an earlier file or link goes first. Removing
  // a link leaves its target alone.
  fs::remove(p, ec);
  fs::create_symlink(fs::path(std::string(target)), p);
}

void Board::make_dir(std::string_view path) {
  if (!rebuilding_) fs::create_directories(host(path));
}

void Board::remove(std::string_view path) {
  if (rebuilding_) return;
  std::error_code ec;
  // Takes a folder with everything below it; a path that is not there is no error.
  fs::remove_all(host(path), ec);
}

void Board::refuse_file(std::string_view path, int open_error, int read_error) {
  std::lock_guard lock(mutex_);
  // Links are resolved now, so those leading to the file should be in place before this call. A
  // second refusal of the same file replaces the first.
  refused_[fs::weakly_canonical(host(path))] = Refusal{open_error, read_error};
}

bool Board::exists(std::string_view path) const {
  std::error_code ec;
  // The link itself is examined, so a dangling symlink exists here although access() would not
  // find it.
  return fs::exists(fs::symlink_status(host(path), ec));
}

void Board::add_node(std::string_view path, std::shared_ptr<DeviceNode> node) {
  std::lock_guard lock(mutex_);
  nodes_[std::string(path)] = std::move(node);
  // write_file() does nothing while a kept tree is being rebuilt, so then only the table changes
  // and the placeholder already in the tree serves.
  write_file(path, "");
}

void Board::remove_node(std::string_view path) {
  std::lock_guard lock(mutex_);
  nodes_.erase(std::string(path));
  remove(path);
}

std::vector<std::string> Board::node_paths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> paths;
  for (const auto& [path, node] : nodes_) paths.push_back(path);
  return paths;
}

void Board::add_net_interface(std::string_view name) {
  make_dir("/sys/class/net/" + std::string(name));
}

void Board::set_manual_clock(int64_t start_ns, int64_t step_ns) {
  std::lock_guard lock(mutex_);
  manual_clock_ = true;
  // Overwrites the time, so an advance_clock() made before this call is lost.
  clock_ns_ = start_ns;
  clock_step_ns_ = step_ns;
}

void Board::advance_clock(int64_t ns) {
  std::lock_guard lock(mutex_);
  clock_ns_ += ns;
}

size_t Board::live_allocations() const {
  std::lock_guard lock(mutex_);
  return allocations_.size();
}

long Board::count(std::string_view path, std::string_view op) const {
  std::lock_guard lock(mutex_);
  // The zero byte separates path from operation, since neither is expected to hold one; bump()
  // must build its key the same way.
  std::string key = std::string(path) + '\0' + std::string(op);
  auto it = counters_.find(key);
  return it == counters_.end() ? 0 : it->second;
}

long Board::count_under(std::string_view prefix, std::string_view op) const {
  std::lock_guard lock(mutex_);
  long total = 0;
  for (const auto& [key, value] : counters_) {
    const size_t split = key.find('\0');
    std::string_view path(key.data(), split), what(key.data() + split + 1, key.size() - split - 1);
    // The prefix is compared as plain text, not by folder: "/dev/sda" also takes in "/dev/sda1".
    if (what == op && path.substr(0, prefix.size()) == prefix) total += value;
  }
  return total;
}

void Board::bump(std::string_view path, std::string_view op) {
  std::lock_guard lock(mutex_);
  // The key is built in a buffer the board keeps, so counting an operation
  // seen before allocates nothing.
  counter_key_.assign(path).append(1, '\0').append(op);
  // counter_key_ is shared by all callers, so it is built and looked up under the lock. Only the
  // first count of a key copies it into the map.
  auto it = counters_.find(counter_key_);
  if (it == counters_.end()) it = counters_.emplace(counter_key_, 0).first;
  ++it->second;
}

size_t Board::open_descriptors() const {
  std::lock_guard lock(mutex_);
  return descriptors_.size();
}

size_t Board::open_streams() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

std::string Board::path_of(int fd) const {
  std::lock_guard lock(mutex_);
  auto it = descriptors_.find(fd);
  // Returns a copy, which stays valid when the descriptor is closed after the lock is released.
  return it == descriptors_.end() ? std::string() : it->second.path;
}

}  // namespace kqhal::sim
