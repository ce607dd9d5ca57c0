// SCSI generic (SG_IO) requests on an open disk descriptor, and the ATA
// IDENTIFY DEVICE command carried through ATA PASS-THROUGH (12).
#pragma once

#include <stdint.h>

namespace kqhal::storage {

// Milliseconds the kernel waits for a generic request.
inline constexpr unsigned kScsiTimeoutMs = 2000;
// Bytes of IDENTIFY DEVICE data, and of the sense buffer of the identify.
inline constexpr int kIdentifyDataSize = 512;
inline constexpr int kIdentifySenseSize = 32;
// The serial number: IDENTIFY words 10 to 19.
inline constexpr int kIdentifySerialOffset = 20;
inline constexpr int kIdentifySerialSize = 20;

}  // namespace kqhal::storage
