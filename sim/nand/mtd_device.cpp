/*
 * Serves a partition of the simulated NAND chip as a Linux MTD character device. MtdNode checks
 * power and access and gives each open its own MtdFile, with its own position and mode, while the
 * chip and the partition's counters are shared between descriptors. Positions are relative to the
 * partition, and offset, chip_page and chip_block turn them into chip addresses. Reads, writes and
 * requests ask alive before they reach the chip. The request helpers return errno values for ioctl
 * to pass to fail, except bad_block, which calls fail itself because its answer can be 1.
 */
#include "sim/nand/mtd_device.h"

#include <fcntl.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace kqhal::sim {

using Partition = NandFlash::Partition;
using State = NandFlash::State;

namespace {

uint32_t count_blocks(const State& s, const Partition& p, bool (NandChip::*test)(uint32_t) const) {
  uint32_t n = 0;
  for (uint32_t b = p.first_block; b < p.first_block + p.block_count; ++b) n += ((*s.chip).*test)(b) ? 1 : 0;
  return n;
}

class MtdFile : public OpenDevice {
 public:
  MtdFile(std::shared_ptr<State> state, std::shared_ptr<Partition> part, int flags)
      : state_(std::move(state)), part_(std::move(part)), writable_((flags & O_ACCMODE) != O_RDONLY),
        boot_(state_->boot) {}

  ssize_t read(void* buf, size_t len) override;
  ssize_t write(const void* buf, size_t len) override;
  off64_t lseek(off64_t off, int whence) override;
  // pread and pwrite as mtdchar serves them: the read and write rules at
  // `off` (a read at or past the end gives 0, a write there ENOSPC, where
  // lseek would refuse the position), the file offset untouched.
  ssize_t pread(void* buf, size_t len, off64_t off) override;
  ssize_t pwrite(const void* buf, size_t len, off64_t off) override;
  int ioctl(unsigned long request, void* arg) override;

 private:
  // The read and write rules at partition position `at`.
  ssize_t read_at(uint64_t at, void* buf, size_t len);
  ssize_t write_at(uint64_t at, const void* buf, size_t len);
  const NandGeometry& geometry() const { return state_->chip->geometry(); }
  uint64_t size() const { return partition_size(*state_, *part_); }
  uint64_t offset() const { return partition_offset(*state_, *part_); }
  // An address inside a page rounds down to that page. In a partition starting at block 8, with
  // 128 KiB blocks and 2048-byte pages, address 4096 is chip page (1048576 + 4096) / 2048 = 514.
  uint32_t chip_page(uint64_t part_address) const {
    return static_cast<uint32_t>((offset() + part_address) / geometry().page_size);
  }
  uint32_t chip_block(uint64_t part_address) const {
    return static_cast<uint32_t>((offset() + part_address) / geometry().block_size());
  }
  // The descriptor still reaches a powered chip of this boot.
  bool alive() const { return state_->chip->powered() && boot_ == state_->boot; }

  int get_info(mtd_info_user* info);
  int erase(const erase_info_user* request);
  int read_oob(mtd_oob_buf* request);
  int write_oob(mtd_oob_buf* request);
  int write_pages(const mtd_write_req* request);
  int read_pages(mtd_read_req* request);
  // Programs [start, start + len) of page data (subpage-aligned), each page
  // with up to `oob_per_page` bytes of `oob` placed from `oob_offset` (the
  // whole spare from 0 for MTD_OPS_PLACE_OOB, the free bytes for
  // MTD_OPS_AUTO_OOB).
  int program_data(uint64_t start, const uint8_t* data, uint64_t len, const uint8_t* oob, uint64_t ooblen,
                   uint32_t oob_offset, uint32_t oob_per_page);
  int get_stats(mtd_ecc_stats* stats);
  // MTDFILEMODE with `mode`: 0 or the errno (sim/nand/nand_mtd.h).
  int select_mode(uintptr_t mode);
  int bad_block(const loff_t* where, bool mark);
  // Checks the spare range of an OOB request the way the MTD core does.
  // `per_page` is the spare bytes a page offers in the request's mode.
  int check_oob(uint64_t page_start, uint32_t ooboffs, uint64_t ooblen, uint32_t per_page) const;

