// Which card-reader LUN a card type code on a hub port is, read from the
// text of the LUN's /sys/block link (the texts may stand anywhere in it).
#pragma once

#include <string_view>

namespace kqhal::discovery {

// Whether the card reader table accepts the candidate whose link text is
// `link` for `vp_devid` on hub port `phyHubPort`. A code and port without a
// row accept nothing.
bool card_reader_accepts(int vp_devid, unsigned phyHubPort, std::string_view link);

}  // namespace kqhal::discovery
