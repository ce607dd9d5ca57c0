// The Linux kernel a simulated board answers as. The board's own kernel is
// of the 3.0 series, and the board answers as it by default; a board set
// to a newer series ("kernel" in board.json, `kqhal sim init --kernel`)
// gives that kernel's answers wherever Linux changed since, so a board
// captured from a newer kernel replays as that kernel answered.
//
// The changes are rows of data (kKernelChanges): what changed, and the
// first series that has it. sim/KERNELS.md lists them with the answers of
// each kernel and the test that checks each row on a kernel it names.
// Every device takes its kernel's answers when it is built.
#pragma once

#include <compare>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kqhal::sim {

// A kernel series, MAJOR.MINOR.
struct KernelSeries {
  int major = 3;
  int minor = 0;

  // "3.0", "5.10".
  std::string name() const;
  // The series of a version or release text: "5.10", "6.12.43", the
  // release "5.10.0-35-amd64" or "3.0.8" all name theirs. Only digits,
  // dots and, after MAJOR.MINOR, a part that starts with ".", "-" or "+"
  // are taken; the oldest series is 3.0. nullopt for any other text.
  static std::optional<KernelSeries> parse(std::string_view text);
  auto operator<=>(const KernelSeries&) const = default;
};

// The series of the board's own kernel: the default of every board.
inline constexpr KernelSeries kBoardKernel{3, 0};

// What the simulated board models of the changes between the board's
// kernel and today's that the library, the tool or the tests depend on.
enum class KernelChange {
  // A direct transfer's buffer is aligned to the queue's DMA alignment
  // (queue/dma_alignment, 511 for most disks) instead of the logical block
  // size.
  kDirectIoDmaAlignment,
  // /sys/block/<disk>/queue/dma_alignment is shown.
  kDmaAlignmentAttribute,
  // /dev/mtdN answers MEMREAD (data and spare bytes in one request, raw or
  // through the ECC); before it the request is unknown (ENOTTY).
  kMemRead,
};

struct KernelChangeRow {
  KernelChange change;
  KernelSeries since;  // the first series that has it
  const char* what;
};

// The rows, one per change.
std::span<const KernelChangeRow> kernel_changes();

// Whether `series` has `change`.
bool kernel_has(KernelSeries series, KernelChange change);

}  // namespace kqhal::sim