  std::shared_ptr<State> state_;
  std::shared_ptr<Partition> part_;
  // Taken from this descriptor's open flags; part_->writable is the partition's own property,
  // which the node checks at open.
  bool writable_;
  // Taken at open and compared in alive: while state_->boot differs from it, the descriptor
  // answers EIO even if the chip has power again.
  uint64_t boot_;
  uint64_t pos_ = 0;
  bool raw_ = false;  // MTD_FILE_MODE_RAW
};

// A read that reaches past the end is cut short. Steps that ECC could not correct do not make it
// fail: they show only in the partition's counters, whereas read_pages also reports them in its
// result.
ssize_t MtdFile::read_at(uint64_t at, void* buf, size_t len) {
  if (!alive()) return fail(EIO);
  if (at >= size()) return 0;
  size_t n = static_cast<size_t>(std::min<uint64_t>(len, size() - at));
  if (raw_) {
    // Page by page as the cells hold them: no ECC, nothing counted.
    const NandGeometry& g = geometry();
    std::vector<uint8_t> page(g.page_size), spare(g.spare_size);
    for (size_t done = 0; done < n;) {
      const uint64_t where = at + done;
      const uint32_t column = static_cast<uint32_t>(where % g.page_size);
      // The chip fills whole page buffers, so each round copies just the wanted part. With
      // 2048-byte pages, 1000 bytes at 1500 are 548 from column 1500, then 452 from column 0 of
      // the next page.
      const size_t piece = std::min<size_t>(g.page_size - column, n - done);
      if (int err = state_->chip->read_raw(chip_page(where), page.data(), spare.data())) return fail(err);
      memcpy(static_cast<uint8_t*>(buf) + done, page.data() + column, piece);
      done += piece;
    }
    return static_cast<ssize_t>(n);
  }
  EccEvents events;
  if (int err = state_->chip->read(offset() + at, static_cast<uint8_t*>(buf), n, events)) return fail(err);
  // These counters belong to the partition, so ECCGETSTATS through another descriptor of it shows
  // the same events.
  part_->corrected += events.corrected;
  part_->failed += events.failed;
  return static_cast<ssize_t>(n);
}

// The order of the checks decides the error: a read-only descriptor gets EBADF even at the end of
// the partition, and an otherwise valid write of 0 bytes there gets ENOSPC, not 0.
ssize_t MtdFile::write_at(uint64_t at, const void* buf, size_t len) {
  if (!alive()) return fail(EIO);
  if (!writable_) return fail(EBADF);
  if (raw_) return fail(EOPNOTSUPP);
  if (at >= size()) return fail(ENOSPC);
  // A write across the end is cut to what fits. The position and the cut length must still be
  // multiples of the subpage size, or program_data refuses them with EINVAL.
  uint64_t n = std::min<uint64_t>(len, size() - at);
  if (n == 0) return 0;
  if (int err = program_data(at, static_cast<const uint8_t*>(buf), n, nullptr, 0, 0, 0)) return fail(err);
  return static_cast<ssize_t>(n);
}

ssize_t MtdFile::read(void* buf, size_t len) {
  ssize_t n = read_at(pos_, buf, len);
  // The position moves only by what was transferred, so end of file and failure leave it alone.
  if (n > 0) pos_ += static_cast<uint64_t>(n);
  return n;
}

ssize_t MtdFile::write(const void* buf, size_t len) {
  ssize_t n = write_at(pos_, buf, len);
  if (n > 0) pos_ += static_cast<uint64_t>(n);
  return n;
}

// The VFS refuses a negative position before the driver sees the request.
ssize_t MtdFile::pread(void* buf, size_t len, off64_t off) {
  return off < 0 ? fail(EINVAL) : read_at(static_cast<uint64_t>(off), buf, len);
}

ssize_t MtdFile::pwrite(const void* buf, size_t len, off64_t off) {
  return off < 0 ? fail(EINVAL) : write_at(static_cast<uint64_t>(off), buf, len);
}

// Works page by page and stops at the first error, with the earlier pages already programmed. With
// 2048-byte pages and 512-byte subpages, 1024 bytes at 1536 become 512 at column 1536 of one page
// and 512 at column 0 of the next.
int MtdFile::program_data(uint64_t start, const uint8_t* data, uint64_t len, const uint8_t* oob, uint64_t ooblen,
                          uint32_t oob_offset, uint32_t oob_per_page) {
  const uint32_t page_size = geometry().page_size, subpage = geometry().subpage_size;
  if (start % subpage || len % subpage) return EINVAL;
  // Partial pages go out padded with 0xFF, whose ECC codes are 0xFF too, so
  // a later write of the rest of the page programs only its own steps.
  std::vector<uint8_t> page(page_size);
  for (uint64_t at = start, end = start + len; at < end;) {
    uint32_t column = static_cast<uint32_t>(at % page_size);
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(page_size - column, end - at));
    std::fill(page.begin(), page.end(), 0xFF);
    memcpy(page.data() + column, data + (at - start), n);
    // The pages take their shares of the spare bytes in turn: at 64 a page, 100 bytes go out as
    // 64, then 36, and later pages are programmed with a null spare pointer.
    uint32_t spare_len = static_cast<uint32_t>(std::min<uint64_t>(ooblen, oob_per_page));
    if (int err = state_->chip->program(chip_page(at), page.data(), spare_len ? oob : nullptr, oob_offset,
                                        spare_len)) {
      return err;
    }
    if (oob) oob += spare_len;
    ooblen -= spare_len;
    at += n;
  }
  return 0;
}

