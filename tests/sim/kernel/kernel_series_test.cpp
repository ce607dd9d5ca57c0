// The kernel series a board answers as: read strictly from release and
// series texts, and the rows of the kernel table by the first series that
// has each change.
#include "sim/kernel/kernel_series.h"

#include <gtest/gtest.h>

namespace kqhal::sim {
namespace {

TEST(KernelSeries, ReleaseAndSeriesTextsNameTheirSeriesAndNothingElseDoes) {
  struct Case {
    const char* text;
    std::optional<KernelSeries> series;
  };
  const Case cases[] = {
      {"3.0", KernelSeries{3, 0}},
      {"3.0.8", KernelSeries{3, 0}},                 // the board's release
      {"5.10.0-46-amd64", KernelSeries{5, 10}},      // bullseye's
      {"6.12.124+deb13-armmp", KernelSeries{6, 12}}, // trixie's
      {"6.18.44-fc-v5939", KernelSeries{6, 18}},
      {"2.6.32", std::nullopt},  // older than the board's
      {"6", std::nullopt},
      {"6.", std::nullopt},
      {"6.x", std::nullopt},
      {"6.1abc", std::nullopt},
      {" 6.1", std::nullopt},
      {"", std::nullopt},
      {"6.12345", std::nullopt},  // no kernel numbers its series so
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KernelSeries::parse(c.text), c.series);
  }
  EXPECT_EQ(KernelSeries({6, 12}).name(), "6.12");
  EXPECT_EQ(kBoardKernel.name(), "3.0");
}

TEST(KernelSeries, EachChangeBelongsToItsSeriesOn) {
  struct Case {
    KernelChange change;
    KernelSeries last_without, first_with;
  };
  const Case cases[] = {
      {KernelChange::kDirectIoDmaAlignment, {5, 19}, {6, 0}},
      {KernelChange::kDmaAlignmentAttribute, {5, 19}, {6, 0}},
      {KernelChange::kMemRead, {5, 17}, {5, 18}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.change));
    EXPECT_FALSE(kernel_has(kBoardKernel, c.change));
    EXPECT_FALSE(kernel_has(c.last_without, c.change));
    EXPECT_TRUE(kernel_has(c.first_with, c.change));
    EXPECT_TRUE(kernel_has({6, 12}, c.change));
  }
  EXPECT_EQ(kernel_changes().size(), std::size(cases));
}

}  // namespace
}  // namespace kqhal::sim
