// The card-reader table: one row per type code and hub port. A row accepts
// a link that contains its first text, together with its second text when
// it has one; a link without the first text is accepted only by the row's
// fallback text, when it has one. A link with the first text but without
// the second is rejected whatever else it holds.
#include "discovery/card_reader_rules.h"

namespace kqhal::discovery {
namespace {

struct CardReaderRule {
  int vp_devid;
  unsigned port;
  std::string_view first;
  std::string_view with;       // empty: the first text alone is enough
  std::string_view otherwise;  // empty: no fallback
};

constexpr CardReaderRule kCardReaderRules[] = {
    {0x302, 3, "f9200000.u2host/usb2/2-1/2-1.3/2-1.3:1.0", ":0:0:0", "f0490000.usb20host/usb2/2-1/2-1.3/2-1.3:1.0"},
    {0x301, 3, "f9200000.u2host/usb2/2-1/2-1.3/2-1.3:1.0", "", ""},
    {0x302, 1, "f9100000.u2host/usb1/1-1/1-1.1/1-1.1:1.0", "", "usb2/2-1/2-1.1/2-1.1:1.0"},
    {0x303, 3, "usb2/2-1/2-1.3/2-1.3:1.0", "", ""},
};

// Whether `text` stands anywhere in `link`.
bool contains(std::string_view link, std::string_view text) { return link.find(text) != std::string_view::npos; }

}  // namespace

bool card_reader_accepts(int vp_devid, unsigned phyHubPort, std::string_view link) {
  for (const CardReaderRule& rule : kCardReaderRules) {
    if (rule.vp_devid != vp_devid || rule.port != phyHubPort) continue;
    if (contains(link, rule.first)) return rule.with.empty() || contains(link, rule.with);
    return !rule.otherwise.empty() && contains(link, rule.otherwise);
  }
  return false;
}

}  // namespace kqhal::discovery