off64_t MtdFile::lseek(off64_t off, int whence) {
  if (!alive()) return fail(EIO);
  // An unknown whence gives -1 here and so ends in EINVAL.
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(pos_)
                                      : whence == SEEK_END ? static_cast<off64_t>(size()) : -1;
  if (base < 0) return fail(EINVAL);
  off64_t target = base + off;
  // The position just past the last byte is allowed; a read there gives 0.
  if (target < 0 || static_cast<uint64_t>(target) > size()) return fail(EINVAL);
  pos_ = static_cast<uint64_t>(target);
  return target;
}

int MtdFile::ioctl(unsigned long request, void* arg) {
  if (!alive()) return fail(EIO);
  // The mode is the value of arg itself, not something it points to. It has to be handled before
  // the null check below, which would refuse MTD_FILE_MODE_NORMAL, whose value is 0.
  if (request == MTDFILEMODE) {
    const int err = select_mode(reinterpret_cast<uintptr_t>(arg));
    return err ? fail(err) : 0;
  }
  // A kernel before MEMREAD knows no such request.
  if (request == MEMREAD && !kernel_has(state_->kernel, KernelChange::kMemRead)) return fail(ENOTTY);
  bool modifies = request == MEMERASE || request == MEMWRITEOOB || request == MEMWRITE || request == MEMSETBADBLOCK;
  bool known = modifies || request == MEMGETINFO || request == MEMREADOOB || request == MEMREAD ||
               request == ECCGETSTATS || request == MEMGETBADBLOCK;
  // The order decides which error wins: an unknown request is ENOTTY on any live descriptor, and
  // an erase through a read-only one is EPERM even with a null argument.
  if (!known) return fail(ENOTTY);
  if (modifies && !writable_) return fail(EPERM);
  if (!arg) return fail(EFAULT);
  int err = 0;
  switch (request) {
    case MEMGETINFO: err = get_info(static_cast<mtd_info_user*>(arg)); break;
    case MEMERASE: err = erase(static_cast<const erase_info_user*>(arg)); break;
    case MEMREADOOB: err = read_oob(static_cast<mtd_oob_buf*>(arg)); break;
    case MEMWRITEOOB: err = write_oob(static_cast<mtd_oob_buf*>(arg)); break;
    case MEMWRITE: err = write_pages(static_cast<const mtd_write_req*>(arg)); break;
    case MEMREAD: err = read_pages(static_cast<mtd_read_req*>(arg)); break;
    case ECCGETSTATS: err = get_stats(static_cast<mtd_ecc_stats*>(arg)); break;
    // Returned directly, because an answer of 1 stored in err would be taken for an errno value.
    case MEMGETBADBLOCK: return bad_block(static_cast<const loff_t*>(arg), false);
    case MEMSETBADBLOCK: return bad_block(static_cast<const loff_t*>(arg), true);
  }
  return err ? fail(err) : 0;
}

