// The simulated recorder board: an os::Kernel that shows the library a file
// tree under a temporary root, simulated device nodes, a shell model, a
// clock and an allocator, and counts every operation so tests can assert
// what reached the "hardware".
//
// Paths that are not simulated devices map to root() + path, so fixtures are
// ordinary files and symlinks (sysfs attributes, /sys/block links, /proc
// files). The root is a temporary folder of the board's own, or the tree of
// a board kept in a directory (sim/board/board_store.h), which every process
// using that board shares and which outlives the board object. Descriptors are real descriptor numbers: a device descriptor holds
// a reserved O_PATH descriptor, so numbers never collide with the process's
// own, and a call that bypasses the board fails with EBADF instead of
// quietly working on some other file.
//
// Advisory locks (flock) are the host kernel's own: a device descriptor
// reserves an O_PATH descriptor of its node's placeholder file in the
// tree, and its flock calls go to an open of that file made for the
// descriptor at its first flock. So every device descriptor is an open of
// its own, as on Linux: locks of two descriptors of /dev/mtd15 exclude each
// other within one process and between processes that share a board
// directory (they share the tree), a forked child shares its parent's, and
// the host kernel drops them when the descriptor is closed or its process
// dies. A descriptor of a tree file locks that file.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "os/kernel.h"
#include "sim/kernel/device.h"
#include "sim/kernel/kernel_series.h"
#include "sim/kernel/shell.h"

namespace kqhal::sim {

class Board : public os::Kernel {
 public:
  // Where a kept tree comes from: made now by the builders (kFresh), or
  // made before and used as it is (kKept): the board is built again over
  // it, and the fixture writers leave it alone until end_rebuild().
  enum class TreeOrigin { kFresh, kKept };

  // A board on a fresh tree in a temporary folder, removed with the board.
  Board();
  // A board on the tree kept in `root`; the folder is never removed.
  Board(std::filesystem::path root, TreeOrigin origin);
  // Virtual for the boards tests derive from and own through a Board pointer;
  // the library never destroys a kernel (os::Kernel has no virtual destructor).
  virtual ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // ---- file tree ----
  const std::filesystem::path& root() const { return root_; }
  // Whether the tree is a kept one (it outlives the board).
  bool tree_kept() const { return !owns_root_; }
  // A kept tree is built again over: from now on the fixture writers
  // change it.
  void end_rebuild() { rebuilding_ = false; }
  // What holds a tree shared with other processes while one of its files
  // is read (shared) or written (exclusive) through the board: a guard
  // that holds until it goes, or null (errno set) when it cannot be had;
  // the call then fails with that errno. sim/board/board_store.h holds a flock of
  // the board directory.
  using TreeGuard = std::function<std::shared_ptr<void>(bool exclusive)>;
  void guard_tree_with(TreeGuard guard) { tree_guard_ = std::move(guard); }
  // Where a board path lives on the host.
  std::filesystem::path host(std::string_view path) const;
  // The fixture writers below change the tree (not while a kept tree is
  // being built again over, see TreeOrigin).
  // Writes a file, creating its folders. sysfs attributes carry their own
  // trailing newline in `content`.
  void write_file(std::string_view path, std::string_view content);
  std::string read_file(std::string_view path) const;
  // A symlink whose target is exactly `target` (any text).
  void make_link(std::string_view path, std::string_view target);
  void make_dir(std::string_view path);
  void remove(std::string_view path);
  bool exists(std::string_view path) const;
  // The file of the tree at `path` is one the kernel refuses (a sysfs
  // attribute whose driver fails, a directory where a file is expected):
  // opening it fails with `open_error`, or, when that is 0, it opens and
  // every read fails with `read_error`. The file is matched by where it
  // lies, whatever path (through whichever links) leads to it.
  void refuse_file(std::string_view path, int open_error, int read_error);

  // ---- device nodes ----
  // Shows `node` at `path` (a placeholder file marks it in the tree, so
  // access() and the shell's existence test see it).
  void add_node(std::string_view path, std::shared_ptr<DeviceNode> node);
  // The node vanishes from the tree; descriptors already open stay in the
  // table and fail as the device decides.
  void remove_node(std::string_view path);
  // The board paths of the device nodes shown, in order.
  std::vector<std::string> node_paths() const;

  // ---- the kernel it answers as ----
  // The board's own series (kBoardKernel) unless set. Set it before the
  // devices are built: each takes its kernel's answers then
  // (sim/kernel/kernel_series.h). /proc/sys/kernel/osrelease names it.
  KernelSeries kernel() const { return kernel_; }
  void set_kernel(KernelSeries series) { kernel_ = series; }

  // ---- the caller's privileges ----
  // An unprivileged caller lacks CAP_SYS_ADMIN: the requests that need it
  // (BLKFLSBUF, BLKROSET) fail with EACCES. The board's caller is
  // privileged unless set, as the recorder application runs as root.
  void set_unprivileged(bool unprivileged) { unprivileged_ = unprivileged; }

  // ---- shell and network ----
  Shell& shell() { return shell_; }
  void add_net_interface(std::string_view name);

  // ---- clock ----
  // Switches to a manual clock starting at `start_ns`; every clock_gettime
  // call then advances it by `step_ns`.
  void set_manual_clock(int64_t start_ns, int64_t step_ns = 0);
  void advance_clock(int64_t ns);

