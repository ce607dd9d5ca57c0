// Every exported call of the five headers, given the arguments a careless
// caller passes (null pointers, zero sizes and geometries, ids and handles
// that name nothing, negative and huge lengths), answers with its failure
// value and its message and leaves the process running. Handles the library
// did not give out or took back (closed, never opened, of the other kind)
// are refused as null ones: nothing is read through them, nothing waits,
// no other handle's device or partition is touched. One row per call and
// bad argument, each on a fresh simulated board with a disk, the NAND chip,
// a plain "sys.info" handle and a managed "raw" handle open, so a row reaches
// the code behind an argument check rather than an earlier refusal.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kqhal.h"
#include "kqhal_nand.h"
#include "kqhal_system.h"
#include "mtd.h"
#include "nandbbm.h"
#include "discovery/registry.h"
#include "sim/kernel/board.h"
#include "sim/nand/nand_mtd.h"
#include "sim/storage/storage_topology.h"
#include "support/log_capture.h"
#include "support/registry_guard.h"
#include "support/sim_handle.h"
#include "support/stdout_capture.h"

namespace kqhal::test {
namespace {

// The flash in OpenBoard is given a block count but no page or block size, so these two constants
// have to match the simulator's own geometry. Several rows' texts also spell them out in hex
// (kPage is 0x800, kBlock 0x20000), so changing either one means changing those texts too.
constexpr uint32_t kPage = 2048;
// 64 pages of kPage: 64 * 2048 = 131072 bytes. The rows build block offsets and lengths from it,
// for example 3 * kBlock for a range one block short of the four that the save region row is
// about.
constexpr uint32_t kBlock = 128 * 1024;
// The manager's flash id of "raw" (MTD partition 15).
constexpr int kRawFlashId = 11;

// What every row finds open. Built before the call and released after it, so
// the board's leak check covers what the call itself left behind.
class OpenBoard {
 public:
  // Member order matters here: flash and disk are built on *board, so board is declared, and
  // therefore constructed, before them. The body then partitions the chip, makes the three opens
  // and prepares the scratch memory. The opens look partitions up by name, so they have to come
  // after the add_partition calls.
  OpenBoard() : flash(*board, sim::NandGeometry{.block_count = 64}), disk(*board, "/dev/sdb") {
    // The partitions cover the 64 blocks without gap or overlap, given as number, name, first
    // block and block count: boot is 0 to 3, sys.info 4 to 11, raw 12 to 63 (12 + 52 = 64). Rows
    // rely on these sizes: an erase of boot from 4 * kBlock, or of sys.info from 8 * kBlock,
    // starts exactly at the partition's end.
    flash.add_partition(0, "boot", 0, 4);
    // Number 3 is what the attribute rows pass as an index and what read_past_the_end counts as
    // /dev/mtd3. Eight blocks make the partition 8 * 0x20000 = 0x100000 bytes, half of the 2 MiB
    // buffer that read_past_the_end offers.
    flash.add_partition(3, "sys.info", 4, 8);
    // raw has to be the partition opened with the bad-block manager: the row
    // managed_other_partition expects the same kind of open to be refused for boot. Its number,
    // 15, and kRawFlashId, 11, name one partition at two layers, and the manager rows that read or
    // write it pass the latter.
    flash.add_partition(15, "raw", 12, 52);
    // The opens may print as well. output_of takes that text and its return value is dropped, so a
    // message left by the setup cannot satisfy the text a row expects from its own call.
    output_of([&] {
      mtd = Mtd_Open("boot");
      nand = kqhal_NandOpen("sys.info", 0);
      raw = kqhal_NandOpen("raw", 1);
    });
    // Saved during the setup because several rows set hDualFd[0] to -1 to imitate a closed
    // descriptor. The real descriptor stays open under its number, and without this copy the
    // destructor could not put it back.
    disk_fd = disk->hDualFd[0];
    // bytes has no initializer, so this fill gives its content a definite value before a row hands
    // it to a call. Rows that need zeros, such as zero_geometry or usb_name_null_name, clear the
    // part they use inside their own expression.
    memset(bytes, 0x5A, sizeof bytes);
    // A table whose geometry is all zero, with one remapped block, so that
    // every path that divides by or masks with a size is taken.
    zero_table = reinterpret_cast<NandBbmInfo*>(table_bytes);
    // The geometry stays zero because table_bytes is zero-initialized and nothing here assigns it.
    // The fields that do get a value keep the table from being merely blank, so that the zero
    // geometry is what the rows put to the test.
    zero_table->Magic = 0xEE;
    // The zero_geometry row of TNandBbm_DumpInfo looks for this value in the output, as
    // "NandBbm:Ver=1".
    zero_table->Ver = 1;
    // 16 * 0x20000 = 0x200000 bytes, a non-zero length beside a zero block size: a block count
    // worked out as length divided by block size would divide by zero unless the size is checked
    // first.
    zero_table->Len = 16 * kBlock;
    zero_table->BadBlkCnt = 1;
    // The count has to agree with the entry filled in below and with the space behind the struct.
    // At 1, a loop over the remapped blocks runs its body once, where a count of 0 would skip the
    // code that works with an entry.
    zero_table->ReMapBlkCnt = 1;
    zero_table->ReMapBlk[0] = NandBbmReMapBlk{2, 1, 0};
  }
  // Runs when the test body ends, after the counters have been compared, so flash traffic caused
  // by these closes is not charged to the row. The members are destroyed after this body in
  // reverse order of declaration, which keeps the disk, the flash and finally the board alive
  // while the handles are being closed.
  ~OpenBoard() {
    disk->hDualFd[0] = disk_fd;  // a row may have hidden it
    output_of([&] {
      // The three are closed in the reverse of the order in which they were opened. They are the
      // board's own handles: a helper that needs a closed NAND handle opens a second one, so no
      // row leaves raw or nand closed before this point.
      kqhal_NandClose(&raw);
      kqhal_NandClose(&nand);
      // add_item_twice and close_deleted_item close boot themselves and set mtd to 255, the value
      // Mtd_Open gives for a failed open. The close here then names no open item, instead of a
      // number that boot no longer owns.
      Mtd_Close(mtd);
    });
  }
  // A copy would close the same handles a second time in its destructor, and its zero_table would
  // still point into the table_bytes of the original. Rows therefore receive the board by
  // reference.
  OpenBoard(const OpenBoard&) = delete;
  OpenBoard& operator=(const OpenBoard&) = delete;

  // The handle belongs to disk, so a row must not close it; rows that need a closed storage handle
  // get one from closed_disk. A row may change fields through it, as those do that set stat or
  // hDualFd[0] to -1, because the next row has a board of its own.
  hDevSdmmc* h() const { return disk.get(); }
  // Pairs with h() as the data buffer of the same disk. Rows about sizes, sectors or bad handles
  // pass it so that the buffer is not the argument that gets the call refused.
  uint8_t* buf() const { return disk.buf(); }
  // Zero-filled memory a careless caller passes as a handle it never got.
  template <typename Handle>
  Handle* never_opened() {
    // Clears the whole scratch area, not just sizeof(Handle) bytes, so whatever a row had put in
    // bytes is gone afterwards. Rows that also need a data buffer take it from the same area at an
    // offset, such as bytes + 64; what it contains does not matter, since the call is expected to
    // refuse the handle first.
    memset(bytes, 0, sizeof bytes);
    // No Handle is constructed: the caller gets the address of the scratch bytes, whose alignas(8)
    // is there for casts like this one. The address stays the same for the life of the board, so a
    // row can compare its handle variable with bytes afterwards to see that the call left it
    // alone.
    return reinterpret_cast<Handle*>(bytes);
  }

