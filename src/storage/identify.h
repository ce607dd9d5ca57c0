// Disk and card identification: the device information record of an open
// handle, the ATA serial number read through the SCSI generic interface,
// and the tables of known vendors, products and SMR disks.
#pragma once

#include <stddef.h>

#include "block/block_handle.h"
#include "kqhal.h"

// Reads the ATA serial number of the disk at `ds->path` with IDENTIFY
// DEVICE. 0 success; -1 null record or node that cannot be opened; 2 the
// identify request failed (card readers refuse ATA pass-through).
extern "C" int hal_read_disk_serial(t_DiskSerial* ds);

namespace kqhal::storage {

// Vendor and product text parsed from a handle's `model`.
struct DiskName {
  char vendor[sizeof(t_SDInfo::vendor)];
  char productType[sizeof(t_SDInfo::productType)];
};

// Splits an identity text (SCSI vendor padded to 8 characters followed by
// the model text, or the model text alone) into vendor and product. Reads
// at most `cap` bytes of `model` and never past its terminator.
DiskName parse_disk_name(const char* model, size_t cap);

}  // namespace kqhal::storage