  // ---- memory ----
  // What page_size() answers (4096 unless set; 0 or less: it fails with
  // EINVAL, as sysconf does for a name it does not know).
  void set_page_size(long bytes) { page_size_ = bytes; }
  size_t live_allocations() const;
  long allocation_count() const { return count("", "allocate"); }
  // The n-th allocation from now (1 = the next) fails with ENOMEM.
  void fail_allocation(int nth) { fail_allocation_in_ = nth; }

  // ---- counters ----
  // Operations on a board path ("open", "read", "write", "lseek", "ioctl",
  // "ioctl:0x1261", "fsync", ...). Board-wide counters use the path "".
  long count(std::string_view path, std::string_view op) const;
  // The sum of `op` over every path that starts with `prefix` ("" for all
  // paths, board-wide counters included).
  long count_under(std::string_view prefix, std::string_view op) const;
  void bump(std::string_view path, std::string_view op);
  // Descriptors opened through the board and not yet closed.
  size_t open_descriptors() const;
  // Streams opened by popen and not yet closed.
  size_t open_streams() const;
  // The board path of an open descriptor ("" when unknown).
  std::string path_of(int fd) const;
  // Descriptors, streams and allocations that boards of this process still
  // held when they were destroyed: what the code under test leaked.
  static size_t leftovers() { return leftovers_.load(); }
  // Opens through any board of this process that did not ask for
  // O_CLOEXEC, and popen streams opened without "e", since the last call:
  // their board paths ("popen:" + command for streams), in order. A
  // descriptor without close-on-exec leaks into every command the shell
  // runs meanwhile.
  static std::vector<std::string> take_inheritable_opens();

  // ---- os::Kernel ----
  int open(const char* path, int flags, mode_t mode) override;
  int close(int fd) override;
  ssize_t read(int fd, void* buf, size_t len) override;
  ssize_t write(int fd, const void* buf, size_t len) override;
  off64_t lseek(int fd, off64_t off, int whence) override;
  ssize_t pread(int fd, void* buf, size_t len, off64_t off) override;
  ssize_t pwrite(int fd, const void* buf, size_t len, off64_t off) override;
  int ioctl(int fd, unsigned long request, void* arg) override;
  int fcntl(int fd, int cmd, long arg) override;
  int fsync(int fd) override;
  int fdatasync(int fd) override;
  int sync_file_range(int fd, off64_t off, off64_t len, unsigned flags) override;
  int access(const char* path, int mode) override;
  ssize_t readlink(const char* path, char* buf, size_t len) override;
  int flock(int fd, int operation) override;
  int poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) override;
  FILE* popen(const char* command, const char* mode) override;
  int pclose(FILE* stream) override;
  int clock_gettime(clockid_t clock, timespec* ts) override;
  long page_size() override;
  void* allocate(size_t alignment, size_t size) override;
  void release(void* p) override;

 private:
  struct Descriptor {
    std::string path;
    std::unique_ptr<OpenDevice> device;  // null: a host file
    bool cloexec = false;  // asked for O_CLOEXEC (or FD_CLOEXEC set since)
    int read_error = 0;    // a refused file: its reads fail with this errno
    bool placeholder = false;  // a device's reserved descriptor holds its placeholder
    int lock_fd = -1;          // a device's open of its placeholder, made at its first flock
  };
  struct Refusal {
    int open_error, read_error;
  };

  // Notes a descriptor or stream opened without close-on-exec.
  static void note_inheritable(std::string what);

  void install_builtin_commands();
  Descriptor* find(int fd);
  std::shared_ptr<DeviceNode> node_at(const std::string& path) const;

  // Creates the folders and files every board has.
  void make_standard_tree();
  // /proc/sys/kernel/osrelease, as the kernel set shows it.
  void show_kernel_release();
  // A host file's transfer, under the tree's guard when there is one.
  template <typename Transfer>
  ssize_t in_tree(bool exclusive, Transfer&& transfer);

  std::filesystem::path root_;
  bool owns_root_ = true;
  bool rebuilding_ = false;
  TreeGuard tree_guard_;
  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::shared_ptr<DeviceNode>> nodes_;
  std::map<int, Descriptor> descriptors_;
  std::map<std::filesystem::path, Refusal> refused_;  // by the host file's canonical path
  std::map<FILE*, CommandResult> streams_;
  // "<path>\0<op>" -> count. Hashed: every call the library makes is
  // counted, and an ordered map's string compares would dominate a fuzz
  // target's work.
  std::unordered_map<std::string, long> counters_;
  std::string counter_key_;  // bump()'s key, built anew at each call
  std::set<void*> allocations_;
  int fail_allocation_in_ = 0;
  long page_size_ = 4096;
  bool unprivileged_ = false;
  KernelSeries kernel_ = kBoardKernel;
  Shell shell_;
  bool manual_clock_ = false;
  int64_t clock_ns_ = 0;
  int64_t clock_step_ns_ = 0;
  static std::atomic<size_t> leftovers_;
};

// Installs a fresh board as the library's kernel for a test's lifetime.
class ScopedBoard {
 public:
  ScopedBoard() : scope_(board_) {}
  Board& operator*() { return board_; }
  Board* operator->() { return &board_; }
  const Board* operator->() const { return &board_; }

 private:
  Board board_;
  os::ScopedKernel scope_;
};

}  // namespace kqhal::sim
