#include "sim/kernel/board.h"

#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <utility>
#include <sstream>

namespace kqhal::sim {
namespace fs = std::filesystem;

namespace {

std::string make_temp_root() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kqhal-board-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create the board's root folder");
  return pattern;
}

std::string hex_request(unsigned long request) {
  char text[32];
  snprintf(text, sizeof text, "ioctl:0x%lx", request);
  return text;
}

// "if [ -e PATH ]; then exit 0; else exit 1; fi": the probe the library
// writes for every existence test. The path may hold a glob.
std::optional<std::string> existence_test_path(const std::string& command) {
  static const std::string head = "if [ -e ";
  static const std::string tail = " ]; then exit 0; else exit 1; fi";
  if (command.size() <= head.size() + tail.size()) return std::nullopt;
  if (command.compare(0, head.size(), head) != 0) return std::nullopt;
  if (command.compare(command.size() - tail.size(), tail.size(), tail) != 0) return std::nullopt;
  return command.substr(head.size(), command.size() - head.size() - tail.size());
}

}  // namespace

Board::Board() : root_(make_temp_root()) {
  make_standard_tree();
  install_builtin_commands();
}

Board::Board(fs::path root, TreeOrigin origin)
    : root_(std::move(root)), owns_root_(false), rebuilding_(origin == TreeOrigin::kKept) {
  if (origin == TreeOrigin::kFresh) fs::create_directories(root_);
  make_standard_tree();
  install_builtin_commands();
}

void Board::make_standard_tree() {
  for (const char* dir : {"/dev", "/proc/sys/vm", "/sys/block", "/sys/class/net"}) make_dir(dir);
  write_file("/proc/sys/vm/drop_caches", "0\n");
}

Board::~Board() {
  leftovers_ += descriptors_.size() + streams_.size() + allocations_.size();
  for (auto& [fd, d] : descriptors_) ::close(fd);
  for (auto& [stream, r] : streams_) fclose(stream);
  for (void* p : allocations_) free(p);
  if (owns_root_) {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
}

void Board::install_builtin_commands() {
  shell_.add([this](const std::string& cmd) -> std::optional<CommandResult> {
    auto path = existence_test_path(cmd);
    if (!path) return std::nullopt;
    // As in sh: an unmatched glob stays as written and names nothing; one
    // match is tested; several make "[" fail with too many operands, and
    // the "if" then takes its "else": exit 1, as for a missing path.
    glob_t matches{};
    std::string pattern = host(*path).string();
    int code = 1;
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
      any = any || entry.path().filename().string().find("wlan") != std::string::npos;
    }
    return CommandResult{any ? 0 : 1, "", 0};
  });
  shell_.add([this](const std::string& cmd) -> std::optional<CommandResult> {
    if (cmd != "echo 3 > /proc/sys/vm/drop_caches &") return std::nullopt;
    write_file("/proc/sys/vm/drop_caches", "3\n");
    bump("", "drop_caches");
    return CommandResult{0, "", 0};
  });
}

std::atomic<size_t> Board::leftovers_{0};

namespace {

std::mutex inheritable_mutex;
std::vector<std::string> inheritable_opens;

}  // namespace

void Board::note_inheritable(std::string what) {
  std::lock_guard lock(inheritable_mutex);
  inheritable_opens.push_back(std::move(what));
}

std::vector<std::string> Board::take_inheritable_opens() {
  std::lock_guard lock(inheritable_mutex);
  return std::exchange(inheritable_opens, {});
}

fs::path Board::host(std::string_view path) const {
  std::string p(path);
  if (p.empty() || p[0] != '/') p = "/" + p;
  return fs::path(root_.string() + p);
}

void Board::write_file(std::string_view path, std::string_view content) {
  if (rebuilding_) return;
  fs::path p = host(path);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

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
  fs::remove(p, ec);
  fs::create_symlink(fs::path(std::string(target)), p);
}

void Board::make_dir(std::string_view path) {
  if (!rebuilding_) fs::create_directories(host(path));
}

void Board::remove(std::string_view path) {
  if (rebuilding_) return;
  std::error_code ec;
  fs::remove_all(host(path), ec);
}

void Board::refuse_file(std::string_view path, int open_error, int read_error) {
  std::lock_guard lock(mutex_);
  refused_[fs::weakly_canonical(host(path))] = Refusal{open_error, read_error};
}

