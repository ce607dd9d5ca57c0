// Readers that fill a handle's identity fields from a SCSI disk's sysfs
// vendor and model files.
#pragma once

#include "block/block_handle.h"

// Vendor text followed by model text into `model`; 0, or -1 when a file
// could be opened but not read.
extern "C" int hal_read_disk_identity(char letter, hDevSdmmc* h);
// Model text alone into `model`; 0, or -1 when the model file is missing.
extern "C" int hal_read_disk_model(char letter, hDevSdmmc* h);

namespace kqhal::block {

inline constexpr size_t kModelField = sizeof(hDevSdmmc::model);

// The model text of disk `letter` ("/sys/block/sd<letter>/device/model",
// first line, cut to the field) into `field`; a file that reads empty
// leaves `field` as it was. Logs the field. 0, or -1 when the file is
// missing.
int read_disk_model(char letter, char (&field)[kModelField]);

}  // namespace kqhal::block
