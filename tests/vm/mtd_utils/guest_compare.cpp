// The guest's side of the comparison; see guest_compare.h.
#include "vm/mtd_utils/guest_compare.h"

#include <fcntl.h>
#include <mtd/mtd-abi.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "os/linux_kernel.h"
#include "tools/capture/raw_pages.h"
#include "vm/mtd_utils/operations.h"

namespace kqhal::vm::mtdcmp {
namespace {

using nlohmann::json;

// Where the guest's initramfs has each program.
std::string program_path(const std::string& name) { return name == "kqhal" ? "/bin/kqhal" : "/usr/sbin/" + name; }

// The MTD number of every partition by its exact name in /proc/mtd.
std::map<std::string, int> mtd_numbers() {
  std::map<std::string, int> numbers;
  std::ifstream in("/proc/mtd");
  std::string line;
  while (std::getline(in, line)) {
    int n = -1;
    char name[64] = {};
    if (sscanf(line.c_str(), "mtd%d: %*x %*x \"%63[^\"]\"", &n, name) == 2) numbers[name] = n;
  }
  return numbers;
}

// `len` bytes that differ from page to page and from seed to seed.
std::vector<uint8_t> pattern(size_t len, uint32_t seed) {
  std::vector<uint8_t> bytes(len);
  for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed * 31 + (i >> 9) + (seed >> 3));
  return bytes;
}

// One MTD partition's node, for the preparation and the images.
class Node {
 public:
  // Opens /dev/mtd<mtd> for reading and writing, or for reading only
  // (ok() says whether either open worked).
  explicit Node(int mtd) : path_("/dev/mtd" + std::to_string(mtd)), fd_(::open(path_.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);  // a read-only partition
  }
  ~Node() {
    if (fd_ >= 0) ::close(fd_);
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  bool ok() const { return fd_ >= 0; }

  // Programs the page through the ECC.
  bool write_page(uint32_t page, const std::vector<uint8_t>& data) const {
    return ::pwrite(fd_, data.data(), kPageSize, off_t{page} * kPageSize) == static_cast<ssize_t>(kPageSize);
  }
  // Programs the page's data and spare bytes as given.
  bool write_raw(uint32_t page, const std::vector<uint8_t>& data, const std::vector<uint8_t>& spare) const {
    mtd_write_req request{};
    request.start = uint64_t{page} * kPageSize;
    request.len = kPageSize;
    request.ooblen = kSpareSize;
    request.usr_data = reinterpret_cast<uintptr_t>(data.data());
    request.usr_oob = reinterpret_cast<uintptr_t>(spare.data());
    request.mode = MTD_OPS_RAW;
    return ::ioctl(fd_, MEMWRITE, &request) == 0;
  }
  // The pages' data and spare bytes as stored.
  bool read_raw(uint32_t page, uint32_t pages, std::vector<uint8_t>& data, std::vector<uint8_t>& spare) const {
    static os::LinuxKernel direct;
    data.assign(size_t{pages} * kPageSize, 0);
    spare.assign(size_t{pages} * kSpareSize, 0);
    tools::RawPageReader reader(fd_, kPageSize, kSpareSize, direct);
    return reader.read(uint64_t{page} * kPageSize, data, spare) == 0;
  }
  // Whether the kernel calls the block bad (MEMGETBADBLOCK).
  bool is_bad(uint32_t block) const {
    loff_t at = loff_t{block} * kBlockSize;
    return ::ioctl(fd_, MEMGETBADBLOCK, &at) == 1;
  }

 private:
  std::string path_;
  int fd_;
};

// Prepares partition `p` (MTD number `mtd`) as its fixture says; the ECC
// bytes of the dump source's flipped pages are made in the scratch
// partition. The data depends on the fixture only, so twins are alike.
bool prepare(const Partition& p, int mtd, const Node& scratch, uint32_t& scratch_page) {
  Node node(mtd);
  if (!node.ok()) return false;
  const FixtureFacts& f = facts(p.fixture);
  const uint32_t seed = static_cast<uint32_t>(p.fixture) * 1000;
  auto write_blocks = [&](std::initializer_list<uint32_t> blocks) {
    for (uint32_t b : blocks) {
      for (uint32_t i = 0; i < kPagesPerBlock; ++i) {
        const uint32_t page = b * kPagesPerBlock + i;
        if (p.fixture == Fixture::kDumpSource && (page == kCorrectedPage || page == kUncorrectablePage)) continue;
        if (!node.write_page(page, pattern(kPageSize, seed + page))) return false;
      }
    }
    return true;
  };
  switch (p.fixture) {
    case Fixture::kFresh:
    case Fixture::kFailingProgram:
    case Fixture::kReadOnly:
      return true;
    case Fixture::kWritten:
      return write_blocks({0, 2, 3});
    case Fixture::kFailingErase:
      return write_blocks({0, 1, 2, 3});
    case Fixture::kGrave:
      for (uint32_t page = 0; page < 4; ++page) {
        if (!node.write_page(page, pattern(kPageSize, seed + page))) return false;
      }
      return f.grave_page == 2;
    case Fixture::kDumpSource: {
      if (!write_blocks({0, 1, 2, 3})) return false;
      // The page with its ECC bytes as the kernel computes them, from the
      // scratch partition, then bits flipped in its data: one in the first
      // ECC step (corrected), or two in each of the first and fourth steps
      // (uncorrectable: a single-error code cannot correct two).
      struct Flip {
        uint32_t page;
        std::vector<std::pair<uint32_t, uint8_t>> bits;  // byte, mask
      };
      const Flip flips[] = {{kCorrectedPage, {{100, 0x04}}},
                            {kUncorrectablePage, {{10, 0x01}, {20, 0x08}, {800, 0x02}, {900, 0x40}}}};
      for (const Flip& flip : flips) {
        std::vector<uint8_t> data, spare;
        if (!scratch.write_page(scratch_page, pattern(kPageSize, seed + flip.page)) ||
            !scratch.read_raw(scratch_page, 1, data, spare))
          return false;
        ++scratch_page;
        for (const auto& [byte, mask] : flip.bits) data[byte] ^= mask;
        if (!node.write_raw(flip.page, data, spare)) return false;
      }
      return true;
    }
  }
  return false;
}

// The input file an operation's commands read.
bool make_input(const Operation& op, uint32_t seed, const std::string& path) {
  std::vector<uint8_t> bytes;
  switch (op.input.kind) {
    case InputKind::kNone:
      return true;
    case InputKind::kPages:
      bytes = pattern(size_t{op.input.count} * kPageSize, seed);
      break;
    case InputKind::kBytes:
      bytes = pattern(op.input.count, seed);
      break;
    case InputKind::kPagesWithSpare:
      for (uint32_t i = 0; i < op.input.count; ++i) {
        const std::vector<uint8_t> page = pattern(kPageSize, seed + i), spare = pattern(kSpareSize, seed + 500 + i);
        bytes.insert(bytes.end(), page.begin(), page.end());
        // The bad-block marker bytes erased, as a dump of a good block has them.
        bytes.push_back(0xFF);
        bytes.push_back(0xFF);
        bytes.insert(bytes.end(), spare.begin() + 2, spare.end());
      }
      break;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The whole file, or "" when it cannot be read.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The kernel's log since it was last cleared, and cleared again.
std::string take_kernel_log() {
  const int size = klogctl(10 /* SYSLOG_ACTION_SIZE_BUFFER */, nullptr, 0);
  std::string log(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  const int n = size > 0 ? klogctl(3 /* SYSLOG_ACTION_READ_ALL */, log.data(), size) : 0;
  log.resize(n > 0 ? static_cast<size_t>(n) : 0);
  klogctl(5 /* SYSLOG_ACTION_CLEAR */, nullptr, 0);
  return log;
}

// Runs `argv` with its output into files under `stem`: the run's record.
json run(std::vector<std::string> argv, const std::string& stem) {
  const std::string out = stem + ".stdout", err = stem + ".stderr";
  const std::vector<std::string> shown = argv;
  argv[0] = program_path(argv[0]);
  take_kernel_log();
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int i = ::open("/dev/null", O_RDONLY);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  json r{{"argv", shown},
         {"exit", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)},
         {"stdout", slurp(out)},
         {"stderr", slurp(err)},
         {"kernel_log", take_kernel_log()},
         {"seconds", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9}};
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  return r;
}

// The flash of partition `p` as a run left it, into `path`: every page's
// data then spare bytes, raw; and its bad blocks into `run`.
bool keep_image(const Partition& p, int mtd, const std::string& path, json& record) {
  Node node(mtd);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  json bad = json::array();
  for (uint32_t b = 0; b < p.blocks; ++b) {
    if (node.is_bad(b)) bad.push_back(b);
    std::vector<uint8_t> data, spare;
    if (!node.read_raw(b * kPagesPerBlock, kPagesPerBlock, data, spare)) return false;
    for (uint32_t i = 0; i < kPagesPerBlock; ++i) {
      out.write(reinterpret_cast<const char*>(data.data()) + size_t{i} * kPageSize, kPageSize);
      out.write(reinterpret_cast<const char*>(spare.data()) + size_t{i} * kSpareSize, kSpareSize);
    }
  }
  record["image"] = path.substr(path.rfind('/') + 1);
  record["bad_blocks"] = bad;
  return static_cast<bool>(out);
}

// `argv` with the partition's node and name and the run's files put in.
std::vector<std::string> filled(std::vector<std::string> argv, int mtd, const std::string& name,
                                const std::string& in, const std::string& out) {
  for (std::string& a : argv) {
    if (a == "{dev}") a = "/dev/mtd" + std::to_string(mtd);
    else if (a == "{name}") a = name;
    else if (a == "{in}") a = in;
    else if (a == "{out}") a = out;
  }
  return argv;
}

}  // namespace

bool run_comparison(const std::string& dir) {
  const std::map<std::string, int> numbers = mtd_numbers();
  json layout = json::array();
  for (const Partition& p : partitions()) {
    if (!numbers.count(p.name)) {
      fprintf(stderr, "mtd-utils comparison: no partition \"%s\" in /proc/mtd\n", p.name.c_str());
      return false;
    }
    layout.push_back({{"name", p.name}, {"mtd", numbers.at(p.name)}, {"first_chip_block", p.first_chip_block},
                      {"blocks", p.blocks}, {"fixture", static_cast<int>(p.fixture)}});
  }
  {
    Node scratch(numbers.at("scrat"));
    uint32_t scratch_page = 0;
    for (const Partition& p : partitions()) {
      if (p.name == "scrat") continue;
      if (!prepare(p, numbers.at(p.name), scratch, scratch_page)) {
        fprintf(stderr, "mtd-utils comparison: preparing \"%s\" failed: %s\n", p.name.c_str(), strerror(errno));
        return false;
      }
    }
  }
  json results = json::array();
  const std::vector<Operation>& ops = operations();
  for (size_t i = 0; i < ops.size(); ++i) {
    const Operation& op = ops[i];
    const auto [mine, theirs] = partitions_of(op);
    const std::string input = dir + "/" + op.id + ".in";
    if (!make_input(op, static_cast<uint32_t>(i + 1) * 100, input)) return false;
    json pair{{"id", op.id}};
    for (const bool kqhal : {false, true}) {
      const Partition& p = kqhal ? *theirs : *mine;
      const char* tool = kqhal ? "kqhal" : "mtd-utils";
      const int mtd = numbers.at(p.name);
      const std::string stem = dir + "/" + op.id + "." + tool;
      json r = run(filled(kqhal ? op.kqhal : op.mtd_utils, mtd, p.name, input, stem + ".out"), stem);
      r["partition"] = p.name;
      r["mtd"] = mtd;
      if (op.compared.count(Aspect::kOutput) || op.compared.count(Aspect::kEccOffsets)) r["output"] = op.id + "." + tool + ".out";
      if (changes_flash(op) && !keep_image(p, mtd, stem + ".img", r)) {
        fprintf(stderr, "mtd-utils comparison: reading back \"%s\" failed: %s\n", p.name.c_str(), strerror(errno));
        return false;
      }
      pair[tool] = r;
    }
    ::unlink(input.c_str());
    results.push_back(pair);
  }
  utsname u{};
  uname(&u);
  const json version = run({"nanddump", "--version"}, dir + "/version");
  const std::string v = version["stdout"].get<std::string>();
  std::ofstream out(dir + "/results.json", std::ios::trunc);
  out << json{{"kernel", u.release}, {"mtd_utils", v.substr(0, v.find('\n'))}, {"layout", layout}, {"operations", results}}.dump(1, ' ', false, json::error_handler_t::replace) << "\n";
  return static_cast<bool>(out);
}

}  // namespace kqhal::vm::mtdcmp