bool Board::exists(std::string_view path) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(host(path), ec));
}

void Board::add_node(std::string_view path, std::shared_ptr<DeviceNode> node) {
  std::lock_guard lock(mutex_);
  nodes_[std::string(path)] = std::move(node);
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
    if (what == op && path.substr(0, prefix.size()) == prefix) total += value;
  }
  return total;
}

void Board::bump(std::string_view path, std::string_view op) {
  std::lock_guard lock(mutex_);
  // The key is built in a buffer the board keeps, so counting an operation
  // seen before allocates nothing.
  counter_key_.assign(path).append(1, '\0').append(op);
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
  return it == descriptors_.end() ? std::string() : it->second.path;
}

Board::Descriptor* Board::find(int fd) {
  auto it = descriptors_.find(fd);
  return it == descriptors_.end() ? nullptr : &it->second;
}

std::shared_ptr<DeviceNode> Board::node_at(const std::string& path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : it->second;
}

template <typename Transfer>
ssize_t Board::in_tree(bool exclusive, Transfer&& transfer) {
  if (!tree_guard_) return transfer();
  std::shared_ptr<void> held = tree_guard_(exclusive);
  if (!held) return -1;
  return transfer();
}

// ---- os::Kernel ------------------------------------------------------------

int Board::open(const char* path, int flags, mode_t mode) {
  std::lock_guard lock(mutex_);
  std::string p(path ? path : "");
  bump(p, "open");
  const bool cloexec = (flags & O_CLOEXEC) != 0;
  if (!cloexec) note_inheritable(p);
  if (auto node = node_at(p)) {
    auto device = node->open(flags);
    if (!device) return -1;
    // The number is a descriptor that can do nothing: a call that bypasses
    // the board and reaches the real kernel with it fails with EBADF.
    int fd = ::open("/", O_PATH | O_CLOEXEC);
    if (fd < 0) return -1;
    device->open_with(flags);
    descriptors_[fd] = Descriptor{p, std::move(device), cloexec};
    return fd;
  }
  // Host files are opened without O_DIRECT: tmpfs refuses it and the
  // fixtures are plain text.
  int read_error = 0;
  if (!refused_.empty()) {
    std::error_code ec;
    auto refusal = refused_.find(fs::weakly_canonical(host(p), ec));
    if (!ec && refusal != refused_.end()) {
      if (refusal->second.open_error) return fail(refusal->second.open_error);
      read_error = refusal->second.read_error;
    }
  }
  int fd = ::open(host(p).c_str(), (flags & ~O_DIRECT) | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  descriptors_[fd] = Descriptor{p, nullptr, cloexec, read_error};
  return fd;
}

int Board::close(int fd) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "close");
  descriptors_.erase(fd);
  return ::close(fd);
}

ssize_t Board::read(int fd, void* buf, size_t len) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "read");
  if (d->device) return d->device->read(buf, len);
  if (d->read_error) return fail(d->read_error);
  return in_tree(false, [&] { return ::read(fd, buf, len); });
}

ssize_t Board::write(int fd, const void* buf, size_t len) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "write");
  if (d->device) return d->device->write(buf, len);
  return in_tree(true, [&] { return ::write(fd, buf, len); });
}

off64_t Board::lseek(int fd, off64_t off, int whence) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "lseek");
  return d->device ? d->device->lseek(off, whence) : ::lseek64(fd, off, whence);
}

ssize_t Board::pread(int fd, void* buf, size_t len, off64_t off) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "pread");
  if (d->device) return d->device->pread(buf, len, off);
  if (d->read_error) return fail(d->read_error);
  return in_tree(false, [&] { return ::pread64(fd, buf, len, off); });
}

ssize_t Board::pwrite(int fd, const void* buf, size_t len, off64_t off) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "pwrite");
  if (d->device) return d->device->pwrite(buf, len, off);
  return in_tree(true, [&] { return ::pwrite64(fd, buf, len, off); });
}

int Board::ioctl(int fd, unsigned long request, void* arg) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "ioctl");
  bump(d->path, hex_request(request));
  if (!d->device) return fail(ENOTTY);
  d->device->set_caller_privileged(!unprivileged_);
  return d->device->ioctl(request, arg);
}

