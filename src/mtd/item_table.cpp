// The table of open partitions: the exported slots, the lock that guards
// them, and the lifetime of the items Mtd_Open makes (see item_table.h).
#include "mtd/item_table.h"

#include <stdint.h>

#include <atomic>
#include <new>

#include "os/kernel.h"
#include "os/mutex.h"

extern "C" {
MtdItem* Mtd_pItems[MTD_ITEM_SLOTS] = {};
}

namespace kqhal::mtd {

struct OpenedItem {
  MtdItem item;
  KeptStats stats;
  int opens = 0;  // Mtd_Open calls not yet closed (under g_lock)
  bool in_table = false;  // (under g_lock)
  // The ItemUse objects alive, plus one while opens > 0. Taken under g_lock
  // (a use starts with a lookup), dropped without it.
  std::atomic<int> refs{0};
  // The erased check's buffer: kEmptyCheckChunk bytes, or null until the
  // first write that needs it; `check_busy` while a call holds it.
  uint8_t* check = nullptr;
  std::atomic<bool> check_busy{false};
  OpenedItem* next = nullptr;  // every record made and not yet freed (under g_lock)
};

namespace {

// Guards Mtd_pItems and every OpenedItem's open count, table flag and list
// links.
constinit os::Mutex g_lock;
// The records Mtd_Open made that are not freed yet, in the table or still
// used after their last close.
OpenedItem* g_opened = nullptr;

// The record behind `item`, when Mtd_Open made it.
OpenedItem* opened_of(const MtdItem* item) {
  for (OpenedItem* o = g_opened; o; o = o->next) {
    if (&o->item == item) return o;
  }
  return nullptr;
}

MtdItem* lowest_item(int id) {
  if (id < 0) return nullptr;
  for (MtdItem* slot : Mtd_pItems) {
    if (slot && slot->part.index == static_cast<uint32_t>(id)) return slot;
  }
  return nullptr;
}

bool add_to_slot(MtdItem* item) {
  for (MtdItem*& slot : Mtd_pItems) {
    if (!slot) {
      slot = item;
      return true;
    }
  }
  return false;
}

bool remove_from_slot(const MtdItem* item) {
  for (MtdItem*& slot : Mtd_pItems) {
    if (item && slot == item) {
      slot = nullptr;
      return true;
    }
  }
  return false;
}

// An item Mtd_Open made for partition `index` that is in the table.
OpenedItem* opened_in_table(int index) {
  for (OpenedItem* o = g_opened; o; o = o->next) {
    if (o->in_table && o->item.part.index == static_cast<uint32_t>(index)) return o;
  }
  return nullptr;
}

// An item Mtd_Open made for partition `id` that the application took out
// of the table (Mtd_DelItem) while it was still open.
OpenedItem* opened_taken_out(int id) {
  if (id < 0) return nullptr;
  for (OpenedItem* o = g_opened; o; o = o->next) {
    if (!o->in_table && o->opens > 0 && o->item.part.index == static_cast<uint32_t>(id)) return o;
  }
  return nullptr;
}

// Whether a slot of the table holds `item`.
bool in_some_slot(const MtdItem* item) {
  for (const MtdItem* slot : Mtd_pItems) {
    if (slot == item) return true;
  }
  return false;
}

void unlink(OpenedItem* opened) {
  for (OpenedItem** link = &g_opened; *link; link = &(*link)->next) {
    if (*link == opened) {
      *link = opened->next;
      return;
    }
  }
}

// Drops one reference to `opened`; the last one takes it off the list and
// returns true: the caller then discards it. Called with the lock held
// when `locked`.
bool drop_reference(OpenedItem* opened, bool locked) {
  if (opened->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  if (locked) {
    unlink(opened);
  } else {
    os::MutexGuard guard(g_lock);
    unlink(opened);
  }
  return true;
}

}  // namespace

ItemUse::ItemUse(int id) {
  os::MutexGuard guard(g_lock);
  item_ = lowest_item(id);
  opened_ = opened_of(item_);
  // Found in a slot, so still open: its count is above 0 and stays so
  // until this reference is dropped.
  if (opened_) opened_->refs.fetch_add(1, std::memory_order_relaxed);
}

ItemUse::~ItemUse() {
  if (opened_ && drop_reference(opened_, false)) discard(opened_);
}

const KeptStats* ItemUse::kept_stats() const { return opened_ ? &opened_->stats : nullptr; }

uint8_t* ItemUse::take_check_buffer() const {
  if (!opened_ || opened_->check_busy.exchange(true, std::memory_order_acquire)) return nullptr;
  if (!opened_->check) {
    opened_->check = static_cast<uint8_t*>(os::kernel().allocate(alignof(uint64_t), kEmptyCheckChunk));
    if (!opened_->check) {
      opened_->check_busy.store(false, std::memory_order_release);
      return nullptr;
    }
  }
  return opened_->check;
}

void ItemUse::give_back_check_buffer() const { opened_->check_busy.store(false, std::memory_order_release); }

bool share_open(int index) {
  os::MutexGuard guard(g_lock);
  OpenedItem* open = opened_in_table(index);
  if (open) ++open->opens;
  return open != nullptr;
}

OpenedItem* new_item() {
  void* memory = os::kernel().allocate(alignof(OpenedItem), sizeof(OpenedItem));
  if (!memory) return nullptr;
  auto* opened = new (memory) OpenedItem{};
  opened->item.fd = -1;
  return opened;
}

MtdItem& item_of(OpenedItem* opened) { return opened->item; }

KeptStats& kept_stats_of(OpenedItem* opened) { return opened->stats; }

Added add_item(OpenedItem* opened) {
  os::MutexGuard guard(g_lock);
  if (OpenedItem* open = opened_in_table(static_cast<int>(opened->item.part.index))) {
    ++open->opens;
    return Added::kShared;
  }
  if (!add_to_slot(&opened->item)) return Added::kTableFull;
  opened->opens = 1;
  opened->refs.store(1, std::memory_order_relaxed);
  opened->in_table = true;
  opened->next = g_opened;
  g_opened = opened;
  return Added::kAdded;
}

void discard(OpenedItem* opened) {
  if (opened->item.fd >= 0) os::kernel().close(opened->item.fd);
  drop_stats_files(opened->stats);
  if (opened->check) os::kernel().release(opened->check);
  opened->~OpenedItem();
  os::kernel().release(opened);
}

bool close_item(int id) {
  OpenedItem* done = nullptr;
  MtdItem* foreign = nullptr;
  {
    os::MutexGuard guard(g_lock);
    MtdItem* item = lowest_item(id);
    // An open whose item the application took out of the table is still
    // an open: it is closed on its item, wherever that is now.
    OpenedItem* taken_out = item ? nullptr : opened_taken_out(id);
    if (!item && !taken_out) return false;
    if (OpenedItem* opened = taken_out ? taken_out : opened_of(item)) {
      if (--opened->opens == 0) {
        remove_from_slot(&opened->item);
        opened->in_table = false;
        if (drop_reference(opened, true)) done = opened;
      }
    } else {
      remove_from_slot(item);
      foreign = item;
    }
  }
  if (done) discard(done);
  if (foreign) {
    // The application's item, closed and freed as Mtd_Close always did.
    if (foreign->fd >= 0) os::kernel().close(foreign->fd);
    os::kernel().release(foreign);
  }
  return true;
}

}  // namespace kqhal::mtd

using namespace kqhal;

extern "C" int Mtd_AddItem(MtdItem* item) {
  if (!item) return 0;  // a null slot is a free one: nothing would be stored
  os::MutexGuard guard(mtd::g_lock);
  // One item in two slots would be freed by the close of one of them while
  // the other still pointed at it.
  if (mtd::in_some_slot(item)) return 0;
  if (!mtd::add_to_slot(item)) return 0;
  // An item of Mtd_Open put back after Mtd_DelItem is in the table again.
  if (mtd::OpenedItem* opened = mtd::opened_of(item); opened && opened->opens > 0) opened->in_table = true;
  return 1;
}

extern "C" int Mtd_DelItem(MtdItem* item) {
  os::MutexGuard guard(mtd::g_lock);
  if (!mtd::remove_from_slot(item)) return 0;
  // An item of Mtd_Open taken out by hand is no longer shared by new opens
  // nor found by lookups; Mtd_Close of its number still closes its opens.
  if (mtd::OpenedItem* opened = mtd::opened_of(item)) opened->in_table = false;
  return 1;
}

extern "C" MtdItem* Mtd_GetItem(int id) {
  os::MutexGuard guard(mtd::g_lock);
  return mtd::lowest_item(id);
}
