// /dev/mtdN as mtdchar serves it, over one partition of a NandFlash (the
// rules are described with NandFlash in sim/nand/nand_mtd.h), and the
// partition's sizes and statistics that its attributes show too.
#pragma once

#include <stdint.h>

#include <memory>

#include "sim/kernel/device.h"
#include "sim/nand/nand_mtd.h"

namespace kqhal::sim {

// The partition's length and its place on the chip, in bytes.
uint64_t partition_size(const NandFlash::State& s, const NandFlash::Partition& p);
uint64_t partition_offset(const NandFlash::State& s, const NandFlash::Partition& p);
// What ECCGETSTATS gives for the partition this boot.
mtd_ecc_stats stats_of(const NandFlash::State& s, const NandFlash::Partition& p);

// The node of /dev/mtd<p.index>.
std::shared_ptr<DeviceNode> make_mtd_node(std::shared_ptr<NandFlash::State> state,
                                          std::shared_ptr<NandFlash::Partition> part);

}  // namespace kqhal::sim
