// Whether an SD card (type code 0x301) is present on the on-chip MMC
// controller (port 0) or in the card reader on the board's second USB
// controller (port 3). Only the kernel's view is read: the card's
// /sys/block link must lead through the controller.
#include <string_view>

#include "block/node_names.h"
#include "core/log.h"
#include "discovery/link_text.h"
#include "discovery/reader_candidates.h"
#include "kqhal.h"

using namespace kqhal::block;
using namespace kqhal::core;
using namespace kqhal::discovery;

namespace {

constexpr int kSdCard = 0x301;
constexpr char kMmcController[] = "f0190000.mmc";
constexpr std::string_view kReaderInterface = "f0490000.usb20host/usb2/2-1/2-1.3/2-1.3:1.0";

// Whether `text` stands anywhere in the link text.
bool link_contains(const RuleLink& link, std::string_view text) {
  return std::string_view(link.text, link.size()).find(text) != std::string_view::npos;
}

// 1 when the link of /sys/block/mmcblk0 leads through the on-chip MMC
// controller, else 0 (also when there is no such link).
int card_in_mmc_slot() {
  char path[32];
  RuleLink link;
  if (block_link_path(NodeKind::kCard, '0', path, sizeof path)) link.read(path);
  hal_debug(kNorm, "full path:%s \n", link.text);
  return link_contains(link, kMmcController) ? 1 : 0;
}

// 1 when some disk node that opens is a LUN of the reader behind hub port 3
// of the second USB controller, else 0.
int card_in_reader() {
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    ReaderCandidate candidate;
    if (!check_reader_candidate(letter, kCheck, candidate)) continue;
    if (link_contains(candidate.link, kReaderInterface)) {
      hal_debug(kCheck, "find sd path %s\n", candidate.link.text);
      return 1;
    }
  }
  return 0;
}

}  // namespace

extern "C" int kqHalSdmmcDetect(int devid, int port) {
  hal_debug(kNorm, "devid:0x%x, port:%d \n", devid, port);
  if (devid != kSdCard || (port != 0 && port != 3)) {
    hal_debug(kErr, "not support, devid:0x%x, port:%d \n", devid, port);
    return 0;
  }
  if (port == 0) {
    hal_debug(kNorm, "find devid:0x%x, port:%d,node:%s type:%d \n", devid, 0, kMmcController, 0);
    return card_in_mmc_slot();
  }
  hal_debug(kNorm, "find devid:0x%x, port:%d,node:%s type:%d \n", devid, 3, "(null)", 3);
  return card_in_reader();
}
