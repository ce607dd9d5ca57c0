/*
 * Reads a major and minor number from the front of a version text, and looks up in a table of rows
 * the series that brought a change. A series has the change when it is at or after that row's.
 */
#include "sim/kernel/kernel_series.h"

#include <stdexcept>

namespace kqhal::sim {
namespace {

constexpr KernelChangeRow kKernelChanges[] = {
    {KernelChange::kDirectIoDmaAlignment, {6, 0}, "direct-I/O buffers aligned to the queue's DMA alignment"},
    {KernelChange::kDmaAlignmentAttribute, {6, 0}, "queue/dma_alignment shown"},
    {KernelChange::kMemRead, {5, 18}, "MEMREAD on /dev/mtdN"},
};

// The number at the front of `text`, moved past; nullopt without a digit
// or beyond four digits.
std::optional<int> leading_number(std::string_view& text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  // Four digits at most keep the value within 9999, so the sum below cannot overflow.
  if (n == 0 || n > 4) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < n; ++i) value = value * 10 + (text[i] - '0');
  text.remove_prefix(n);
  return value;
}

}  // namespace

std::string KernelSeries::name() const { return std::to_string(major) + "." + std::to_string(minor); }

std::optional<KernelSeries> KernelSeries::parse(std::string_view text) {
  std::optional<int> major = leading_number(text);
  if (!major || text.empty() || text.front() != '.') return std::nullopt;
  text.remove_prefix(1);
  std::optional<int> minor = leading_number(text);
  if (!minor) return std::nullopt;
  // "5.10.0-35-amd64" passes with ".0-35-amd64" left unread, while "5.10rc1" is refused.
  if (!text.empty() && text.front() != '.' && text.front() != '-' && text.front() != '+') return std::nullopt;
  const KernelSeries series{*major, *minor};
  if (series < kBoardKernel) return std::nullopt;
  return series;
}

std::span<const KernelChangeRow> kernel_changes() { return kKernelChanges; }

bool kernel_has(KernelSeries series, KernelChange change) {
  for (const KernelChangeRow& row : kKernelChanges) {
    // Major is compared first, then minor as a number: 5.9 comes before 5.18, so it lacks
    // kMemRead.
    if (row.change == change) return series >= row.since;
  }
  // Reached when the table has no row for `change`, so a new enumerator needs its row too.
  throw std::logic_error("a kernel change without its row");
}

}  // namespace kqhal::sim
