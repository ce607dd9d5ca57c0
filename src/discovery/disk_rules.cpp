// The disk rule tables of the state query. Each row tests whether a text
// stands at a position of the link text (the kernel's relative link,
// positions counted from 0) and names whom it accepts. A deciding row ends
// the walk as soon as its text stands there, accepting or rejecting; the
// other rows accept their own code (and port) and otherwise let the walk
// go on. A walk that ends without acceptance logs the link text.
#include "discovery/disk_rules.h"

#include <string_view>

#include "core/log.h"

using namespace kqhal::core;

namespace kqhal::discovery {
namespace {

enum class Accepts {
  kAnyCode,    // every type code
  kEhciDigit,  // the code whose controller digit stands at position 27
  kCode,       // `vp_devid` (on `port`, when not 0)
};

struct DiskRule {
  size_t at;
  std::string_view text;
  Accepts accepts;
  int vp_devid;
  unsigned port;  // 0: any
  bool decides;
};

// Disks on a host controller (hub port 0).
constexpr DiskRule kHostControllerRules[] = {
    {23, "ehci", Accepts::kEhciDigit, 0, 0, true},
    {57, "host", Accepts::kAnyCode, 0, 0, true},
    {20, "f9100000.u2host/usb1/1-1/1-1:1.0/host2", Accepts::kCode, 0x501, 0, false},
    {20, "f9100000.u2host/usb1/1-1/1-1.2/1-1.2:1.0", Accepts::kCode, 0x501, 0, false},
    {20, "f9e00000", Accepts::kCode, 0x401, 0, false},
    {29, "sata/ata1", Accepts::kCode, 0x401, 0, false},
    {39, "usb1/1-1/1-1:1.0", Accepts::kCode, 0x501, 0, false},
};

// USB mass storage (codes 0x501, 0x502) on hub ports 1-4.
constexpr DiskRule kMassStorageRules[] = {
    {23, "ehci", Accepts::kEhciDigit, 0, 0, true},
    {57, "host", Accepts::kAnyCode, 0, 0, true},
    {20, "f9100000.u2host/usb1/1-1/1-1.1/1-1.1:1.0/", Accepts::kCode, 0x502, 1, false},
    {20, "f9100000.u2host/usb1/1-1/1-1.2/1-1.2:1.0", Accepts::kCode, 0x501, 2, false},
    {39, "usb2/2-1/2-1.2/2-1.2:1.0", Accepts::kCode, 0x501, 2, false},
    {39, "usb2/2-1/2-1.1/2-1.1:1.0", Accepts::kCode, 0x501, 1, false},
};

// The digit after "ehci" that each code's controller shows.
struct EhciDigit {
  int vp_devid;
  char digit;
};
constexpr EhciDigit kEhciDigits[] = {{0x401, '1'}, {0x501, '0'}, {0x502, '2'}};
constexpr size_t kEhciDigitAt = 27;

// Table rules read links of 61-107 characters only.
constexpr ssize_t kShortestTableLink = 61;
constexpr ssize_t kLongestTableLink = 107;

// The hub port of a cut link: "1-1.N" puts '.' at 45 and N at 46.
constexpr size_t kHubDotAt = 45;
constexpr size_t kHubDigitAt = 46;
constexpr int kNoDiagnostic = 15;

// Whether the controller digit at 27 is the one of `vp_devid`.
bool ehci_digit_matches(int vp_devid, const RuleLink& link) {
  char digit;
  if (!link.char_at(kEhciDigitAt, digit)) return false;
  for (const EhciDigit& e : kEhciDigits) {
    if (e.vp_devid == vp_devid) return e.digit == digit;
  }
  return false;
}

// Whether `rule`, whose text stands in the link, accepts this code and port.
bool rule_accepts(const DiskRule& rule, int vp_devid, unsigned port, const RuleLink& link) {
  switch (rule.accepts) {
    case Accepts::kAnyCode: return true;
    case Accepts::kEhciDigit: return ehci_digit_matches(vp_devid, link);
    case Accepts::kCode: return rule.vp_devid == vp_devid && (rule.port == 0 || rule.port == port);
  }
  return false;
}

// Walks a table over a link of 61-107 characters; see the file comment.
template <size_t N>
DiskVerdict walk(const DiskRule (&rules)[N], int vp_devid, unsigned port, const RuleLink& link) {
  DiskVerdict v;
  v.by_table = true;
  if (link.length < kShortestTableLink || link.length > kLongestTableLink) return v;
  v.has_diagnostic = true;
  v.diagnostic = link.text[link.length - 1] - '0';
  for (const DiskRule& rule : rules) {
    if (!link.has_at(rule.at, rule.text)) continue;
    const bool accepted = rule_accepts(rule, vp_devid, port, link);
    if (accepted || rule.decides) {
      v.accepted = accepted;
      return v;
    }
  }
  hal_debug(kErr, "%s\n", link.text);
  return v;
}

// A disk behind the hub: only a cut link reaches far enough to show the
// hub port.
DiskVerdict judge_by_hub_digit(unsigned port, const RuleLink& link) {
  DiskVerdict v;
  const int length = static_cast<int>(link.length);
  if (!link.cut()) {
    hal_debug(kWarn, "%s %d, no phyHubPort \n", link.text, length);
    return v;
  }
  const int digit = link.text[kHubDigitAt] - '0';
  if (link.text[kHubDotAt] == '.' && digit == static_cast<int>(port)) {
    hal_debug(kWarn, "%s buf[%d-11]=%d,ret=%d\n", link.text, length, kNoDiagnostic, 0);
    v.accepted = true;
  } else {
    hal_debug(kWarn, "%s %d,buf[46]=%d\n", link.text, length, digit);
  }
  return v;
}

}  // namespace

DiskVerdict judge_disk_link(int vp_devid, unsigned phyHubPort, const RuleLink& link) {
  if (phyHubPort == 0) return walk(kHostControllerRules, vp_devid, phyHubPort, link);
  if (vp_devid == 0x501 || vp_devid == 0x502) return walk(kMassStorageRules, vp_devid, phyHubPort, link);
  return judge_by_hub_digit(phyHubPort, link);
}

}  // namespace kqhal::discovery