int Board::fcntl(int fd, int cmd, long arg) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) {
    // popen streams are real descriptors the board does not track.
    return ::fcntl(fd, cmd, arg);
  }
  bump(d->path, "fcntl");
  switch (cmd) {
    // Close-on-exec as the library asked for it (the host descriptor
    // behind always has it).
    case F_GETFD: return d->cloexec ? FD_CLOEXEC : 0;
    case F_SETFD: d->cloexec = (arg & FD_CLOEXEC) != 0; return 0;
    default: break;
  }
  if (!d->device) return ::fcntl(fd, cmd, arg);
  if (cmd == F_GETFL) return d->device->status_flags();
  if (cmd == F_SETFL) return d->device->set_status_flags(static_cast<int>(arg));
  return fail(EINVAL);
}

int Board::fsync(int fd) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "fsync");
  return d->device ? d->device->fsync() : ::fsync(fd);
}

int Board::fdatasync(int fd) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "fdatasync");
  return d->device ? d->device->fdatasync() : ::fdatasync(fd);
}

int Board::sync_file_range(int fd, off64_t off, off64_t len, unsigned flags) {
  std::lock_guard lock(mutex_);
  Descriptor* d = find(fd);
  if (!d) return fail(EBADF);
  bump(d->path, "sync_file_range");
  return d->device ? d->device->sync_file_range(off, len, flags) : ::sync_file_range(fd, off, len, flags);
}

int Board::access(const char* path, int mode) {
  std::lock_guard lock(mutex_);
  bump(path, "access");
  return ::access(host(path).c_str(), mode);
}

ssize_t Board::readlink(const char* path, char* buf, size_t len) {
  std::lock_guard lock(mutex_);
  bump(path, "readlink");
  return ::readlink(host(path).c_str(), buf, len);
}

int Board::poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) { return ::poll(fds, nfds, timeout_ms); }

FILE* Board::popen(const char* command, const char* mode) {
  std::lock_guard lock(mutex_);
  bump("", "command");
  if (!mode || mode[0] != 'r') return errno = EINVAL, nullptr;
  if (!strchr(mode, 'e')) note_inheritable(std::string("popen:") + (command ? command : ""));
  CommandResult result = shell_.run(command ? command : "");
  // The output waits in an anonymous memory file (never in the board's
  // tree, which may be shared): the reader sees it, then end of file, as
  // from a pipe whose writer has exited.
  int fd = ::memfd_create("kqhal-sim-command", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (::write(fd, result.output.data(), result.output.size()) != static_cast<ssize_t>(result.output.size()) ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return nullptr;
  }
  FILE* stream = fdopen(fd, "r");
  if (!stream) {
    ::close(fd);
    return nullptr;
  }
  streams_[stream] = std::move(result);
  return stream;
}

int Board::pclose(FILE* stream) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(stream);
  if (it == streams_.end()) return fail(ECHILD);
  CommandResult result = std::move(it->second);
  streams_.erase(it);
  fclose(stream);
  if (result.signal) return result.signal & 0x7f;
  return (result.exit_code & 0xff) << 8;
}

int Board::clock_gettime(clockid_t clock, timespec* ts) {
  std::lock_guard lock(mutex_);
  if (!manual_clock_) return ::clock_gettime(clock, ts);
  ts->tv_sec = clock_ns_ / 1000000000;
  ts->tv_nsec = clock_ns_ % 1000000000;
  clock_ns_ += clock_step_ns_;
  return 0;
}

long Board::page_size() {
  std::lock_guard lock(mutex_);
  bump("", "page_size");
  return page_size_ > 0 ? page_size_ : fail(EINVAL);
}

void* Board::allocate(size_t alignment, size_t size) {
  std::lock_guard lock(mutex_);
  bump("", "allocate");
  if (fail_allocation_in_ > 0 && --fail_allocation_in_ == 0) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  if (posix_memalign(&p, alignment, size) != 0) {
    errno = ENOMEM;
    return nullptr;
  }
  memset(p, 0, size);
  allocations_.insert(p);
  return p;
}

void Board::release(void* p) {
  std::lock_guard lock(mutex_);
  if (!p) return;
  bump("", "release");
  allocations_.erase(p);
  free(p);
}

}  // namespace kqhal::sim
