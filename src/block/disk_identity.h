// Readers that fill a handle's identity fields from a SCSI disk's sysfs
// vendor and model files.
#pragma once

#include "block/block_handle.h"

// Vendor text followed by model text into `model`; 0, or -1 when a file
// could be opened but not read.
extern "C" int hal_read_disk_identity(char letter, hDevSdmmc* h);
// Model text alone into `model`; 0, or -1 when the model file is missing.
extern "C" int hal_read_disk_model(char letter, hDevSdmmc* h);