// Mode and position are reset before the new mode is looked at, so a refused one also leaves the
// descriptor in normal mode at position 0.
int MtdFile::select_mode(uintptr_t mode) {
  raw_ = false;
  pos_ = 0;
  switch (mode) {
    case MTD_FILE_MODE_NORMAL: return 0;
    case MTD_FILE_MODE_RAW: raw_ = true; return 0;
    case MTD_FILE_MODE_OTP_FACTORY:
    case MTD_FILE_MODE_OTP_USER: return EOPNOTSUPP;
    default: return EINVAL;
  }
}

int MtdFile::get_info(mtd_info_user* info) {
  *info = {};
  info->type = MTD_NANDFLASH;
  // This describes the partition, not the descriptor: one opened for reading on a writable
  // partition still sees the capabilities.
  info->flags = part_->writable ? MTD_CAP_NANDFLASH : 0;  // a read-only partition has no capabilities
  info->size = static_cast<uint32_t>(size());
  info->erasesize = geometry().block_size();
  info->writesize = geometry().page_size;
  info->oobsize = geometry().spare_size;
  return 0;
}

int MtdFile::erase(const erase_info_user* request) {
  uint64_t start = request->start, length = request->length;
  // Comparing length with what is left after start cannot overflow, as start + length could. Since
  // this comes first, even an empty erase needs a start inside the partition, though not an
  // aligned one.
  if (start >= size() || length > size() - start) return EINVAL;
  if (length == 0) return 0;
  uint32_t block_size = geometry().block_size();
  if (start % block_size || length % block_size) return EINVAL;
  // With 128 KiB blocks, start 131072 and length 262144 erase the partition's blocks 1 and 2,
  // counted from 0. A block that fails ends the request with those before it already erased.
  for (uint64_t at = start; at < start + length; at += block_size) {
    if (int err = state_->chip->erase(chip_block(at))) return err;
  }
  return 0;
}

int MtdFile::check_oob(uint64_t page_start, uint32_t ooboffs, uint64_t ooblen, uint32_t spare_size) const {
  if (page_start > size()) return EINVAL;
  if (ooblen == 0) return 0;
  if (ooboffs >= spare_size) return EINVAL;
  uint64_t pages_left = (size() - page_start) / geometry().page_size;
  // With one page left and 64 spare bytes a page, 64 bytes from offset 16 would need 80 and are
  // refused, while 64 from offset 0 just fit.
  if (ooboffs + ooblen > pages_left * spare_size) return EINVAL;
  return 0;
}

int MtdFile::read_oob(mtd_oob_buf* request) {
  uint32_t page_size = geometry().page_size, spare_size = geometry().spare_size;
  if (request->length > 4096) return EINVAL;
  if (!request->ptr) return EFAULT;
  // start carries both the page and the spare offset: with 2048-byte pages, 2064 means the page at
  // 2048 and spare offset 16. The masks rely on the page size being a power of two.
  uint32_t ooboffs = request->start & (page_size - 1);
  // From a nonzero offset the request must end within that page's spare; from 0 it may run on into
  // later pages. The offset can be larger than the spare, and the min then makes the room 0
  // instead of letting the subtraction wrap.
  if (ooboffs && request->length > spare_size - std::min(spare_size, ooboffs)) return EINVAL;
  uint64_t page_start = request->start & ~uint64_t{page_size - 1};
  if (int err = check_oob(page_start, ooboffs, request->length, spare_size)) return err;
  uint32_t remaining = request->length;
  uint8_t* out = request->ptr;
  // Later pages are read from spare offset 0. With 64-byte spares, 100 bytes from offset 0 are 64
  // from the first page and 36 from the next.
  for (uint64_t at = page_start; remaining; at += page_size, ooboffs = 0) {
    uint32_t n = std::min(remaining, spare_size - ooboffs);
    if (int err = state_->chip->read_spare(chip_page(at), ooboffs, out, n)) return err;
    out += n;
    remaining -= n;
  }
  return 0;  // request->length already holds the bytes delivered
}

