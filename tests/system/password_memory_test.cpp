// After the emergency system's FTP and network settings are stored and read
// back, the process's memory holds their passwords only in the caller's own
// blocks: every buffer of the library that held the record (the session's
// copy, each slot read, the record a write builds, the padded last page of
// the flash write) was cleared before it was released or went out of scope,
// so freed heap and dead stack keep no copy for a core dump to show.
//
// The scan reads every writable mapping of the process through
// /proc/self/mem (resident pages only), into a buffer of its own mapping,
// which it leaves out. Where that file cannot be read (qemu-user, which
// runs the ARM builds, does not emulate it) the scan copies the mappings
// directly: those builds have no sanitizer that would object. Each call runs on a thread of its own, whose stack
// stays mapped after the join (the C library keeps it for the next thread)
// and which nothing runs on before the scan that follows the call, so a
// copy left in a dead frame is still there when the scan looks.
//
// On the board the flash lies outside the process; on the simulated board it
// lies in the process's memory. The board of this test therefore stores
// every byte written to an MTD device rotated by one bit (0xFF stays 0xFF,
// so erased flash still reads erased) and turns it back on the way out: what
// it keeps, and any buffer of its own, holds no password as such.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kqhal_system.h"
#include "sim/kernel/board.h"
#include "sim/nand/nand_mtd.h"
#include "support/stdout_capture.h"

namespace kqhal {
namespace {

uint8_t rotated(uint8_t b) { return static_cast<uint8_t>((b << 1) | (b >> 7)); }
uint8_t unrotated(uint8_t b) { return static_cast<uint8_t>((b >> 1) | (b << 7)); }

// A board whose MTD devices keep what is written to them rotated by a bit.
class RotatingBoard : public sim::Board {
 public:
  ssize_t pread(int fd, void* buf, size_t len, off64_t off) override {
    const ssize_t n = sim::Board::pread(fd, buf, len, off);
    if (n > 0 && is_flash(fd)) {
      auto* bytes = static_cast<uint8_t*>(buf);
      for (ssize_t i = 0; i < n; ++i) bytes[i] = unrotated(bytes[i]);
    }
    return n;
  }
  ssize_t pwrite(int fd, const void* buf, size_t len, off64_t off) override {
    if (!is_flash(fd)) return sim::Board::pwrite(fd, buf, len, off);
    std::vector<uint8_t> stored(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + len);
    for (uint8_t& b : stored) b = rotated(b);
    return sim::Board::pwrite(fd, stored.data(), len, off);
  }

