// The table of open partitions, safe for many handles and threads.
//
// Mtd_pItems holds at most four partitions. An item that Mtd_Open made is
// shared by every open of its partition: a second Mtd_Open of a partition
// already open counts one more open on the same item (same descriptor), so
// the four slots count distinct partitions, and each Mtd_Close releases
// only the open it pairs with. The item leaves the table when its last open
// is closed, and is freed (descriptor, kept statistics attributes, memory)
// once no call is using it any more: a call holds an ItemUse for as long as
// it works on an item, so a close in another thread never frees memory
// under it. Sharing one descriptor is safe because every transfer names its
// own position (pread, pwrite, requests that carry their offset): no call
// depends on the descriptor's file offset.
//
// Every change of the table, and every lookup that leads to a use, happens
// under one lock. A use ends without it: an item counts its uses and its
// being open in one atomic reference count, and whoever drops the last
// reference frees it. Items an application put into the table itself
// (Mtd_AddItem) are its own: they are found and used as before, but not
// counted, and Mtd_Close frees them at once, as a single-threaded caller
// expects.
//
// The table stays consistent whoever made an item: an item already in a
// slot is never added a second time (the close of one slot would free it
// under the other); an item of Mtd_Open that the application takes out
// with Mtd_DelItem is no longer found or shared, but Mtd_Close of its
// number still closes its opens (and frees it with the last), and
// Mtd_AddItem may put it back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mtd.h"
#include "mtd/stats_files.h"

namespace kqhal::mtd {

// The library's record of an item Mtd_Open made; its item is what the
// table and the application see.
struct OpenedItem;

// The size of the buffer an item keeps for the erased check of its writes
// (one erase block of the board's flash): a write reads the range it
// programs in pieces of at most this many bytes.
constexpr uint32_t kEmptyCheckChunk = 128 * 1024;

// A call's use of the item of one MTD number: the item in the lowest slot
// that holds that number, kept alive until the object goes away.
class ItemUse {
 public:
  explicit ItemUse(int id);
  ~ItemUse();
  ItemUse(const ItemUse&) = delete;
  ItemUse& operator=(const ItemUse&) = delete;

  // The item, or null when no slot holds the number.
  MtdItem* item() const { return item_; }
  // The statistics attributes the item keeps open (none for an item the
  // application added).
  const KeptStats* kept_stats() const;
  // The item's buffer of kEmptyCheckChunk bytes, made at its first use and
  // kept until the item is freed, for this use alone until given back; null
  // when another call holds it, memory is short, or the application added
  // the item.
  uint8_t* take_check_buffer() const;
  void give_back_check_buffer() const;

 private:
  MtdItem* item_ = nullptr;
  OpenedItem* opened_ = nullptr;
};

// Opening, in the order Mtd_Open goes (it logs every failure itself):
// - share_open: when an item Mtd_Open made for partition `index` is in the
//   table, counts one more open on it and returns true;
// - new_item: a zero-filled record whose item the caller opens and fills
//   (its descriptor -1, no statistics kept), or null when memory is short;
// - add_item: puts a filled record into the table with one open; or, when
//   another thread opened the same partition meanwhile, counts the open on
//   that item instead (the caller discards its own); or finds every slot
//   taken;
// - discard: closes and frees a record that is not in the table.
bool share_open(int index);
OpenedItem* new_item();
MtdItem& item_of(OpenedItem* opened);
KeptStats& kept_stats_of(OpenedItem* opened);
enum class Added { kAdded, kShared, kTableFull };
Added add_item(OpenedItem* opened);
void discard(OpenedItem* opened);

// Releases one open of the item of `id` (the lowest slot's, or else an
// open item of `id` taken out with Mtd_DelItem): the last one takes the
// item out of the table, and frees it once no call uses it. An item the
// application added is taken out, closed and freed at once. Returns false
// when no item of the number is open.
bool close_item(int id);

}  // namespace kqhal::mtd