// Splits start into page and spare offset as read_oob does, but does not run on into a second
// page. An empty request still needs a start inside the partition.
int MtdFile::write_oob(mtd_oob_buf* request) {
  uint32_t page_size = geometry().page_size, spare_size = geometry().spare_size;
  if (request->length > 4096) return EINVAL;
  if (!request->ptr) return EFAULT;
  uint32_t ooboffs = request->start & (page_size - 1);
  uint64_t page_start = request->start & ~uint64_t{page_size - 1};
  // A spare-only program covers one page.
  if (uint64_t{ooboffs} + request->length > spare_size || page_start >= size()) return EINVAL;
  if (request->length == 0) return 0;
  return state_->chip->program(chip_page(page_start), nullptr, request->ptr, ooboffs, request->length);
}

int MtdFile::write_pages(const mtd_write_req* request) {
  // MTD_OPS_RAW (data without ECC) is not modelled.
  if (request->mode != MTD_OPS_PLACE_OOB && request->mode != MTD_OPS_AUTO_OOB) return EOPNOTSUPP;
  const bool automatic = request->mode == MTD_OPS_AUTO_OOB;
  const uint32_t page_size = geometry().page_size;
  const uint32_t oob_per_page = automatic ? geometry().layout.free_length : geometry().spare_size;
  const uint32_t oob_offset = automatic ? geometry().layout.free_offset : 0;
  // The request carries addresses as 64-bit integers; the step through uintptr_t brings them to
  // this process's pointer size.
  const uint8_t* data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(request->usr_data));
  const uint8_t* oob = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(request->usr_oob));
  uint64_t start = request->start, len = data ? request->len : 0;
  // A start equal to the size passes here with a length of 0; the spare-only path below turns it
  // away.
  if (start > size() || len > size() - start) return EINVAL;
  // Checked from the beginning of the page that holds start, since that page takes the first share
  // of the spare bytes.
  if (oob && check_oob(start & ~uint64_t{page_size - 1}, 0, request->ooblen, oob_per_page)) return EINVAL;
  uint64_t ooblen = oob ? request->ooblen : 0;
  if (!data) {
    // Spare bytes only: one page, as the spare-only request.
    if (ooblen > oob_per_page || start >= size()) return EINVAL;
    if (ooblen == 0) return 0;
    return state_->chip->program(chip_page(start), nullptr, oob, oob_offset, static_cast<uint32_t>(ooblen));
  }
  return program_data(start, data, len, oob, ooblen, oob_offset, oob_per_page);
}

// Data and spare bytes are read in two separate passes. The spare pass begins at the page holding
// start and takes as many pages as ooblen needs, whatever len is: at 64 bytes a page, 128 spare
// bytes come from two pages even when no data is asked for.
int MtdFile::read_pages(mtd_read_req* request) {
  const bool raw = request->mode == MTD_OPS_RAW, automatic = request->mode == MTD_OPS_AUTO_OOB;
  if (!raw && !automatic && request->mode != MTD_OPS_PLACE_OOB) return EINVAL;
  const NandGeometry& g = geometry();
  const uint32_t per_page = automatic ? g.layout.free_length : g.spare_size;
  const uint32_t oob_offset = automatic ? g.layout.free_offset : 0;
  auto* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(request->usr_data));
  auto* oob = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(request->usr_oob));
  const uint64_t start = request->start, len = data ? request->len : 0, ooblen = oob ? request->ooblen : 0;
  if (start > size() || len > size() - start) return EINVAL;
  const uint64_t page_start = start & ~uint64_t{g.page_size - 1};
  if (oob && check_oob(page_start, 0, ooblen, per_page)) return EINVAL;
  // Cleared only after the checks, so a refused request leaves the caller's statistics as they
  // were.
  request->ecc_stats = {};
  EccEvents events;
  std::vector<uint8_t> page(g.page_size), spare(g.spare_size);
  for (uint64_t at = start, end = start + len; at < end;) {
    const uint32_t column = static_cast<uint32_t>(at % g.page_size);
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(g.page_size - column, end - at));
    if (raw) {
      // No ECC: the cells as they are, nothing counted.
      if (int err = state_->chip->read_raw(chip_page(at), page.data(), spare.data())) return err;
      memcpy(data + (at - start), page.data() + column, n);
    } else if (int err = state_->chip->read(offset() + at, data + (at - start), n, events)) {
      return err;
    }
    at += n;
  }
  for (uint64_t at = page_start, done = 0; done < ooblen; at += g.page_size) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(per_page, ooblen - done));
    if (int err = state_->chip->read_spare(chip_page(at), oob_offset, oob + done, n)) return err;
    done += n;
  }
  // Reached only when both passes succeeded, so a chip error above adds nothing to the counters.
  // The partition's counters run on from request to request, while ecc_stats covers this one
  // alone.
  part_->corrected += events.corrected;
  part_->failed += events.failed;
  // The buffers are filled by now, so the caller has the bytes even when the result is EBADMSG or
  // EUCLEAN.
  request->ecc_stats.uncorrectable_errors = events.failed;
  request->ecc_stats.corrected_bitflips = events.corrected;
  request->ecc_stats.max_bitflips = events.corrected ? 1 : 0;  // Hamming corrects one bit a step
  // As the MTD core reports a read: uncorrectable steps, or corrected bits
  // up to the threshold (1 for a 1-bit code).
  if (events.failed) return EBADMSG;
  return events.corrected ? EUCLEAN : 0;
}

