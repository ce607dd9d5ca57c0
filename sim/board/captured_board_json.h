// board.json of a captured board ("format": 3), beside "loaded_modules":
//
//   "kernel": "5.10",   (the series captured; "3.0" when not given)
//   "disks": [{"node": "/dev/sda", "sector_size": 512, "sectors": 32768,
//              "open_error": 0, "read_only": false, "write_protected": false,
//              "test_unit_ready": REPLY,
//              "identify": "<512 bytes in hex>"  or  "identify_refusal": REPLY,
//              "driver_state": 0, "bad_sector": 0,   (each only when answered)
//              "unknown_request_error": 25,
//              "data": [[0, 16]],
//              "dma_alignment": 511}, ...],   (where the kernel showed it)
//   REPLY = {"error": 0, "status": 2, "host_status": 0, "driver_status": 8,
//            "sense": "<hex>", "resid": 0}
//   "nand": {"page_size": 2048, "spare_size": 64, "pages_per_block": 64,
//            "block_count": 282, "subpage_size": 512, "ecc_step_size": 256,
//            "ecc_strength": 1, "ecc_modelled": true,
//            "spare_layout": {"marker_bytes": 2, "free_offset": 2,
//                             "free_length": 38, "ecc_offset": 40},
//            "partitions": [{"index": 0, "name": "sys.info", "first_block": 0,
//                            "block_count": 4, "read_only": false,
//                            "ecc_corrected": 0, "ecc_failed": 0,
//                            "bad_blocks_counted_again": 0,
//                            "attributes": {"type": "nand\n"},
//                            "absent_attributes": ["offset"]}, ...],
//            "bad_blocks": [78], "bbt_blocks": [], "proc_mtd": "..."},
//            (no "nand": the kernel showed no NAND partition)
//   "modules": {"lsmod_present": true, "header": "Module  Size  Used by",
//               "lines": {"usb_storage": "usb_storage  77824  0"}},
//   "control_devices": ["/dev/gpio_ctrl"],
//   "refused_files": [{"path": "/sys/.../model", "open_error": 0,
//                      "read_error": 21}]
//
// Read as strictly as the other kind (sim/board/json_fields.h), and checked for
// what the board model can hold.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/board/captured_board.h"
#include "sim/board/json_fields.h"

namespace kqhal::sim {

// The fields above (without "format" and "loaded_modules").
nlohmann::json captured_board_json(const CapturedBoard& board);

// Reads them from the top-level fields `top`. Throws BoardPlanError naming
// the first faulty field.
CapturedBoard captured_board_of(const json_fields::Fields& top);

// Checks a description made in code (by a capture) the way the reader
// checks board.json. Throws BoardPlanError naming the faulty field.
void check_captured(const CapturedBoard& board);

}  // namespace kqhal::sim