  // Has to stay above the members built on it. Constructed first and destroyed last, it outlives
  // flash and disk; moved below them, it would not exist yet when their constructors use it.
  sim::ScopedBoard board;
  sim::NandFlash flash;
  SimHandle disk;
  RegistryGuard registry;  // what a row's storage open registered
  // Disks a row adds for an open through the library; none may be written.
  std::vector<sim::StorageDevice> usb_disks;
  int disk_fd = -1;
  // The rows that pass this number expect "Id=0" in the text, so boot's number must stay 0. The
  // value 255 stands for no open item, both before the open and after a helper has closed boot
  // itself.
  int mtd = 255;               // "boot", opened through the MTD layer
  NandHandle* nand = nullptr;  // "sys.info", plain
  NandHandle* raw = nullptr;   // "raw", through the bad-block manager
  // Points into table_bytes, so it owns nothing and must not be freed or outlive the board.
  NandBbmInfo* zero_table = nullptr;
  // The four extra NandBbmReMapBlk entries leave room behind the struct for the ReMapBlk list, of
  // which the constructor fills one. The empty initializer is needed: it is what makes the
  // geometry zero.
  alignas(4) uint8_t table_bytes[sizeof(NandBbmInfo) + 4 * sizeof(NandBbmReMapBlk)] = {};
  // 4096 is 2 * kPage, the longest length a row passes together with this buffer (data_above_page
  // and managed_data_above_page), so even a call that accepted that length would stay inside the
  // array. Other rows split it at fixed offsets, as the kqhal_ReadSysInfo rows do with the header
  // at 0 and the payload at 128.
  alignas(8) uint8_t bytes[4096];
  // Typed outputs a row points at.
  uint64_t u64 = 0;
  // The values stored in these outputs are not checked, so a row may pass one variable for two
  // outputs, as the kqhal_GetVersion rows do with u32 for both the version and the time.
  uint32_t u32 = 0;
  int32_t i32 = 0;
  uint8_t u8 = 0;
  // Serves both as a pointer output and as a handle variable. The closing calls take the address
  // of the caller's variable, which a temporary cannot supply, so a row first stores the pointer
  // here and then passes &b.ptr cast to the type the call wants.
  void* ptr = nullptr;
};

// One call with one thing wrong in its arguments, and what it must answer. The test hands a fresh
// OpenBoard to run, compares the result with expected and searches the printed text for message.
// The first two fields do not influence the call: they form the test's name and label its
// failures.
struct Row {
  const char* call;  // the exported name
  const char* bad;   // what is wrong with the arguments (a test-name word)
  // Holds the preparing steps as well as the call, and it runs inside the captures and after the
  // counters are read. Whatever those steps print, program, erase or write therefore counts as the
  // row's own.
  std::function<long long(OpenBoard&)> run;
  // long long takes int, unsigned and pointer results without losing their sign: a uint32_t
  // 0xFFFFFFFF arrives as 4294967295, while an int -1 stays -1, and the two do not compare equal.
  // Write the value in the type the call returns, as the TNandBbm_GetPhyAddr rows do with
  // 0xFFFFFFFFu.
  long long expected;
  // Matched as a substring, so a row can quote just the stable part: "*Hdl=0x" stops before an
  // address that can differ from run to run. Spellings such as "Invaild" are part of the printed
  // text and have to be kept as they are.
  const char* message;  // a text the call prints, or null when it need print none
};

// The result of a call returning a pointer: its address (0 for null).
long long address(const void* p) { return static_cast<long long>(reinterpret_cast<intptr_t>(p)); }

// ---- handles the library gave out, then took back ----

// A storage handle kqHalSdmmcOpenDev gave out, over a USB disk behind hub
// port 1 (registered in the device registry).
kqHalHandle opened_disk(OpenBoard& b) {
  sim::DiskConfig config;
  // Has to agree with the /dev/sdc named in the open below. The letter b is taken, since the
  // board's own disk is /dev/sdb.
  config.letter = 'c';
  // The device has to exist before the open can find it. Keeping it in usb_disks also lets the
  // test walk the list afterwards and check that the row left the new disk unwritten.
  b.usb_disks.push_back(sim::add_usb_disk_behind_hub(*b.board, 1, config));
  // registry_after_quiet_release looks its slot up with the same pair, 0x401 and port 1, so the
  // two places have to change together. Opening with O_RDWR means that a later refusal to write
  // cannot be put down to a read-only descriptor.
  return kqHalSdmmcOpenDev(0x401, 1, "/dev/sdc", O_RDWR);
}

// The pointer of a storage handle after its close.
kqHalHandle closed_disk(OpenBoard& b) {
  kqHalHandle h = opened_disk(b);
  // The close is given the address of a copy, so h keeps the old pointer whatever the close does
  // to the variable it was handed.
  kqHalHandle copy = h;
  kqHalSdmmcClose(&copy);
  // From here on the pointer is just a value to pass into the library; nothing in the test may
  // read through it. The rows check that a call recognises it as taken back and answers as it does
  // for null: kqHalSdmmcRead, for example, gives -99 in both cases.
  return h;
}

// The pointer of a plain NAND handle of "sys.info" after its close.
NandHandle* closed_nand() {
  // A second handle of the partition that b.nand already has open. Closing this one leaves b.nand
  // usable for the destructor. It also makes the refusal mean something: sys.info is still open
  // elsewhere, so the library has to judge the pointer itself and not whether the partition is
  // open.
  NandHandle* h = kqhal_NandOpen("sys.info", 0);
  NandHandle* copy = h;
  // Closed through a copy for the same reason as in closed_disk: h has to keep the address that
  // the rows pass on.
  kqhal_NandClose(&copy);
  return h;
}

// A second close of a closed storage handle: 1 when it returns having
// touched nothing (the variable it was given keeps its value).
long long close_storage_twice(OpenBoard& b) {
  kqHalHandle h = closed_disk(b);
  // Starts as the pointer already taken back and is offered to both ways of closing in turn. A
  // call that took it for a live handle and cleared the variable would make it differ from h, and
  // the result would be 0 where the row expects 1.
  kqHalHandle again = h;
  kqHalSdmmcClose(&again);
  // The quiet release has to refuse the pointer just as the ordinary close does. Since both work
  // on the same variable, one comparison at the end covers the two calls.
  CloseandFreewhenfalse(&again);
  return again == h ? 1 : 0;
}

// The quiet release of a registered handle, then a state query of its
// device (the first keeps a probe descriptor, so the second looks at the
// slot's handle): 1 when no slot holds the freed handle.
long long registry_after_quiet_release(OpenBoard& b) {
  kqHalHandle h = opened_disk(b);
  // Index of the device's slot in g_hDevSlots, looked up with the code and port that opened_disk
  // passed to the open.
  const int id = GetDeviceId(0x401, 1);
  {
    // The lock has a block of its own. The slot is read under it, and it is let go at the closing
    // brace, so the release and the state queries below, which work on the same registry, do not
    // run while the test holds its lock.
    discovery::RegistryLock lock;
    // Checks the row's premise. The value -1 is neither of the two verdicts, so a handle that did
    // not reach the registry shows up as a failure of its own kind and not as a slot that was
    // properly emptied.
    if (g_hDevSlots[id].handle != h) return -1;  // not registered: the row would show nothing
  }
  // h is not used after this call, because the release may leave it stale or cleared; the verdict
  // comes from the slot alone.
  CloseandFreewhenfalse(&h);
  kqHalGetDevState_sync(0x401, 1, nullptr);
  kqHalGetDevState_sync(0x401, 1, nullptr);
  // Taken anew for the final look, once both queries have returned. A slot that still held the
  // freed pointer would make the result 0 where the row expects 1.
  discovery::RegistryLock lock;
  return g_hDevSlots[id].handle == nullptr ? 1 : 0;
}

// The close of a zero-filled NAND handle (its MtdId 0 names "boot", which
// the board holds open through the MTD layer): its result, and 10 when
// "boot" is still open afterwards.
long long close_zero_filled_nand(OpenBoard& b) {
  // A local variable is needed because the close takes the address of a handle variable. It points
  // at the scratch bytes, so a close that tried to free it would be freeing memory inside the
  // board object.
  NandHandle* h = b.never_opened<NandHandle>();
  const int closed = kqhal_NandClose(&h);
  // Two facts in one number. The row expects 10: the close refused (0) and boot still has its item
  // (10). A result of 11 would mean that the close claimed success but spared boot, 1 that it
  // claimed success and closed boot's item, and 0 that it reported failure and took boot down all
  // the same.
  return closed + (Mtd_GetItem(b.mtd) ? 10 : 0);
}

// A read of 0xFFFFF800 bytes at 0x1000 of "sys.info" through the plain
// handle, a range whose end wraps round to 0x800 in 32 bits: the result,
// plus 10 when the buffer was written and 100 when the flash was read.
long long read_past_the_end(OpenBoard& b) {
  // A read that went wrong by stopping at the partition's end would deliver less than 0x100000
  // bytes, which still fits this buffer. The row would then fail by its result and not by damaging
  // the test's own memory.
  std::vector<uint8_t> buf(2 * 1024 * 1024, 0xA5);  // room for all the partition holds
  // Counted before the call because the setup may already have read the device; the difference is
  // what belongs to this call. /dev/mtd3 is sys.info, partition number 3.
  const long reads = b.board->count("/dev/mtd3", "pread");
  // An end check done in 32 bits would compute 0x1000 + 0xFFFFF800 = 0x100000800, keep 0x800 and
  // find it well inside the partition's 0x100000 bytes. The row gets its 0 only when the range is
  // compared without that overflow.
  const long long result = kqhal_NandRead(b.nand, 0x1000, buf.data(), 0xFFFFF800u);
  // A byte that the call happened to write as 0xA5 would look untouched here, so the pread count
  // in the result below covers the case that this scan cannot see.
  const bool written = std::any_of(buf.begin(), buf.end(), [](uint8_t v) { return v != 0xA5; });
  // The row expects 0: no bytes reported, buffer untouched, device not read. A result of 100 would
  // mean that the flash was read with nothing delivered, and 110 that data reached the buffer
  // while the call still reported failure.
  return result + (written ? 10 : 0) + (b.board->count("/dev/mtd3", "pread") != reads ? 100 : 0);
}

// Mtd_AddItem of an item already in the table (with slots free for a
// second copy), then Mtd_Close of its number: the second add's result,
// plus 10 when a slot still points at the item the close freed.
long long add_item_twice(OpenBoard& b) {
  Mtd_Close(b.mtd);
  // Keeps the destructor from closing by a number that boot has given up.
  b.mtd = 255;
  // The memory comes from os::kernel() and not from new, because Mtd_Close is what releases it in
  // the end, not this function.
  auto* item = static_cast<MtdItem*>(os::kernel().allocate(alignof(MtdItem), sizeof(MtdItem)));
  // No descriptor stands behind the item, so closing it cannot hit one that belongs to the board.
  item->fd = -1;
  // This board's partitions have the numbers 0, 3 and 15, so with 7 the close and the lookup below
  // can find nothing but this item.
  item->part.index = 7;
  Mtd_AddItem(item);
  // The same pointer once more. The row expects the refusal, 0; a table that accepted it would
  // have two slots leading to one item, and the close below would have to clear both.
  const int again = Mtd_AddItem(item);
  Mtd_Close(7);  // frees the item: it is the application's
  // The lookup is compared with null and not followed, because the item's memory is gone by now.
  // If the close had cleared one slot of two, the lookup would still return the freed pointer and
  // add 10 to the result.
  return again + (Mtd_GetItem(7) ? 10 : 0);
}

// Mtd_DelItem of the item Mtd_Open made for "boot", then Mtd_Close of its
// number: the close's result (the board's leak check sees whether its
// descriptor and memory went).
long long close_deleted_item(OpenBoard& b) {
  // The value -1 marks a broken premise: if the item could not be taken out of the table, the rest
  // would test an ordinary close. Taking it out is not closing it, so its descriptor and memory
  // are still there for Mtd_Close to release.
  if (!Mtd_DelItem(Mtd_GetItem(b.mtd))) return -1;
  // The row expects 1: the number has to lead the close to the item although Mtd_DelItem has
  // already taken it out of the table.
  const int closed = Mtd_Close(b.mtd);
  b.mtd = 255;  // nothing left for the board to close
  return closed;
}

// Turns one table line into a Row. expr is pasted into a lambda that captures nothing and names
// its board b, so rows write b literally, and (void)b covers those that do not use it. Steps
// before the call are joined with the comma operator inside their own parentheses; otherwise the
// preprocessor would split them into separate macro arguments. expected and message sit outside
// the lambda: they are evaluated while the table is built and cannot refer to b. A pointer result
// has to go through address() to convert to long long.
#define CALL(call, bad, expr, expected, message) \
  Row { #call, #bad, [](OpenBoard& b) -> long long { (void)b; return (expr); }, expected, message }
// A call without a result: the row holds when it returns.
#define VOID_CALL(call, bad, expr, message) \
  Row { #call, #bad, [](OpenBoard& b) -> long long { (void)b; expr; return 0; }, 0, message }

// The failure value belongs to the individual call and not to the library as a whole: for a null
// handle kqHalSdmmcRead answers -99, kqHalSdmmcWrite 0 and kqHalSdmmcSync -1. A new row therefore
// needs its value taken from the call's own behaviour and not from the row beside it.
const std::vector<Row>& rows() {
  // Built once, at the first call, so it does not depend on the order in which other static
  // objects are initialized. Building it runs none of the calls. Since the lambdas later get a
  // board each, a row may spoil its own by hiding the descriptor, changing stat or clearing bytes.
  // The range_past_4_gib erases pick a length whose end wraps to 0 in 32 bits: 4 * kBlock is
  // 0x80000, 0u minus that is 0xFFF80000, and the two add up to 0x100000000.
  static const std::vector<Row> table = {
      // ---- handles the library did not give out, or took back ----
      CALL(kqHalSdmmcRead, closed_handle, kqHalSdmmcRead(closed_disk(b), 0, b.buf(), 512), -99,
           ":Read: input handle error"),
      CALL(kqHalSdmmcRead, nand_handle, kqHalSdmmcRead(reinterpret_cast<kqHalHandle>(b.nand), 0, b.buf(), 512), -99,
           ":Read: input handle error"),
      CALL(kqHalSdmmcWrite, closed_handle, kqHalSdmmcWrite(closed_disk(b), 0, b.buf(), 512), 0, nullptr),
      CALL(kqHalSdmmcWrite, never_opened, kqHalSdmmcWrite(b.never_opened<hDevSdmmc>(), 0, b.buf(), 512), 0, nullptr),
      CALL(kqHalSdmmcErase, closed_handle, kqHalSdmmcErase(closed_disk(b), 0, 512), -99, nullptr),
      CALL(kqHalSdmmcDualBufferAlloc, closed_handle, kqHalSdmmcDualBufferAlloc(closed_disk(b), &b.ptr, nullptr, 0),
           -1, nullptr),
      CALL(kqHalSdmmcSync, closed_handle, kqHalSdmmcSync(closed_disk(b)), -1, nullptr),
      CALL(kqHalSdmmcDataSync, nand_handle, kqHalSdmmcDataSync(reinterpret_cast<kqHalHandle>(b.nand)), -1, nullptr),
      CALL(kqHalSdmmFileRangeSync, closed_handle, kqHalSdmmFileRangeSync(closed_disk(b), 0, 512, 0), -1, nullptr),
      CALL(hDevBlock_block_sector_read, closed_handle, hDevBlock_block_sector_read(closed_disk(b), 0, b.buf(), 512),
           -1, nullptr),
      CALL(hDevBlock_block_sector_write, closed_handle,
           hDevBlock_block_sector_write(closed_disk(b), 0, b.buf(), 512), -1, nullptr),
      CALL(hDevBlock_block_direct_read, closed_handle, hDevBlock_block_direct_read(closed_disk(b), b.buf(), 512), -1,
           nullptr),
      CALL(hDevBlock_block_direct_write, nand_handle,
           hDevBlock_block_direct_write(reinterpret_cast<hDevSdmmc*>(b.nand), 0, b.buf(), 512), -1, nullptr),
      CALL(hDevBlock_block_direct_erase, closed_handle, hDevBlock_block_direct_erase(closed_disk(b), 0, 512), 0,
           nullptr),
      CALL(hDevBlock_dual_buffer_alloc, closed_handle, hDevBlock_dual_buffer_alloc(closed_disk(b), &b.ptr, nullptr, 0),
           -2, nullptr),
      CALL(kqHalSdmmcClose, double_close, close_storage_twice(b), 1, nullptr),
      CALL(CloseandFreewhenfalse, never_opened,
           (b.ptr = b.never_opened<hDevSdmmc>(), CloseandFreewhenfalse(reinterpret_cast<kqHalHandle*>(&b.ptr)),
            b.ptr == b.bytes),
           1, nullptr),
      CALL(CloseandFreewhenfalse, registered_handle, registry_after_quiet_release(b), 1, nullptr),
      CALL(kqhal_NandRead, closed_handle, kqhal_NandRead(closed_nand(), 0, b.bytes, 16), 0, "NandRead:Invaild Param"),
      CALL(kqhal_NandRead, storage_handle, kqhal_NandRead(reinterpret_cast<NandHandle*>(b.h()), 0, b.bytes, 16), 0,
           "NandRead:Invaild Param"),
      CALL(kqhal_NandRead, length_past_the_end, read_past_the_end(b), 0, "Read,read error"),
      CALL(kqhal_NandReadSpare, never_opened, kqhal_NandReadSpare(b.never_opened<NandHandle>(), 0, b.bytes + 64, 16),
           0, "NandReadSpare:Invaild Param"),
      CALL(kqhal_NandErase, never_opened, kqhal_NandErase(b.never_opened<NandHandle>(), 0, kBlock), 0,
           "NandErase:Invaild Param"),
      CALL(kqhal_NandWrite, never_opened, kqhal_NandWrite(b.never_opened<NandHandle>(), 0, b.bytes + 64, 16), 0,
           "NandWrite:Invaild Param"),
      CALL(kqhal_NandWriteWithSpare, closed_handle,
           kqhal_NandWriteWithSpare(closed_nand(), 0, b.bytes, 16, b.bytes, 16), 0, "NandWriteWithSpare:Invaild Param"),
      CALL(kqhal_NandGetInfo, storage_handle,
           kqhal_NandGetInfo(reinterpret_cast<NandHandle*>(b.h()), reinterpret_cast<NandInfo*>(b.bytes)), 0,
           "NandGetInfo:Invaild Param"),
      CALL(kqhal_NandGetAbsOffset, closed_handle, kqhal_NandGetAbsOffset(closed_nand(), &b.u32), 0,
           "NandGetAbsOffset:Invaild Param"),
      CALL(kqhal_NandClose, double_close, (b.ptr = closed_nand(), kqhal_NandClose(reinterpret_cast<NandHandle**>(&b.ptr))),
           0, "NandGetInfo:Invaild Param,*Hdl=0x"),
      CALL(kqhal_NandClose, zero_filled_handle_with_another_handles_partition, close_zero_filled_nand(b), 10,
           "NandGetInfo:Invaild Param,*Hdl=0x"),
      CALL(kqhal_ReadSysInfo, closed_handle,
           kqhal_ReadSysInfo(closed_nand(), reinterpret_cast<SysInfoHeader*>(b.bytes),
                             reinterpret_cast<SysInfoParam*>(b.bytes + 128)),
           0, "NandGetInfo:Invaild Param"),
      CALL(Mtd_AddItem, item_already_in_the_table, add_item_twice(b), 0, nullptr),
      CALL(Mtd_Close, item_taken_out_with_Mtd_DelItem, close_deleted_item(b), 1, nullptr),

      // ---- logging and diagnostics ----
      // An unknown mode leaves the threshold the row runs at (0).
      CALL(kqHalSetDebugLevel, unknown_mode, (kqHalSetDebugLevel(-7), g_debug_level), 0, nullptr),
      CALL(DebugDump, null_data, DebugDump(nullptr, 16), '\n', "nread_len = 16"),
      CALL(DebugDump, negative_length, DebugDump(b.bytes, -1), '\n', "nread_len = -1"),

      // ---- storage handle and device status ----
      VOID_CALL(hDevNode_init, null_handle, hDevNode_init(nullptr, -1, -1, -1), "default hDevNode_init called"),
      VOID_CALL(hDevBlock_init, null_handle, hDevBlock_init(nullptr, -1, -1, -1), "default hDevBlock_init called"),
      VOID_CALL(hDevNode_refresh_fd, null_handle, hDevNode_refresh_fd(nullptr, 5), nullptr),
      CALL(get_fd, null_handle, get_fd(nullptr), -1, "invalid handle."),
      CALL(hDevNode_stat, null_handle, hDevNode_stat(nullptr), stat_Max, nullptr),
      CALL(hDevNode_stat, status_out_of_range, (b.h()->stat = -1, hDevNode_stat(b.h())), stat_Max, nullptr),
      CALL(hDevBlock_blkdev_status_obtain, null_handle, hDevBlock_blkdev_status_obtain(nullptr), 0, nullptr),
      CALL(hDevBlock_blkdev_status_obtain, closed_descriptor,
           (b.h()->hDualFd[0] = -1, hDevBlock_blkdev_status_obtain(b.h())), 0,
           "myopen error[3]: in blkdev_status_obtain() ioctl error!"),
      CALL(IsHardDisk, null_handle, IsHardDisk('b', nullptr), 0, nullptr),
      CALL(GetAu6481Id, letter_outside_a_to_z, GetAu6481Id('A', reinterpret_cast<char*>(b.bytes), 0), 0,
           "Illegal sd card node: A"),
      CALL(GetAu6481Id, null_description, GetAu6481Id('b', nullptr, 0), 0, "Container 'desc' illegal."),
      CALL(CheckAu6481Id, null_description, CheckAu6481Id(nullptr, reinterpret_cast<char*>(b.bytes)), 0, nullptr),
      CALL(CheckAu6481Id, null_path, CheckAu6481Id("MicroSD/M2", nullptr), 0, nullptr),
      CALL(hDevBlock_blkdev_medium_ready, null_handle, hDevBlock_blkdev_medium_ready(nullptr), 0, nullptr),
      CALL(kqHalGetDeviceState, null_handle, kqHalGetDeviceState(nullptr), stat_NoAccess,
           "Get device status failed, null handle."),

      // ---- direct I/O, buffers and the sector engine ----
      CALL(hDevBlock_block_direct_read, null_handle, hDevBlock_block_direct_read(nullptr, b.buf(), 512), -1, nullptr),
      CALL(hDevBlock_block_direct_read, part_sector, hDevBlock_block_direct_read(b.h(), b.buf(), 100), -11,
           "Read size(100) is illegal."),
      CALL(hDevBlock_block_direct_read, null_buffer, hDevBlock_block_direct_read(b.h(), nullptr, 512), -1, nullptr),
      CALL(hDevBlock_block_direct_write, null_handle, hDevBlock_block_direct_write(nullptr, 0, b.buf(), 512), -1,
           nullptr),
      CALL(hDevBlock_block_direct_write, part_sector, hDevBlock_block_direct_write(b.h(), 0, b.buf(), 100), -1,
           "Write size(100) is illegal."),
      CALL(hDevBlock_block_direct_write, null_data, hDevBlock_block_direct_write(b.h(), 512, nullptr, 512), -1,
           nullptr),
      CALL(hDevBlock_block_direct_erase, null_handle, hDevBlock_block_direct_erase(nullptr, 0, 512), 0, nullptr),
      CALL(hDevBlock_block_direct_erase, part_sector, hDevBlock_block_direct_erase(b.h(), 0, 100), 0,
           "Erase size(100) is illegal."),
      CALL(hDevBlock_dual_buffer_alloc, null_handle, hDevBlock_dual_buffer_alloc(nullptr, &b.ptr, nullptr, 0), -2,
           nullptr),
      CALL(hDevBlock_dual_buffer_alloc, size_code_above_11, hDevBlock_dual_buffer_alloc(b.h(), &b.ptr, nullptr, 12),
           -1, "Alloc size is larger then 1M."),
      // Nowhere to store the buffer: nothing is stored.
      CALL(hDevBlock_dual_buffer_alloc, null_output, hDevBlock_dual_buffer_alloc(b.h(), nullptr, nullptr, 0), 0,
           nullptr),
      VOID_CALL(hDevBlock_dual_buffer_free, null_buffers, hDevBlock_dual_buffer_free(nullptr, nullptr), nullptr),
      CALL(hDevBlock_block_sector_read, null_handle, hDevBlock_block_sector_read(nullptr, 0, b.buf(), 512), -1,
           nullptr),
      CALL(hDevBlock_block_sector_read, negative_size, hDevBlock_block_sector_read(b.h(), 0, b.buf(), -512), -1,
           "Read size(-512) illegal, or sd card not ready"),
      CALL(hDevBlock_block_sector_read, sector_out_of_range,
           hDevBlock_block_sector_read(b.h(), 0xFFFFFFFFu, b.buf(), 512), -1, "Sector(4294967295) out of range"),
      CALL(hDevBlock_block_sector_read, null_buffer, hDevBlock_block_sector_read(b.h(), 0, nullptr, 512), -1,
           "is larger than buffer size(0)"),
      CALL(hDevBlock_block_sector_read, size_above_buffer, hDevBlock_block_sector_read(b.h(), 0, b.buf(), INT_MAX),
           -1, "is larger than buffer size"),
      CALL(hDevBlock_block_sector_write, null_handle, hDevBlock_block_sector_write(nullptr, 0, b.buf(), 512), -1,
           nullptr),
      CALL(hDevBlock_block_sector_write, negative_size, hDevBlock_block_sector_write(b.h(), 0, b.buf(), -512), -1,
           "Write size(-512) illegal, or sd card not ready"),
      CALL(hDevBlock_block_sector_write, null_data, hDevBlock_block_sector_write(b.h(), 0, nullptr, 512), -1,
           "Buffer illegal"),
      VOID_CALL(hDevBlock_update_debug_info, null_ring, hDevBlock_update_debug_info(nullptr, nullptr), nullptr),

      // ---- device ids, presence probe, state by node name ----
      CALL(GetDeviceId, unknown_code, GetDeviceId(0xFFFFFFFFu, -5), 7, nullptr),
      CALL(GetSenseKey, negative_descriptor, GetSenseKey(-1), -1, nullptr),
      CALL(kqHalGetDevStateAfterMyOpen, id_below_0, kqHalGetDevStateAfterMyOpen(-1), 1, nullptr),
      CALL(kqHalGetDevStateAfterMyOpen, id_above_7, kqHalGetDevStateAfterMyOpen(8), 1, nullptr),
      CALL(kqHalGetDevState_byName, port_above_4, kqHalGetDevState_byName(0x301, 9, "/dev/sdb"), -1, "param error"),
      CALL(kqHalGetDevState_byName, null_name, kqHalGetDevState_byName(0x301, 1, nullptr), -1, nullptr),
      VOID_CALL(kqHalClearDiskStatus, null_handle, kqHalClearDiskStatus(nullptr), nullptr),
      VOID_CALL(kqHalClearDiskStatus, closed_descriptor, (b.h()->hDualFd[0] = -1, kqHalClearDiskStatus(b.h())),
                "sd_sense_low_power:0x0"),
      CALL(kqHalGetBadSector, null_handle, kqHalGetBadSector(nullptr, reinterpret_cast<unsigned long long*>(&b.u64)),
           -1, nullptr),
      CALL(kqHalGetBadSector, null_output, kqHalGetBadSector(b.h(), nullptr), -1, nullptr),

      // ---- hub-port resolution ----
      CALL(get_host_num, null_outputs, get_host_num(1, nullptr, nullptr), -1, nullptr),
      CALL(get_host_num_without_hub, null_outputs, get_host_num_without_hub(nullptr, nullptr), -1, nullptr),
      CALL(hDevSdmmc_obtainRealDevName, null_handle, hDevSdmmc_obtainRealDevName(nullptr, 1, "sd0"), -1, nullptr),
      CALL(hDevSata_obtainRealDevName, null_handle, hDevSata_obtainRealDevName(nullptr), -1, nullptr),
      CALL(hDevSdmmc_obtainRealDevName_nohub, null_handle, hDevSdmmc_obtainRealDevName_nohub(nullptr, "sd0"), -1,
           nullptr),

      // ---- device state, detection, node lookup, sysfs listing ----
      CALL(kqHalGetDevState_sync, port_above_4,
           kqHalGetDevState_sync(0x301, 5, reinterpret_cast<char*>(b.bytes)), -1, "param error"),
      CALL(kqHalGetDevState_async, port_above_4, kqHalGetDevState_async(0x301, 5, nullptr, nullptr), 0,
           "param error"),
      CALL(kqHalSdmmcDetect, unknown_device, kqHalSdmmcDetect(0x999, 7), 0, "not support"),
      CALL(kqHalSdmmcNodeGet, null_handle, kqHalSdmmcNodeGet(nullptr, reinterpret_cast<char*>(b.bytes), 32), 0,
           nullptr),
      CALL(kqHalSdmmcNodeGet, null_buffer, kqHalSdmmcNodeGet(b.h(), nullptr, 32), 0, "kqHalSdmmcNodeGet error!!!"),
      CALL(kqHalSdmmcNodeGet, zero_size, kqHalSdmmcNodeGet(b.h(), reinterpret_cast<char*>(b.bytes), 0), 0,
           "kqHalSdmmcNodeGet error!!!"),
      CALL(get_index_by_port_and_sdnum, no_such_slot, get_index_by_port_and_sdnum(-1, -1), -1, nullptr),
      CALL(get_index_by_port_sdnum_and_type, no_such_slot, get_index_by_port_sdnum_and_type(0, 99, 99), -1, nullptr),
      CALL(kqHalGetDevSysfsPath, null_rows, kqHalGetDevSysfsPath(nullptr), 0, nullptr),

      // ---- identification ----
      CALL(hDevBlock_GetSDInfos, null_record, hDevBlock_GetSDInfos(b.h(), nullptr), 0,
           "Get SD information failed: no memory for 't_SDInfo'."),
      CALL(hDevBlock_GetSDInfos, null_handle, hDevBlock_GetSDInfos(nullptr, reinterpret_cast<t_SDInfo*>(b.bytes)), 0,
           nullptr),
      CALL(scsi_command, negative_descriptor,
           scsi_command(-1, -3, b.bytes, 6, b.bytes + 64, 64, b.bytes + 128, 32), -1, "ioctl failed"),
      CALL(scsi_command, null_command_block,
           scsi_command(b.h()->hDualFd[0], -3, nullptr, 6, b.bytes, 64, b.bytes + 128, 32), -1, "ioctl failed"),
      CALL(scsi_command, negative_lengths,
           scsi_command(b.h()->hDualFd[0], -3, b.bytes, -1, b.bytes + 64, 64, b.bytes + 128, -1), -1,
           "ioctl failed"),
      CALL(ata_identify_device, null_buffer, ata_identify_device(b.h()->hDualFd[0], nullptr, 512), -1,
           "invalid parameter(s)"),
      CALL(ata_identify_device, short_buffer, ata_identify_device(b.h()->hDualFd[0], b.bytes, -1), -1,
           "invalid parameter(s)"),
      CALL(byteswap, null_text, address(byteswap(nullptr)), 0, nullptr),
      CALL(trim, null_text, address(trim(nullptr)), 0, nullptr),

      // ---- storage data, buffer, information and sync calls ----
      CALL(kqHalSdmmcRead, null_handle, kqHalSdmmcRead(nullptr, 0, b.buf(), 512), -99, ":Read: input handle error"),
      CALL(kqHalSdmmcRead, negative_size, kqHalSdmmcRead(b.h(), 0, b.buf(), -512), -1, "Read size(-512) illegal"),
      CALL(kqHalSdmmcRead, negative_sector, kqHalSdmmcRead(b.h(), -1, b.buf(), 512), -1,
           "Sector(4294967295) out of range"),
      CALL(kqHalSdmmcRead, null_buffer, kqHalSdmmcRead(b.h(), 0, nullptr, 512), -1, "is larger than buffer size(0)"),
      CALL(kqHalSdmmcRead, huge_size, kqHalSdmmcRead(b.h(), 0, b.buf(), INT_MAX), -1, "is larger than buffer size"),
      CALL(kqHalSdmmcWrite, null_handle, kqHalSdmmcWrite(nullptr, 0, b.buf(), 512), 0, nullptr),
      CALL(kqHalSdmmcWrite, negative_size, kqHalSdmmcWrite(b.h(), 0, b.buf(), -512), -1, "Write size(-512) illegal"),
      CALL(kqHalSdmmcWrite, negative_sector, kqHalSdmmcWrite(b.h(), -1, b.buf(), 512), -1,
           "Sector(4294967295) out of range"),
      CALL(kqHalSdmmcWrite, null_buffer, kqHalSdmmcWrite(b.h(), 0, nullptr, 512), -1, "Buffer illegal"),
      CALL(kqHalSdmmcWrite, huge_size, kqHalSdmmcWrite(b.h(), 0, b.buf(), INT_MAX), -1, "is larger than buffer size"),
      CALL(kqHalSdmmcErase, null_handle, kqHalSdmmcErase(nullptr, 0, 512), -99, nullptr),
      CALL(kqHalSdmmcErase, negative_size, kqHalSdmmcErase(b.h(), 0, -1), -1, "Write size(-1) illegal"),
      CALL(kqHalSdmmcErase, negative_sector, kqHalSdmmcErase(b.h(), -1, 512), -1, "Sector(4294967295) out of range"),
      CALL(kqHalSdmmcDualBufferAlloc, null_handle, kqHalSdmmcDualBufferAlloc(nullptr, &b.ptr, nullptr, 0), -1,
           nullptr),
      CALL(kqHalSdmmcDualBufferAlloc, negative_size_code, kqHalSdmmcDualBufferAlloc(b.h(), &b.ptr, nullptr, -1), -1,
           "Alloc size is larger then 1M."),
      CALL(kqHalSdmmcDualBufferAlloc, null_output, kqHalSdmmcDualBufferAlloc(b.h(), nullptr, nullptr, 0), 0,
           nullptr),
      VOID_CALL(kqHalSdmmcDualBufferFree, null_handle, kqHalSdmmcDualBufferFree(nullptr, nullptr, nullptr), nullptr),
      CALL(kqHalSdmmcGetSDInfos, null_handle, kqHalSdmmcGetSDInfos(nullptr, reinterpret_cast<t_SDInfo*>(b.bytes)), 0,
           nullptr),
      CALL(kqHalSdmmcGetSDInfos, null_record, kqHalSdmmcGetSDInfos(b.h(), nullptr), 0,
           "Get SD information failed: no memory for 't_SDInfo'."),
      CALL(kqHalSdmmcCardReady, null_handle, kqHalSdmmcCardReady(nullptr), 0, nullptr),
      CALL(kqHalSdmmcCheckState, null_handle, kqHalSdmmcCheckState(nullptr), 0, nullptr),
      CALL(for_check, null_handle, for_check(nullptr), 0, nullptr),
      CALL(kqHalSdmmcSync, null_handle, kqHalSdmmcSync(nullptr), -1, nullptr),
      CALL(kqHalSdmmcSync, closed_descriptor, (b.h()->hDualFd[0] = -1, kqHalSdmmcSync(b.h())), -1, nullptr),
      CALL(kqHalSdmmcDataSync, null_handle, kqHalSdmmcDataSync(nullptr), -1, nullptr),
      CALL(kqHalSdmmFileRangeSync, null_handle, kqHalSdmmFileRangeSync(nullptr, -1, -1, 0xFFFFFFFFu), -1, nullptr),

      // ---- opening and closing ----
      CALL(kqHalSdmmcOpenDev, null_name, address(kqHalSdmmcOpenDev(0x301, 1, nullptr, O_RDWR)), 0,
           "devName((null)) paramter error!"),
      CALL(kqHalSdmmcOpenDev, name_too_long, address(kqHalSdmmcOpenDev(0x501, 1, "/dev/sdbb", O_RDWR)), 0,
           "devName(/dev/sdbb) paramter error!"),
      CALL(kqHalSdmmcOpenDev, port_above_4, address(kqHalSdmmcOpenDev(0x501, 5, "/dev/sdb", O_RDWR)), 0,
           "hDevSdmmc_init4 invalid parameters"),
      CALL(hDevSdmmc_init4, null_handle, hDevSdmmc_init4(nullptr, 0x501, 1, O_RDWR, 0), -1, nullptr),
      CALL(hDevSdmmc_init4, port_above_4, hDevSdmmc_init4(b.h(), 0x501, 5, O_RDWR, 0), -1,
           "hDevSdmmc_init4 invalid parameters"),
      VOID_CALL(kqHalSdmmcClose, null_reference, kqHalSdmmcClose(nullptr), nullptr),
      VOID_CALL(kqHalSdmmcClose, null_handle, (b.ptr = nullptr, kqHalSdmmcClose(reinterpret_cast<kqHalHandle*>(&b.ptr))),
                nullptr),
      VOID_CALL(CloseandFreewhenfalse, null_reference, CloseandFreewhenfalse(nullptr), nullptr),
      VOID_CALL(CloseandFreewhenfalse, null_handle,
                (b.ptr = nullptr, CloseandFreewhenfalse(reinterpret_cast<kqHalHandle*>(&b.ptr))), nullptr),
      CALL(kqHalSdmmcOpenEx, null_type, address(kqHalSdmmcOpenEx(1, nullptr, O_RDWR)), 0, "devType paramter error!"),
      CALL(kqHalSdmmcOpenEx, negative_port, address(kqHalSdmmcOpenEx(-1, "sd0", O_RDWR)), 0,
           "hDevSdmmc_init3 invalid parameters"),
      CALL(kqHalSdmmcOpenNew, hub_port_without_hub, address(kqHalSdmmcOpenNew(1, "sd0", O_RDWR, 1)), 0,
           "phyHubPort must be 0xFF!"),
      CALL(kqHalSdmmcOpenNew, null_type, address(kqHalSdmmcOpenNew(1, nullptr, O_RDWR, 0)), 0,
           "hDevSdmmc_init3 invalid parameters"),
      CALL(kqHalSdmmcOpenImpl, null_type, address(kqHalSdmmcOpenImpl(1, nullptr, O_RDWR, 0)), 0,
           "hDevSdmmc_init3 invalid parameters"),
      CALL(hDevSdmmc_init3, null_handle, hDevSdmmc_init3(nullptr, 1, "sd0", O_RDWR, 0), -1, nullptr),
      CALL(hDevSdmmc_init3, null_type, hDevSdmmc_init3(b.h(), 1, nullptr, O_RDWR, 0), -1,
           "hDevSdmmc_init3 invalid parameters"),
      CALL(kqHaldevtype_conversion, null_type, kqHaldevtype_conversion(nullptr, reinterpret_cast<char*>(b.bytes)), -1,
           nullptr),
      CALL(kqHaldevtype_conversion, null_output, kqHaldevtype_conversion("sd0", nullptr), -1, nullptr),
      CALL(kqHaldevtype_conversion, type_too_long,
           kqHaldevtype_conversion("generic_disk_and_more", reinterpret_cast<char*>(memset(b.bytes, 0, 16))), -1,
           nullptr),
      CALL(str_lower, null_texts, str_lower(nullptr, nullptr), 0, nullptr),
      CALL(kqHalSdmmcOpen, any_arguments, address(kqHalSdmmcOpen(-1, nullptr, -1)), 0, "!!!old interface!!!"),
      VOID_CALL(kqHalSdmmcOpenFlagSet, any_flag, kqHalSdmmcOpenFlagSet(-1), nullptr),

      // ---- kernel modules and USB network names ----
      CALL(kqHalLoad, unknown_code, kqHalLoad(0xDEAD, nullptr), -1, nullptr),
      CALL(kqHalUnload, storage_code_0x201, kqHalUnload(0x201, nullptr), -1, nullptr),
      CALL(kqHalIsLoad, unknown_code, kqHalIsLoad(0xDEAD), 0, nullptr),
      CALL(ResearchCmdRuslt, null_command, ResearchCmdRuslt(nullptr, "x"), -1, nullptr),
      CALL(ResearchCmdRuslt, null_text, ResearchCmdRuslt("lsmod", nullptr), -1, nullptr),
      CALL(kqHalGetUsbNetName, null_name, kqHalGetUsbNetName(0, 0, 0, nullptr), -1, nullptr),
      CALL(kqHalGetUsbNetName, hub_level_above_1, kqHalGetUsbNetName(2, 0, 1, reinterpret_cast<char*>(b.bytes)), -1,
           "param error, hub_level:2"),
      VOID_CALL(kqHalOnNotify, any_values, kqHalOnNotify(-1, -1), nullptr),

      // ---- common ioctl dispatcher and try-commands ----
      CALL(kqHalCommonIoctl, usb_name_null_argument, kqHalCommonIoctl(0x1001, nullptr), -1, "NULL Pointer"),
      CALL(kqHalCommonIoctl, usb_name_null_name,
           (memset(b.bytes, 0, sizeof(kqHalUsbNetNameArg)), kqHalCommonIoctl(0x1001, b.bytes)), -1, nullptr),
      CALL(kqHalCommonIoctl, gpio_null_argument, kqHalCommonIoctl(0x1002, nullptr), -1, "NULL Pointer"),
      CALL(kqHalCommonIoctl, sensor_null_argument, kqHalCommonIoctl(0x1003, nullptr), -1, "NULL Pointer"),
      CALL(kqHalCommonIoctl, smr_null_argument, kqHalCommonIoctl(0x2004, nullptr), -1, "arg is NULL pointer !"),
      CALL(kqHalCommonIoctl, serial_null_argument, kqHalCommonIoctl(0x2005, nullptr), -1, "arg is NULL pointer !"),
      // The serial read's own result is not passed on.
      CALL(kqHalCommonIoctl, serial_null_path,
           (memset(b.bytes, 0, sizeof(t_DiskSerial)), kqHalCommonIoctl(0x2005, b.bytes)), 0,
           "open file (null) error"),
      CALL(kqHalCommonIoctl, unknown_code, kqHalCommonIoctl(0x1004, b.bytes), -1, "not surport cmd:0x1004"),
      CALL(kqHalTryGpioCmd, no_driver, kqHalTryGpioCmd(-1), -1, "open /dev/gpio_ctrl"),
      CALL(kqHalTrySensorCmd, no_driver, kqHalTrySensorCmd(-1), -1, nullptr),

      // ---- sysfs tunables and board values ----
      CALL(read_sys_value, null_names, read_sys_value(nullptr, nullptr, &b.u64), -1, nullptr),
      CALL(read_sys_value, null_output, read_sys_value("/sys/", "x", nullptr), -1, nullptr),
      CALL(write_sys_value, null_names, write_sys_value(nullptr, nullptr, 1), -1, nullptr),
      CALL(read_sys_value_int, null_names, read_sys_value_int(nullptr, nullptr, &b.i32), -1, nullptr),
      CALL(read_sys_value_int, null_output, read_sys_value_int("/sys/", "x", nullptr), -1, nullptr),
      CALL(write_sys_value_int, null_names, write_sys_value_int(nullptr, nullptr, 1), -1, nullptr),
      VOID_CALL(kqHalSdFaultTolerance, no_driver, kqHalSdFaultTolerance(7), "fail!!!"),
      CALL(KqHalSdmmcGetOptMetrics, null_name,
           KqHalSdmmcGetOptMetrics(0, 0, nullptr, &b.i32, &b.i32, &b.i32), -1, nullptr),
      CALL(KqHalSdmmcGetOptMetrics, name_too_short,
           KqHalSdmmcGetOptMetrics(0, 0, "/dev/sd", &b.i32, &b.i32, &b.i32), -1, nullptr),
      CALL(KqHalSdmmcGetSdTimeOut, null_result, KqHalSdmmcGetSdTimeOut(0, 0, "/dev/sdb", nullptr), -1, nullptr),
      CALL(KqHalSdmmcGetSdTimeOut, null_name, KqHalSdmmcGetSdTimeOut(0, 0, nullptr, &b.i32), -1, nullptr),
      CALL(KqHalSdmmcSetSdTimeOut, value_below_3, KqHalSdmmcSetSdTimeOut(0, 0, "/dev/sdb", 2), -2, "param is error"),
      CALL(KqHalSdmmcSetSdTimeOut, letter_outside_a_to_z, KqHalSdmmcSetSdTimeOut(0, 0, "/dev/sd?", 30), -1, nullptr),
      CALL(KqHalSdmmcGetSdInitTimeOut, null_result, KqHalSdmmcGetSdInitTimeOut(0, 0, "/dev/sdb", nullptr), -2,
           "param is error"),
      CALL(KqHalSdmmcSetSdInitTimeOut, negative_value, KqHalSdmmcSetSdInitTimeOut(0, 0, "/dev/sdb", -5), -2,
           "param is error"),
      CALL(KqHalSdmmcSetSdInitTimeOut, null_name, KqHalSdmmcSetSdInitTimeOut(0, 0, nullptr, 30), -1, nullptr),
      // A parameter file that is missing answers 0 and does not stop the rest.
      CALL(KqHalSerialPortRs485Set, no_driver, KqHalSerialPortRs485Set(-1, -1, -1, -1, -1, -1), 0, "not exsit"),
      CALL(KqHalSerialPortRs485Get, null_outputs,
           KqHalSerialPortRs485Get(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1, nullptr),

      // ---- MTD partition lookup and attributes ----
      CALL(Mtd_GetPartIndex, null_name, Mtd_GetPartIndex(nullptr), -1, "GetPartIndex,Invaild Param,Name=0x0"),
      CALL(Mtd_GetPartIndex, empty_name, Mtd_GetPartIndex(""), -1, "GetPartIndex,Invaild Param"),
      CALL(Mtd_ReadPartInfoItem, null_item, Mtd_ReadPartInfoItem(3, nullptr, reinterpret_cast<char*>(b.bytes), 64),
           -1, "ReadPartInfoItem,Invaild Param"),
      CALL(Mtd_ReadPartInfoItem, null_buffer, Mtd_ReadPartInfoItem(3, "name", nullptr, 64), -1,
           "ReadPartInfoItem,Invaild Param"),
      CALL(Mtd_ReadPartInfoItem, zero_length, Mtd_ReadPartInfoItem(3, "name", reinterpret_cast<char*>(b.bytes), 0),
           -1, "ReadPartInfoItem,Invaild Param"),
      CALL(Mtd_ReadPartInfoItem, negative_length,
           Mtd_ReadPartInfoItem(3, "name", reinterpret_cast<char*>(b.bytes), -1), -1, "ReadPartInfoItem,"),
      CALL(Mtd_ReadPartInfoItem, negative_index, Mtd_ReadPartInfoItem(-1, "name", reinterpret_cast<char*>(b.bytes), 64),
           -1, "ReadPartInfoItem,open Item error,Index=-1"),
      CALL(Mtd_GetPartInfoIntItem, null_item, Mtd_GetPartInfoIntItem(3, nullptr), -1, "ReadPartInfoItem,Invaild Param"),
      CALL(Mtd_GetPartInfoIntItem, no_such_partition, Mtd_GetPartInfoIntItem(99, "size"), -1,
           "ReadPartInfoItem,open Item error,Index=99"),
      CALL(Mtd_GetPartInfoHexItem, null_item, Mtd_GetPartInfoHexItem(3, nullptr), -1, "ReadPartInfoItem,Invaild Param"),
      CALL(Mtd_GetPartInfoStringItem, null_item,
           Mtd_GetPartInfoStringItem(3, nullptr, reinterpret_cast<char*>(b.bytes), 64), -1,
           "GetPartInfoStringItem,Invail Param"),
      CALL(Mtd_GetPartInfoStringItem, null_buffer, Mtd_GetPartInfoStringItem(3, "name", nullptr, 64), -1,
           "GetPartInfoStringItem,Invail Param"),
      CALL(Mtd_GetPartInfoStringItem, negative_length,
           Mtd_GetPartInfoStringItem(3, "name", reinterpret_cast<char*>(b.bytes), -1), -1,
           "GetPartInfoStringItem,Invail Param"),
      CALL(Mtd_GetPartInfoByIndex, negative_index, Mtd_GetPartInfoByIndex(-1, reinterpret_cast<MtdPartInfo*>(b.bytes)),
           -1, "GetPartInfoByIndex,Invaild Param,Index=-1"),
      CALL(Mtd_GetPartInfoByIndex, null_record, Mtd_GetPartInfoByIndex(3, nullptr), -1,
           "GetPartInfoByIndex,Invaild Param,Index=3,PartitionInfo=0x0"),
      CALL(Mtd_GetEccStatsByIndex, null_record, Mtd_GetEccStatsByIndex(3, nullptr), -1, nullptr),

      // ---- MTD item table and raw I/O ----
      CALL(Mtd_AddItem, null_item, Mtd_AddItem(nullptr), 0, nullptr),
      CALL(Mtd_DelItem, null_item, Mtd_DelItem(nullptr), 0, nullptr),
      CALL(Mtd_GetItem, negative_id, address(Mtd_GetItem(-1)), 0, nullptr),
      CALL(Mtd_Open, null_name, Mtd_Open(nullptr), 255, "GetPartIndex Error"),
      CALL(Mtd_Close, not_open, Mtd_Close(99), 0, "Close Invaild Param,Id=99"),
      CALL(Mtd_GetInfo, not_open, Mtd_GetInfo(99, reinterpret_cast<NandInfo*>(b.bytes)), 0,
           "GetInfo Invaild Param,Id=99"),
      CALL(Mtd_GetInfo, null_record, Mtd_GetInfo(b.mtd, nullptr), 0, "GetInfo Invaild Param,Id=0,Info=0x0"),
      CALL(mtd_GetAbsOffset, null_output, mtd_GetAbsOffset(b.mtd, nullptr), 0, "GetInfo Invaild Param,Id=0,Offset=0x0"),
      CALL(Mtd_Read, not_open, Mtd_Read(-1, 0, b.bytes, 16), 0, "Read Invaild Param,Id=-1"),
      CALL(Mtd_Read, null_buffer, Mtd_Read(b.mtd, 0, nullptr, 16), 0, "Read Invaild Param,Id=0"),
      CALL(Mtd_Read, zero_length, Mtd_Read(b.mtd, 0, b.bytes, 0), 0, "Read Invaild Param,Id=0"),
      CALL(Mtd_Read, offset_past_end, Mtd_Read(b.mtd, 0xFFFFFFF0u, b.bytes, 16), 0, "Read,"),
      CALL(Mtd_ReadSpare, null_buffer, Mtd_ReadSpare(b.mtd, 0, nullptr, 64), 0, "ReadSpare Invaild Param,Id=0"),
      CALL(Mtd_ReadSpare, zero_length, Mtd_ReadSpare(b.mtd, 0, b.bytes, 0), 0, "ReadSpare Invaild Param,Id=0"),
      CALL(Mtd_ReadSpare, offset_past_end, Mtd_ReadSpare(b.mtd, 0xFFFFF800u, b.bytes, 64), 0, "ReadSpare,erase,Addr="),
      CALL(Mtd_Erase, not_open, Mtd_Erase(99, 0, kBlock), 0, "Erase Invaild Param,Id=99"),
      CALL(Mtd_Erase, zero_length, Mtd_Erase(b.mtd, 0, 0), 0, "Erase Invaild Param,Id=0"),
      CALL(Mtd_Erase, offset_inside_block, Mtd_Erase(b.mtd, kPage, kBlock), 0,
           "EraseBlock,Invaild Param,Addr=0x800,EraseSize=0x20000"),
      CALL(Mtd_Erase, part_block, Mtd_Erase(b.mtd, 0, kPage), 0,
           "EraseBlock,Invaild Param,Addr=0x0,Size=0x800,EraseSize=0x20000"),
      CALL(Mtd_Erase, range_past_4_gib, Mtd_Erase(b.mtd, 4 * kBlock, 0u - 4 * kBlock), 0, "EraseBlock,"),
      CALL(Mtd_IsDataEmpty, null_buffer, Mtd_IsDataEmpty(nullptr, 16), 0, nullptr),
      CALL(Mtd_IsEmpty, not_open, Mtd_IsEmpty(99, 0, 16), 0, "Read Invaild Param,Id=99"),
      CALL(Mtd_IsEmpty, range_past_4_gib, Mtd_IsEmpty(b.mtd, 0xFFFFFFF0u, 0x20), 0, "IsEmpty,read error"),
      CALL(Mtd_WiteWithSpare, not_open, Mtd_WiteWithSpare(99, 0, b.bytes, kPage, b.bytes, 16), 0,
           "WiteWithSpare Invaild Param,Id=99"),
      CALL(Mtd_WiteWithSpare, nothing_to_write, Mtd_WiteWithSpare(b.mtd, 0, nullptr, 0, nullptr, 0), 0,
           "WiteWithSpare Invaild Param,Id=0"),
      CALL(Mtd_WiteWithSpare, data_above_page, Mtd_WiteWithSpare(b.mtd, 0, b.bytes, 2 * kPage, b.bytes, 16), 0,
           "WiteWithSpare Invaild Param,SpareSize=64-16"),
      CALL(Mtd_WiteWithSpare, spare_above_spare_area, Mtd_WiteWithSpare(b.mtd, 0, b.bytes, kPage, b.bytes, 65), 0,
           "WiteWithSpare Invaild Param,SpareSize=64-65"),
      CALL(Mtd_Write, not_open, Mtd_Write(99, 0, b.bytes, 16), 0, "Write Invaild Param,Id=99"),
      CALL(Mtd_Write, null_data, Mtd_Write(b.mtd, 0, nullptr, 16), 0, "Write Invaild Param,Id=0"),
      CALL(Mtd_Write, zero_length, Mtd_Write(b.mtd, 0, b.bytes, 0), 0, "Write Invaild Param,Id=0"),
      CALL(Mtd_Write, offset_inside_page, Mtd_Write(b.mtd, 16, b.bytes, 16), 0, "MtdWrite,Invaild Param,Addr=0x10"),

      // ---- bad-block manager: facade ----
      CALL(nandbbm_RegisterCallBack, null_table, nandbbm_RegisterCallBack(nullptr), 0, "CallBack = NULL"),
      CALL(nandbbm_AddFlashRegion, null_region, nandbbm_AddFlashRegion(nullptr), 0, "RegionInfo = NULL"),
      CALL(nandbbm_AddFlashRegion, zero_geometry,
           (memset(b.bytes, 0, sizeof(RegionInfo)), nandbbm_AddFlashRegion(reinterpret_cast<RegionInfo*>(b.bytes))), 0,
           "Invaild Param,Id=0x0,Addr=0x0,BlockSize=0x0,PageSize=0x0,FlashLen=0x0,Min=6"),
      CALL(nandbbm_GetFlashRegionVer, zero_length, nandbbm_GetFlashRegionVer(kRawFlashId, 0, 0, kBlock, kPage), 255,
           "Invaild Param,BegAddr=0x0,Len=0x0,BlockSize=0x20000"),
      CALL(nandbbm_GetFlashRegionVer, zero_block_size, nandbbm_GetFlashRegionVer(kRawFlashId, 0, 16 * kBlock, 0, 0),
           255, "Invaild Param,BegAddr=0x0,Len=0x200000,BlockSize=0x0"),
      CALL(nandbbm_GetFlashRegionRealLen, no_region, nandbbm_GetFlashRegionRealLen(99, 0), 0,
           "NandBbmErr:GetFlashRegionRealLen Error,Invaild Param,Id=99"),
      CALL(nandbbm_FlashReadData, null_buffer, nandbbm_FlashReadData(kRawFlashId, 0, nullptr, 16), 0,
           "NandBbmErr:Read Error,Invaild Param"),
      CALL(nandbbm_FlashReadData, zero_length, nandbbm_FlashReadData(kRawFlashId, 0, b.bytes, 0), 0,
           "NandBbmErr:Read Error,Invaild Param"),
      CALL(nandbbm_FlashReadData, range_past_4_gib, nandbbm_FlashReadData(kRawFlashId, 0xFFFFFFF0u, b.bytes, 0x20), 0,
           "NandBbmErr:Read Error,Invaild Param"),
      CALL(nandbbm_ReadSpareData, null_buffer, nandbbm_ReadSpareData(kRawFlashId, 0, nullptr, 16), 0,
           "NandBbmErr:Read Error,Invaild Param"),
      CALL(nandbbm_FlashWriteData, null_data, nandbbm_FlashWriteData(kRawFlashId, 0, nullptr, 16), 0,
           "NandBbmErr:FlashWriteData Error,Invaild Param"),
      CALL(nandbbm_FlashWriteData, offset_inside_page, nandbbm_FlashWriteData(kRawFlashId, 16, b.bytes, 16), 0,
           "NandBbmErr:FlashWriteData Error,Invaild Param"),
      CALL(nandbbm_WriteDataWithSpare, nothing_to_write,
           nandbbm_WriteDataWithSpare(kRawFlashId, 0, nullptr, 0, nullptr, 0), 0,
           "NandBbmErr:WriteDataWithSpare Error,Invaild Param"),
      CALL(nandbbm_FlashWriteItemData, null_list, nandbbm_FlashWriteItemData(kRawFlashId, 0, 1, nullptr), 0,
           "NandBbmErr:FlashWriteItemData Error,Invaild Param"),
      CALL(nandbbm_FlashWriteItemData, zero_count,
           nandbbm_FlashWriteItemData(kRawFlashId, 0, 0, reinterpret_cast<NandBbmItem*>(b.bytes)), 0,
           "NandBbmErr:FlashWriteItemData Error,Invaild Param"),
      CALL(nandbbm_FlashEraseRegion, offset_inside_block, nandbbm_FlashEraseRegion(kRawFlashId, kPage, kBlock), 0,
           "NandBbmErr:FlashEraseRegion Error,Invaild Param"),
      CALL(nandbbm_FlashEraseRegion, no_region, nandbbm_FlashEraseRegion(99, 0, kBlock), 0,
           "NandBbmErr:FlashEraseRegion Error,Invaild Param"),

      // ---- bad-block manager: callback layer ----
      CALL(CNandBbm_RegisterCallBack, null_table, CNandBbm_RegisterCallBack(nullptr), 0, "CallBack = NULL"),
      CALL(CNandBbm_GetXorChecksum, null_data, CNandBbm_GetXorChecksum(nullptr, 16, 0x5A), 0, nullptr),
      CALL(CNandBbm_FlashReadData, null_buffer, CNandBbm_FlashReadData(kRawFlashId, 0, nullptr, 16, kPage), 0,
           nullptr),
      CALL(CNandBbm_FlashReadSpareData, null_buffer, CNandBbm_FlashReadSpareData(kRawFlashId, 0, nullptr, 16), 0,
           nullptr),
      CALL(CNandBbm_FlashEraseRegion, zero_length, CNandBbm_FlashEraseRegion(15, 0, 0), 0, "Erase Invaild Param"),
      VOID_CALL(CNandBbm_Free, null_memory, CNandBbm_Free(nullptr), nullptr),
      CALL(CNandBbm_IsDataEmpty, null_data, CNandBbm_IsDataEmpty(nullptr, 16), 0, nullptr),
      CALL(CNandBbm_FlashWriteData, null_data, CNandBbm_FlashWriteData(kRawFlashId, kPage, nullptr, 16, kBlock, kPage),
           0, nullptr),
      CALL(CNandBbm_FlashWriteData, zero_geometry, CNandBbm_FlashWriteData(kRawFlashId, kPage, b.bytes, 16, 0, 0), 0,
           nullptr),
      CALL(CNandBbm_WriteDataWithSpare, nothing_to_write,
           CNandBbm_WriteDataWithSpare(kRawFlashId, kPage, nullptr, 16, nullptr, 16, kBlock, kPage), 0, nullptr),
      CALL(CNandBbm_WriteDataWithSpare, zero_geometry,
           CNandBbm_WriteDataWithSpare(kRawFlashId, kPage, b.bytes, 16, b.bytes, 16, 0, 0), 0, nullptr),
      CALL(CNandBbm_FlashWriteItems, null_list, CNandBbm_FlashWriteItems(kRawFlashId, 0, 1, nullptr, kBlock, kPage), 0,
           nullptr),

      // ---- bad-block manager: table layer ----
      CALL(TNandBbm_AddFlashRegion, null_region, TNandBbm_AddFlashRegion(nullptr), 0, "RegionInfo = NULL"),
      CALL(TNandBbm_AddInfo, null_table, TNandBbm_AddInfo(nullptr), 0, nullptr),
      CALL(TNandBbm_GetInfo, no_region, address(TNandBbm_GetInfo(99, 0, 16)), 0, "NandBbm:GetInfo Error,Id=0x63"),
      CALL(TNandBbm_GetInfoTotalLen, null_table, TNandBbm_GetInfoTotalLen(nullptr), 0, nullptr),
      CALL(TNandBbm_GetSaveRegionBegAddr, null_table, TNandBbm_GetSaveRegionBegAddr(nullptr), 0, nullptr),
      CALL(TNandBbm_GetSaveRegionBegAddr, zero_geometry, TNandBbm_GetSaveRegionBegAddr(b.zero_table), 0, nullptr),
      CALL(TNandBbm_GetSaveRegionBegAddrEx, zero_geometry, TNandBbm_GetSaveRegionBegAddrEx(0, 0, 0), 0, nullptr),
      CALL(TNandBbm_GetSaveRegionBegAddrEx, fewer_than_4_blocks, TNandBbm_GetSaveRegionBegAddrEx(0, 3 * kBlock, kBlock),
           0, nullptr),
      CALL(TNandBbm_GetMapRegionBegAddr, null_table, TNandBbm_GetMapRegionBegAddr(nullptr), 0, nullptr),
      CALL(TNandBbm_GetMapRegionBegAddr, zero_geometry, TNandBbm_GetMapRegionBegAddr(b.zero_table), 0, nullptr),
      CALL(TNandBbm_GetPhyAddr, null_table, TNandBbm_GetPhyAddr(nullptr, kBlock), 0xFFFFFFFFu,
           "NandBbmErr:GetPhyAddr,LogicalAddr=0x20000"),
      CALL(TNandBbm_GetPhyAddr, zero_geometry, TNandBbm_GetPhyAddr(b.zero_table, kBlock), 0xFFFFFFFFu,
           "NandBbmErr:GetPhyAddr,LogicalAddr=0x20000"),
      CALL(TNandBbm_GetFlashRegionRealLen, no_region, TNandBbm_GetFlashRegionRealLen(99, 0), 0,
           "NandBbmErr:GetFlashRegionRealLen Error,Invaild Param,Id=99"),
      CALL(TNandBbm_GetFlashRegionVer, zero_length, TNandBbm_GetFlashRegionVer(kRawFlashId, 0, 0, 0, 0), 255,
           "Invaild Param,BegAddr=0x0,Len=0x0,BlockSize=0x0"),
      CALL(TNandBbm_Update, null_table, TNandBbm_Update(nullptr), 0, nullptr),
      CALL(TNandBbm_Update, zero_geometry, TNandBbm_Update(b.zero_table), 0, nullptr),
      CALL(TNandBbm_WriteInfo, null_table, TNandBbm_WriteInfo(0, nullptr, b.bytes, kPage), 0, nullptr),
      CALL(TNandBbm_WriteInfo, null_buffer, TNandBbm_WriteInfo(0, b.zero_table, nullptr, kPage), 0, nullptr),
      CALL(TNandBbm_WriteInfo, zero_geometry, TNandBbm_WriteInfo(0, b.zero_table, b.bytes, kPage), 0, nullptr),
      VOID_CALL(TNandBbm_DumpInfo, null_table, TNandBbm_DumpInfo(nullptr), nullptr),
      VOID_CALL(TNandBbm_DumpInfo, zero_geometry, TNandBbm_DumpInfo(b.zero_table), "NandBbm:Ver=1"),
      CALL(TNandBbm_GetStateStr, state_below_0, strcmp(TNandBbm_GetStateStr(-1), "UNKNOWN"), 0, nullptr),
      CALL(TNandBbm_GetStateStr, state_above_2, strcmp(TNandBbm_GetStateStr(3), "UNKNOWN"), 0, nullptr),
      CALL(TNandBbm_FlashReadBlock, null_table, TNandBbm_FlashReadBlock(nullptr, kRawFlashId, 0, b.bytes, 16), 0,
           nullptr),
      CALL(TNandBbm_FlashReadBlock, zero_geometry, TNandBbm_FlashReadBlock(b.zero_table, kRawFlashId, 0, b.bytes, 16),
           0, nullptr),
      CALL(TNandBbm_FlashReadData, null_buffer, TNandBbm_FlashReadData(kRawFlashId, 0, nullptr, 16), 0,
           "NandBbmErr:Read Error,Invaild Param"),
      CALL(TNandBbm_ReadSpareData, zero_length, TNandBbm_ReadSpareData(kRawFlashId, 0, b.bytes, 0), 0,
           "NandBbmErr:Read Error,Invaild Param"),
      CALL(TNandBbm_FlashWriteData, zero_length, TNandBbm_FlashWriteData(kRawFlashId, 0, b.bytes, 0), 0,
           "NandBbmErr:FlashWriteData Error,Invaild Param"),
      CALL(TNandBbm_FlashWriteBlock, null_table, TNandBbm_FlashWriteBlock(nullptr, kRawFlashId, 0, b.bytes, 16), 0,
           nullptr),
      CALL(TNandBbm_FlashWriteBlock, null_data,
           TNandBbm_FlashWriteBlock(TNandBbm_GetInfo(kRawFlashId, 0, kPage), kRawFlashId, 0, nullptr, kPage), 0,
           nullptr),
      CALL(TNandBbm_FlashWriteBlock, zero_geometry,
           TNandBbm_FlashWriteBlock(b.zero_table, kRawFlashId, 0, b.bytes, 16), 0, nullptr),
      CALL(TNandBbm_WriteDataWithSpare, offset_inside_page,
           TNandBbm_WriteDataWithSpare(kRawFlashId, 16, b.bytes, 16, b.bytes, 16), 0,
           "NandBbmErr:WriteDataWithSpare Error,Invaild Param"),
      CALL(TNandBbm_FlashWriteItemData, null_list, TNandBbm_FlashWriteItemData(kRawFlashId, 0, 1, nullptr), 0,
           "NandBbmErr:FlashWriteItemData Error,Invaild Param"),
      CALL(TNandBbm_FlashEraseRegion, part_block, TNandBbm_FlashEraseRegion(kRawFlashId, 0, kPage), 0,
           "NandBbmErr:FlashEraseRegion Error,Invaild Param"),
      CALL(TNandBbm_DealBadBlk, null_table, TNandBbm_DealBadBlk(nullptr, 0, 1), 0xFFFFFFFFu, nullptr),
      CALL(TNandBbm_DealBadBlk, zero_geometry, TNandBbm_DealBadBlk(b.zero_table, 0, 1), 0xFFFFFFFFu, nullptr),
      CALL(TNandBbm_FlashCopyBlock, null_table, TNandBbm_FlashCopyBlock(nullptr, 0, kBlock, kPage), 0, nullptr),
      CALL(TNandBbm_FlashCopyBlock, zero_geometry, TNandBbm_FlashCopyBlock(b.zero_table, 0, kBlock, kPage), 0,
           nullptr),

      // ---- NAND handles and the spin lock ----
      CALL(kqhal_InitLock, null_lock, address(kqhal_InitLock(nullptr)), 0, nullptr),
      CALL(kqhal_Lock, null_lock, address(kqhal_Lock(nullptr)), 0, nullptr),
      CALL(kqhal_UnLock, null_lock, address(kqhal_UnLock(nullptr)), 0, nullptr),
      CALL(kqhal_NandOpen, null_name, address(kqhal_NandOpen(nullptr, 0)), 0, "NandOpen:Invaild Param"),
      CALL(kqhal_NandOpen, empty_name, address(kqhal_NandOpen("", 0)), 0, "NandOpen:Invaild Param"),
      CALL(kqhal_NandOpen, no_such_partition, address(kqhal_NandOpen("no-such-part", 0)), 0, "NandOpen:Mtd Open Err"),
      CALL(kqhal_NandOpen, managed_other_partition, address(kqhal_NandOpen("boot", 1)), 0,
           "NandOpen:Nandbbm, Part boot Not Support"),
      CALL(kqhal_NandGetInfo, null_handle, kqhal_NandGetInfo(nullptr, reinterpret_cast<NandInfo*>(b.bytes)), 0,
           "NandGetInfo:Invaild Param,Hdl=0"),
      CALL(kqhal_NandGetInfo, null_record, kqhal_NandGetInfo(b.nand, nullptr), 0, "NandGetInfo:Invaild Param"),
      CALL(kqhal_NandGetAbsOffset, null_handle, kqhal_NandGetAbsOffset(nullptr, &b.u32), 0,
           "NandGetAbsOffset:Invaild Param,Hdl=0"),
      CALL(kqhal_NandGetAbsOffset, null_output, kqhal_NandGetAbsOffset(b.nand, nullptr), 0,
           "NandGetAbsOffset:Invaild Param"),
      CALL(kqhal_NandClose, null_reference, kqhal_NandClose(nullptr), 0, "NandGetInfo:Invaild Param,Hdl=0x0"),
      CALL(kqhal_NandClose, null_handle, (b.ptr = nullptr, kqhal_NandClose(reinterpret_cast<NandHandle**>(&b.ptr))), 0,
           "NandGetInfo:Invaild Param,*Hdl=0x0"),
      CALL(kqhal_NandRead, null_handle, kqhal_NandRead(nullptr, 0, b.bytes, 16), 0, "NandRead:Invaild Param,Hdl=0x0"),
      CALL(kqhal_NandRead, null_buffer, kqhal_NandRead(b.nand, 0, nullptr, 16), 0, "NandRead:Invaild Param"),
      CALL(kqhal_NandRead, zero_length, kqhal_NandRead(b.nand, 0, b.bytes, 0), 0, "NandRead:Invaild Param"),
      CALL(kqhal_NandRead, offset_past_end, kqhal_NandRead(b.nand, 0xFFFFFFF0u, b.bytes, 16), 0, "Read,"),
      CALL(kqhal_NandRead, managed_offset_past_end, kqhal_NandRead(b.raw, 0xFFFFFFF0u, b.bytes, 16), 0,
           "NandBbmErr:Read Error,Invaild Param"),
      CALL(kqhal_NandReadSpare, null_handle, kqhal_NandReadSpare(nullptr, 0, b.bytes, 16), 0,
           "NandReadSpare:Invaild Param,Hdl=0x0"),
      CALL(kqhal_NandReadSpare, null_buffer, kqhal_NandReadSpare(b.raw, 0, nullptr, 16), 0,
           "NandReadSpare:Invaild Param"),
      CALL(kqhal_NandErase, null_handle, kqhal_NandErase(nullptr, 0, kBlock), 0, "NandErase:Invaild Param,Hdl=0x0"),
      CALL(kqhal_NandErase, zero_length, kqhal_NandErase(b.nand, 0, 0), 0, "NandErase:Invaild Param"),
      CALL(kqhal_NandErase, range_past_4_gib, kqhal_NandErase(b.nand, 8 * kBlock, 0u - 8 * kBlock), 0, "EraseBlock,"),
      CALL(kqhal_NandErase, managed_part_block, kqhal_NandErase(b.raw, 0, kPage), 0,
           "NandBbmErr:FlashEraseRegion Error,Invaild Param"),
      CALL(kqhal_NandWrite, null_handle, kqhal_NandWrite(nullptr, 0, b.bytes, 16), 0,
           "NandWrite:Invaild Param,Hdl=0x0"),
      CALL(kqhal_NandWrite, null_data, kqhal_NandWrite(b.nand, 0, nullptr, 16), 0, "NandWrite:Invaild Param"),
      CALL(kqhal_NandWrite, zero_length, kqhal_NandWrite(b.raw, 0, b.bytes, 0), 0, "NandWrite:Invaild Param"),
      CALL(kqhal_NandWriteWithSpare, null_handle, kqhal_NandWriteWithSpare(nullptr, 0, b.bytes, 16, b.bytes, 16), 0,
           "NandWriteWithSpare:Invaild Param,Hdl=0x0"),
      CALL(kqhal_NandWriteWithSpare, nothing_to_write, kqhal_NandWriteWithSpare(b.nand, 0, nullptr, 0, nullptr, 0), 0,
           "NandWriteWithSpare:Invaild Param"),
      CALL(kqhal_NandWriteWithSpare, managed_data_above_page,
           kqhal_NandWriteWithSpare(b.raw, 0, b.bytes, 2 * kPage, b.bytes, 16), 0,
           "NandBbmErr:WriteDataWithSpare Error,Invaild Param"),

      // ---- the "sys.info" record store ----
      CALL(kqhal_ReadSysInfo, null_handle,
           kqhal_ReadSysInfo(nullptr, reinterpret_cast<SysInfoHeader*>(b.bytes),
                             reinterpret_cast<SysInfoParam*>(b.bytes + 128)),
           0, nullptr),
      CALL(kqhal_WriteSysInfo, null_handle, kqhal_WriteSysInfo(nullptr, reinterpret_cast<SysInfoParam*>(b.bytes)), 0,
           "NandGetInfo Err"),
      CALL(kqhal_WriteSysInfo, null_payload, kqhal_WriteSysInfo(b.nand, nullptr), 0, "Invalid parameter"),

      // ---- firmware versions ----
      CALL(kqhal_GetVersion, null_version, kqhal_GetVersion(1, nullptr, &b.u32), 0, "NULL Pointer"),
      CALL(kqhal_GetVersion, type_0, kqhal_GetVersion(0, &b.u32, &b.u32), 0, nullptr),
      CALL(kqhal_GetVersion, type_above_6, kqhal_GetVersion(99, &b.u32, &b.u32), 0, nullptr),
      CALL(kqhal_GetVersionFromSysInfo, null_time, kqhal_GetVersionFromSysInfo(3, &b.u32, nullptr), 0,
           "Invalid parameter"),
      CALL(kqhal_GetVersionFromSysInfo, type_9, kqhal_GetVersionFromSysInfo(9, &b.u32, &b.u32), 0, "Invalid parameter"),
      CALL(kqhal_GetVersionFromSysInfo, type_above_9, kqhal_GetVersionFromSysInfo(0xFFFFFFFFu, &b.u32, &b.u32), 0,
           nullptr),
      CALL(kqhal_SetVersionToSysInfo, type_0, kqhal_SetVersionToSysInfo(0, 1, 1), 0, nullptr),
      CALL(kqhal_SetVersionToSysInfo, type_above_9, kqhal_SetVersionToSysInfo(99, 1, 1), 0, nullptr),
      CALL(kqhal_GetMaVerFromSysInfo, null_version, kqhal_GetMaVerFromSysInfo(nullptr, &b.u32), 0, "Invalid parameter"),

      // ---- exec image and exec result ----
      CALL(kqhal_GetExecImageOffset, null_output, kqhal_GetExecImageOffset(nullptr), 0, "Invalid parameter"),
      CALL(kqhal_GetExecRst, null_output, kqhal_GetExecRst(nullptr), 0, "Invalid parameter"),
      CALL(kqhal_GetEmrgSysAbnResetCnt, null_output, kqhal_GetEmrgSysAbnResetCnt(nullptr), 0, "Invalid parameter"),
      CALL(kqhal_GetExecImageDumpInfo, null_buffer, kqhal_GetExecImageDumpInfo(nullptr, SYSINFO_RECORD_LEN), 0,
           "Invalid parameter"),
      CALL(kqhal_GetExecImageDumpInfo, short_buffer, kqhal_GetExecImageDumpInfo(b.bytes, SYSINFO_RECORD_LEN - 1), 0,
           "Invalid parameter, len=1331 < 1332"),
      CALL(kqhal_GetExecImageDumpInfo, negative_length, kqhal_GetExecImageDumpInfo(b.bytes, -1), 0,
           "Invalid parameter, len=-1 < 1332"),

      // ---- emergency-system parameters ----
      CALL(kqhal_SetEmrgSysNetParam, null_block, kqhal_SetEmrgSysNetParam(nullptr), 0, "Invalid parameter"),
      CALL(kqhal_GetEmrgSysNetParam, null_block, kqhal_GetEmrgSysNetParam(nullptr), 0, "Invalid parameter"),
      CALL(kqhal_SetEmrgSysFtpParam, null_block, kqhal_SetEmrgSysFtpParam(nullptr), 0, "Invalid parameter"),
      CALL(kqhal_GetEmrgSysFtpParam, null_block, kqhal_GetEmrgSysFtpParam(nullptr), 0, "Invalid parameter"),
      CALL(kqhal_SetEmrgSysDescFile, null_path, kqhal_SetEmrgSysDescFile(nullptr), 0, nullptr),
      CALL(kqhal_GetEmrgSysDescFile, null_buffer, kqhal_GetEmrgSysDescFile(nullptr, 64), 0, "Invalid parameter"),
      CALL(kqhal_GetEmrgSysDescFile, zero_length, kqhal_GetEmrgSysDescFile(reinterpret_cast<char*>(b.bytes), 0), 0,
           "Invalid parameter"),
      CALL(kqhal_GetEmrgSysDescFile, negative_length, kqhal_GetEmrgSysDescFile(reinterpret_cast<char*>(b.bytes), -1),
           0, "Invalid parameter"),
      CALL(kqhal_GetEmrgSysFlag, null_output, kqhal_GetEmrgSysFlag(nullptr), 0, "Invalid parameter"),
  };
  // The table lives until the program ends, so handing out a reference is enough. ValuesIn copies
  // the rows from it; the copies share the string literals behind call, bad and message.
  return table;
}

#undef CALL
#undef VOID_CALL

// Carries no state of its own. Board, captures and counters are locals of the test body, where the
// order in which they are set up and torn down can be read directly; the class adds Row as the
// parameter type.
class ExportedCall : public testing::TestWithParam<Row> {};

// The order of the steps matters: build the board, read the write counters, run the row under the
// captures, then judge. Counters read any earlier would charge the setup's flash traffic to the
// row. The checks are EXPECT and not ASSERT, so a failing row reports its result, its stray writes
// and its missing text together.
TEST_P(ExportedCall, RefusesBadArgumentsWithItsFailureValue) {
  const Row& row = GetParam();
  // Built before the captures start and destroyed after the last expectation, so the opens and
  // closes of the setup stay out of both the captured text and the counters.
  OpenBoard board;
  // Declared outside the capture block, like result, because both are judged after the captures
  // have ended.
  std::string printed;
  long long result = 0;
  // These are totals of the chip, so a stray program or erase is noticed in whichever partition it
  // lands, not just in the one the row names. The comparison is with a starting value and not with
  // 0, because the setup, which opens raw through the bad-block manager, may have touched the
  // flash already.
  const long programs = board.flash.chip().programs(), erases = board.flash.chip().erases();
  // The same for the board's own disk. Disks that a row adds do not exist yet and are dealt with
  // separately below.
  const long disk_writes = board.disk.disk().writes();
  {
    // Has to be in place before the row runs, and it ends with this block. Its level 0 is also the
    // value that the unknown_mode row expects to find unchanged in g_debug_level, so another level
    // here would fail that row.
    LogCapture log(0);  // every level, so a message at any level is seen
    // gtest allows one stderr capture at a time, and GetCapturedStderr below ends this one. The
    // two calls have to stay paired, with no return or ASSERT between them.
    testing::internal::CaptureStderr();
    // output_of returns the text printed while the lambda ran, so the row's result has to leave
    // through the captured variable instead.
    printed = output_of([&] { result = row.run(board); });
    // Appended after the stdout text whatever the real order of printing was. A row's message
    // therefore has to lie within one stream; it cannot describe text that alternates between
    // them.
    printed += testing::internal::GetCapturedStderr();
    // Log lines are joined as they come, with nothing added between them.
    for (const std::string& line : log.lines()) printed += line;
  }
  // The streamed names tell which call and which argument failed, since the source line is the
  // same for the whole table.
  EXPECT_EQ(result, row.expected) << row.call << " with " << row.bad;
  // A refused call reaches no medium: a bad argument to a managed write
  // must not cost the manager an erase or a spare.
  EXPECT_EQ(board.flash.chip().programs(), programs) << row.call << " with " << row.bad << " programmed the flash";
  // Erases are compared apart from programs because an erase with no program after it already
  // destroys what the block held.
  EXPECT_EQ(board.flash.chip().erases(), erases) << row.call << " with " << row.bad << " erased flash blocks";
  // The return value alone would not show this: kqHalSdmmcWrite answers 0 for a handle it refuses,
  // which says nothing about whether a sector was written on the way.
  EXPECT_EQ(board.disk.disk().writes(), disk_writes) << row.call << " with " << row.bad << " wrote to the disk";
  // The list is empty unless the row used opened_disk, directly or through closed_disk, and the
  // loop then checks nothing.
  for (const sim::StorageDevice& usb : board.usb_disks) {
    // Compared with 0 and not with an earlier count, because such a disk was created while the row
    // was running.
    EXPECT_EQ(usb.disk->writes(), 0) << row.call << " with " << row.bad << " wrote to " << usb.node;
  }
  // A null message means that the row makes no claim about the text; the call may still have
  // printed something.
  if (row.message) {
    // On a mismatch EXPECT_THAT shows the captured text next to the expected part, so a message
    // whose wording changed can be recognised from the failure output.
    EXPECT_THAT(printed, testing::HasSubstr(row.message)) << row.call << " with " << row.bad;
  }
}

// Makes one test of each row, so that rows run, fail and can be filtered one by one. A full name
// reads
// EveryExportedName/ExportedCall.RefusesBadArgumentsWithItsFailureValue/kqHalSdmmcRead_closed_handle.
INSTANTIATE_TEST_SUITE_P(EveryExportedName, ExportedCall, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) {
                           // gtest wants these names unique and made of letters, digits and
                           // underscores, so rows for the same call need different words in bad:
                           // kqhal_NandClose, for example, appears with double_close,
                           // null_reference and null_handle. The std::string is needed for + to
                           // join the pieces, since two const char pointers cannot be added.
                           return std::string(info.param.call) + "_" + info.param.bad;
                         });

}  // namespace
}  // namespace kqhal::test