int MtdFile::get_stats(mtd_ecc_stats* stats) {
  *stats = stats_of(*state_, *part_);
  return 0;
}

int MtdFile::bad_block(const loff_t* where, bool mark) {
  if (*where < 0 || static_cast<uint64_t>(*where) >= size()) return fail(EINVAL);
  // Any position inside a block names that block; it need not be aligned.
  uint32_t block = chip_block(static_cast<uint64_t>(*where));
  if (mark) {
    // The NAND core leaves a block already bad alone but the MTD core
    // counts the marking all the same; otherwise it erases the block
    // (whatever that gives) and then writes the marker.
    if (state_->chip->is_bad(block)) {
      ++part_->marked_again;
      return 0;
    }
    state_->chip->erase(block);
    // If the chip has lost power by the end of the erase, no marker is attempted and the caller
    // gets EIO.
    if (!alive()) return fail(EIO);
    state_->chip->mark_bad(block);
    return 0;
  }
  // Reserved blocks are reported as bad here, although stats_of counts them apart, as bbtblocks.
  return state_->chip->is_bad(block) || state_->chip->is_reserved(block) ? 1 : 0;
}

class MtdNode : public DeviceNode {
 public:
  MtdNode(std::shared_ptr<State> state, std::shared_ptr<Partition> part)
      : state_(std::move(state)), part_(std::move(part)) {}
  std::unique_ptr<OpenDevice> open(int flags) override {
    if (!state_->chip->powered()) return errno = EIO, nullptr;
    // mtdchar refuses write access to a partition without MTD_WRITEABLE.
    if ((flags & O_ACCMODE) != O_RDONLY && !part_->writable) return errno = EACCES, nullptr;
    return std::make_unique<MtdFile>(state_, part_, flags);
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<Partition> part_;
};

}  // namespace

uint64_t partition_size(const State& s, const Partition& p) {
  // Widened before multiplying: 32768 blocks of 128 KiB are 4294967296 bytes, one more than 32
  // bits can hold.
  return uint64_t{p.block_count} * s.chip->geometry().block_size();
}

uint64_t partition_offset(const State& s, const Partition& p) {
  return uint64_t{p.first_block} * s.chip->geometry().block_size();
}

mtd_ecc_stats stats_of(const State& s, const Partition& p) {
  mtd_ecc_stats stats{};
  stats.corrected = p.corrected;
  stats.failed = p.failed;
  // Bad blocks are counted afresh on the chip at each call, and repeated markings come on top: 3
  // bad blocks, one of them marked twice more, give 5.
  stats.badblocks = count_blocks(s, p, &NandChip::is_bad) + p.marked_again;
  stats.bbtblocks = count_blocks(s, p, &NandChip::is_reserved);
  return stats;
}

std::shared_ptr<DeviceNode> make_mtd_node(std::shared_ptr<State> state, std::shared_ptr<Partition> part) {
  return std::make_shared<MtdNode>(std::move(state), std::move(part));
}

}  // namespace kqhal::sim