 private:
  bool is_flash(int fd) const { return path_of(fd).rfind("/dev/mtd", 0) == 0; }
};

// A writable mapping of the process.
struct Mapping {
  uintptr_t start, end;
  std::string name;
};

std::vector<Mapping> writable_mappings() {
  std::vector<Mapping> found;
  FILE* maps = fopen("/proc/self/maps", "re");
  if (!maps) return found;
  char line[512];
  while (fgets(line, sizeof line, maps)) {
    unsigned long start = 0, end = 0;
    char perms[8] = {};
    int name_at = 0;
    if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &name_at) < 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w') continue;
    std::string name = name_at > 0 ? std::string(line + name_at) : std::string();
    if (!name.empty() && name.back() == '\n') name.pop_back();
    found.push_back({start, end, name});
  }
  fclose(maps);
  return found;
}

// Where a needle was found, outside the ranges allowed to hold it.
struct Copy {
  uintptr_t at;
  std::string mapping;
};

// Scans every writable mapping for `needle` (its bytes read through
// /proc/self/mem, so the scan itself adds no copy but in its own mapping)
// and returns the places outside [allowed[i], allowed[i] + size).
std::vector<Copy> copies_outside(const char* needle, size_t size, const std::vector<const void*>& allowed,
                                 size_t* scanned) {
  // Sanitizer shadow memory is reserved by the terabyte and holds no data.
  constexpr uint64_t kLargestScanned = uint64_t{4} << 30;
  constexpr size_t kChunk = 1 << 20;
  const long page = sysconf(_SC_PAGESIZE);
  auto* buf = static_cast<char*>(mmap(nullptr, kChunk + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  std::vector<Copy> copies;
  *scanned = 0;
  if (buf == MAP_FAILED) {
    ADD_FAILURE() << "no memory for the scan";
    if (mem >= 0) close(mem);
    return copies;
  }
  const uintptr_t own = reinterpret_cast<uintptr_t>(buf);
  // Reads `want` bytes at `at` into the buffer: through the file, or, when
  // the file does not read back the scan's own argument (qemu-user passes
  // it to the host, whose addresses are not the program's), by copying.
  const bool through_file =
      pread(mem, buf, size, static_cast<off_t>(reinterpret_cast<uintptr_t>(needle))) == static_cast<ssize_t>(size) &&
      memcmp(buf, needle, size) == 0;
  auto read_at = [&](uintptr_t at, size_t want) -> ssize_t {
    if (through_file) return pread(mem, buf, want, static_cast<off_t>(at));
    memcpy(buf, reinterpret_cast<const void*>(at), want);
    return static_cast<ssize_t>(want);
  };
  for (const Mapping& m : writable_mappings()) {
    if (m.start == own || uint64_t{m.end - m.start} > kLargestScanned || m.name == "[vvar]") continue;
    for (uintptr_t at = m.start; at < m.end; at += kChunk) {
      const size_t len = std::min<uintptr_t>(kChunk, m.end - at);
      // Pages never touched hold nothing: skip chunks with none resident.
      std::vector<unsigned char> resident((len + page - 1) / page);
      if (mincore(reinterpret_cast<void*>(at), len, resident.data()) == 0 &&
          std::none_of(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; })) {
        continue;
      }
      // The chunk and the few bytes after it, so a copy across two chunks is seen.
      const size_t want = std::min<uintptr_t>(len + size - 1, m.end - at);
      const ssize_t got = read_at(at, want);
      if (got <= 0) continue;
      *scanned += static_cast<size_t>(got);
      for (const char* p = buf; (p = static_cast<const char*>(memmem(p, buf + got - p, needle, size)));
           ++p) {
        const uintptr_t where = at + static_cast<uintptr_t>(p - buf);
        if (where >= at + len) break;  // the next chunk's
        bool mine = false;
        for (const void* a : allowed) mine = mine || where == reinterpret_cast<uintptr_t>(a);
        if (!mine) copies.push_back({where, m.name});
      }
    }
  }
  if (mem >= 0) close(mem);
  munmap(buf, kChunk + size);
  return copies;
}

// Fills `field` with a password of `length` random letters and a NUL.
template <size_t N>
void random_password(char (&field)[N], size_t length, std::mt19937& random) {
  std::uniform_int_distribution<int> letter(0, 51);
  for (size_t i = 0; i < length; ++i) {
    const int l = letter(random);
    field[i] = static_cast<char>(l < 26 ? 'a' + l : 'A' + l - 26);
  }
  field[length] = '\0';
}

std::string where(const std::vector<Copy>& copies) {
  std::string text;
  for (const Copy& c : copies) {
    char at[32];
    snprintf(at, sizeof at, " %#lx (", static_cast<unsigned long>(c.at));
    text += at + (c.mapping.empty() ? std::string("anonymous") : c.mapping) + ")";
  }
  return text;
}

TEST(PasswordMemory, AfterASetAndAGetOnlyTheCallersBlocksHoldThePasswords) {
  RotatingBoard board;
  os::ScopedKernel scope(board);
  sim::NandFlash flash(board, sim::NandGeometry{.block_count = 16});
  flash.add_partition(3, "sys.info", 0, 8);

  std::mt19937 random{std::random_device{}()};
  EmrgFtpParam ftp_set{}, ftp_got{};
  EmrgNetParam net_set{}, net_got{};
  snprintf(ftp_set.Addr, sizeof ftp_set.Addr, "ftp.example.org");
  ftp_set.Port = 21;
  snprintf(ftp_set.User, sizeof ftp_set.User, "field");
  random_password(ftp_set.Pwd, 24, random);
  snprintf(net_set.Apn, sizeof net_set.Apn, "cmnet");
  snprintf(net_set.User, sizeof net_set.User, "modem");
  random_password(net_set.Pwd, 24, random);

  // Each call on a thread of its own, and a scan after each: a copy that a
  // later call would overwrite is still seen.
  const struct {
    const char* what;
    std::function<int()> call;
  } calls[] = {
      {"the FTP setter", [&] { return kqhal_SetEmrgSysFtpParam(&ftp_set); }},
      {"the FTP getter", [&] { return kqhal_GetEmrgSysFtpParam(&ftp_got); }},
      {"the network setter", [&] { return kqhal_SetEmrgSysNetParam(&net_set); }},
      {"the network getter", [&] { return kqhal_GetEmrgSysNetParam(&net_got); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    int result = 0;
    test::output_of([&] { std::thread([&] { result = c.call(); }).join(); });
    ASSERT_EQ(result, 1);
    size_t scanned = 0;
    const std::vector<Copy> ftp = copies_outside(ftp_set.Pwd, 24, {ftp_set.Pwd, ftp_got.Pwd}, &scanned);
    EXPECT_TRUE(ftp.empty()) << ftp.size() << " copies of the FTP password outside the caller's blocks:"
                             << where(ftp);
    const std::vector<Copy> net = copies_outside(net_set.Pwd, 24, {net_set.Pwd, net_got.Pwd}, &scanned);
    EXPECT_TRUE(net.empty()) << net.size() << " copies of the network password outside the caller's blocks:"
                             << where(net);
    EXPECT_GT(scanned, size_t{1} << 20) << "the scan read the process's memory";
  }
  EXPECT_STREQ(ftp_got.Pwd, ftp_set.Pwd);
  EXPECT_STREQ(net_got.Pwd, net_set.Pwd);
}

}  // namespace
}  // namespace kqhal
