/*
 * Opens one NAND partition through the library and answers questions about its blocks by kernel
 * ioctls. The constructor resolves the name to an MTD number, opens the handle, reads the geometry
 * and only then sets up MtdBlocks, whose queries need the block size. On a managed partition block
 * numbers are logical, and physical_block translates them through the remap table before the
 * kernel is asked. keep_manager_out has to come before a plain write; entries and remaps_since
 * bracket an operation to show what the manager moved.
 */
#include "tools/nand/nand_partition.h"

#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <mtd/mtd-abi.h>

#include <algorithm>

#include "mtd.h"
#include "tools/cli/session.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {

namespace {

constexpr int kMaxMtd = 32;  // MTD numbers looked at where /proc/mtd cannot be read

// A text attribute without the padding and newline the kernel gives it.
std::string attribute_text(const char* s, size_t size) {
  std::string t(s, strnlen(s, size));
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  return t;
}

// The MTD numbers /proc/mtd lists ("mtdN: size erasesize \"name\"" lines),
// read whole, in order; none when it cannot be read.
std::vector<int> listed_numbers() {
  std::vector<int> numbers;
  os::UniqueFd fd(os::kernel().open("/proc/mtd", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return numbers;
  std::string table;
  char chunk[1024];
  // The whole table is read before parsing because a line can straddle two chunks.
  for (ssize_t n; (n = os::kernel().read(fd.get(), chunk, sizeof chunk)) > 0;) table.append(chunk, static_cast<size_t>(n));
  for (size_t at = 0; at < table.size();) {
    const size_t end = std::min(table.find('\n', at), table.size());
    int number = -1;
    char colon = 0;
    // Both conversions and the colon are required: "mtd15: ..." gives 15, while the heading line
    // "dev: ..." matches nothing and is passed over.
    if (sscanf(table.c_str() + at, "mtd%d%c", &number, &colon) == 2 && colon == ':' && number >= 0) numbers.push_back(number);
    at = end + 1;
  }
  return numbers;
}

}  // namespace

int bbm_flash_id(int mtd_index) { return mtd_index == 15 ? 11 : mtd_index; }

std::vector<PartitionEntry> list_partitions() {
  std::vector<PartitionEntry> all;
  // Every number the kernel lists, however many partitions there are.
  std::vector<int> numbers = listed_numbers();
  if (numbers.empty()) {
    for (int index = 0; index < kMaxMtd; ++index) numbers.push_back(index);
  }
  for (const int index : numbers) {
    PartitionEntry e;
    if (Mtd_GetPartInfoByIndex(index, &e.info) != 0 || e.info.size == 0xFFFFFFFFu) continue;
    e.index = index;
    e.name = attribute_text(e.info.name, sizeof e.info.name);
    all.push_back(e);
  }
  return all;
}

NandPartition::NandPartition(const std::string& name, bool managed) : name_(name), managed_(managed) {
  index_ = Mtd_GetPartIndex(name.c_str());
  if (index_ < 0) throw ToolError("no NAND partition \"" + name + "\"");
  char listed[64] = {};
  if (Mtd_GetPartInfoStringItem(index_, "name", listed, sizeof listed) > 0) kernel_name_ = attribute_text(listed, sizeof listed);
  if (kernel_name_.empty()) kernel_name_ = name;
  // Cleared so that a refusal without a failed system call still reads as 0 below and is reported
  // as the library's own.
  errno = 0;
  handle_ = kqhal_NandOpen(name.c_str(), managed ? 1 : 0);
  if (!handle_) {
    const int err = errno;
    if (managed && name != "raw") throw ToolError("the bad-block manager serves \"raw\" only, not \"" + name + "\"");
    if (managed && err == EWOULDBLOCK)
      throw ToolError("cannot open " + label() + " through the bad-block manager: the manager of another process holds it");
    throw ToolError("cannot open " + label() + (managed ? " through the bad-block manager" : "") +
                    ": " + (err ? strerror(err) : "the library refused it (-v shows its log)"));
  }
  if (!kqhal_NandGetInfo(handle_, &geometry_) || geometry_.BlockSize == 0 || geometry_.PageSize == 0) {
    // The destructor does not run when the constructor throws, so the handle is closed here. Zero
    // sizes are refused because block and page numbers are found by dividing by them.
    kqhal_NandClose(&handle_);
    throw ToolError("cannot read the geometry of " + label());
  }
  blocks_ = std::make_unique<MtdBlocks>(index_, geometry_.BlockSize);
}

NandPartition::~NandPartition() {
  // manager_lock_ is a member and so is released after this body: the lock outlasts the library
  // handle.
  blocks_.reset();
  kqhal_NandClose(&handle_);
}

const NandBbmInfo* NandPartition::table() const {
  return managed_ ? TNandBbm_GetInfo(bbm_flash_id(index_), geometry_.StartAddr, 1) : nullptr;
}

uint32_t NandPartition::spare_block(uint32_t entry) const {
  const NandBbmInfo* t = table();
  // With the spare region 0x500000 past BegAddr and blocks of 0x20000, entry 3 is block 40 + 3 =
  // 43. Without a table the result is 0, which then names no spare.
  return t ? (TNandBbm_GetMapRegionBegAddr(t) - t->BegAddr) / t->BlockSize + entry : 0;
}

uint32_t NandPartition::physical_block(uint32_t block) const {
  const NandBbmInfo* t = table();
  if (!t) return block;
  const uint32_t physical = TNandBbm_GetPhyAddr(t, block * geometry_.BlockSize);
  // All ones means the table gives no address, and the block stands for itself. Otherwise, with
  // blocks of 0x20000, an answer of 0x560000 for block 8 gives 43.
  return physical == 0xFFFFFFFFu ? block : physical / geometry_.BlockSize;
}

void MtdBlocks::open_for_queries() const {
  if (query_fd_.valid()) return;
  query_fd_ = os::UniqueFd(os::kernel().open(node().c_str(), O_RDONLY | O_CLOEXEC));
  if (!query_fd_.valid()) throw ToolError("cannot open " + node() + " to ask for bad blocks: " + strerror(errno));
}

bool MtdBlocks::ecc_stats(mtd_ecc_stats& stats) const {
  open_for_queries();
  return os::kernel().ioctl(query_fd_.get(), ECCGETSTATS, &stats) == 0;
}

bool MtdBlocks::is_bad(uint32_t block) const {
  open_for_queries();
  // The request takes a byte offset; widening first keeps block 40000 of 128 KiB, at 5242880000,
  // from wrapping at 32 bits.
  loff_t at = static_cast<loff_t>(block) * block_size_;
  const int r = os::kernel().ioctl(query_fd_.get(), MEMGETBADBLOCK, &at);
  if (r < 0 && errno == EOPNOTSUPP) return false;
  if (r < 0)
    throw ToolError("cannot ask " + node() + " whether block " + std::to_string(block) + " is bad: " + strerror(errno));
  return r > 0;
}

std::vector<uint32_t> MtdBlocks::bad_blocks(uint32_t count) const {
  std::vector<uint32_t> bad;
  for (uint32_t b = 0; b < count; ++b) {
    if (is_bad(b)) bad.push_back(b);
  }
  return bad;
}

void MtdBlocks::mark_bad(uint32_t block) const {
  // Marking needs a writable descriptor, and the one kept for queries is read-only, so this one is
  // opened for the call alone.
  os::UniqueFd fd(os::kernel().open(node().c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid())
    throw ToolError("cannot open " + node() + " to mark block " + std::to_string(block) + " bad: " + strerror(errno));
  loff_t at = static_cast<loff_t>(block) * block_size_;
  if (os::kernel().ioctl(fd.get(), MEMSETBADBLOCK, &at) < 0)
    throw ToolError("cannot mark block " + std::to_string(block) + " of " + node() + " bad: " + strerror(errno));
}

bool NandPartition::is_bad(uint32_t block) const { return blocks_->is_bad(physical_block(block)); }

// Goes through is_bad, not MtdBlocks::bad_blocks, so a managed partition gets logical numbers,
// each judged by the block behind it.
std::vector<uint32_t> NandPartition::bad_blocks() const {
  std::vector<uint32_t> bad;
  for (uint32_t b = 0; b < block_count(); ++b) {
    if (is_bad(b)) bad.push_back(b);
  }
  return bad;
}

// Unlike is_bad, this passes the number on untranslated: it must be a partition block, not a
// logical one.
void NandPartition::mark_bad(uint32_t block) { blocks_->mark_bad(block); }

void NandPartition::keep_manager_out(const std::string& nothing_done) {
  // Compares MTD numbers, not names, so a partition opened by the start of its name is still
  // recognised.
  if (managed_ || index_ != Mtd_GetPartIndex("raw")) return;
  manager_lock_ = os::UniqueFd(os::kernel().open(node().c_str(), O_RDONLY | O_CLOEXEC));
  if (!manager_lock_.valid()) throw ToolError("cannot open " + node() + ": " + strerror(errno));
  // Shared: plain writers go together; the manager's exclusive lock
  // excludes them and they it.
  if (os::kernel().flock(manager_lock_.get(), LOCK_SH | LOCK_NB) == 0) return;
  // Saved before reset(), which closes the descriptor and may change errno.
  const int err = errno;
  manager_lock_.reset();
  if (err == EWOULDBLOCK)
    throw ToolError(label() + " is in the hands of the bad-block manager of another process: " + nothing_done);
  throw ToolError("cannot lock " + node() + " against the bad-block manager: " + strerror(err));
}

std::vector<NandBbmReMapBlk> NandPartition::entries() const {
  const NandBbmInfo* t = table();
  if (!t) return {};
  // A copy, so it keeps the old state while an operation changes the table.
  return {t->ReMapBlk, t->ReMapBlk + t->ReMapBlkCnt};
}

nlohmann::json NandPartition::remaps_since(const std::vector<NandBbmReMapBlk>& before) const {
  nlohmann::json moved = nlohmann::json::array();
  const std::vector<NandBbmReMapBlk> now = entries();
  for (size_t i = 0; i < now.size() && i < before.size(); ++i) {
    // Reports an entry newly in use or now serving another block: entry 3 going from state 0 to 2
    // for block 8 is reported, one that only retires is not.
    const bool taken = now[i].State == 2 && (before[i].State != 2 || before[i].LBlk != now[i].LBlk);
    if (taken) moved.push_back({{"block", now[i].LBlk}, {"spare_block", spare_block(static_cast<uint32_t>(i))}, {"entry", i}});
  }
  return moved;
}

std::string NandPartition::block_text(uint32_t block) const {
  std::string text = "block " + std::to_string(block) + " at " + hex_text(uint64_t{block} * geometry_.BlockSize, 8);
  if (managed_) {
    const uint32_t behind = physical_block(block);
    if (behind != block) text += " (on spare block " + std::to_string(behind) + ")";
  }
  return text;
}

nlohmann::json NandPartition::json() const {
  return {{"name", name_}, {"node", node()}, {"index", index_}, {"managed", managed_}};
}

}  // namespace kqhal::tools
