// The "[LOG]" line of the NAND-side units: level word, message, the location
// of the logging statement, "\r\n"; and the bare form.
#include "core/unit_log.h"

#include <gtest/gtest.h>

#include <string>

#include "support/stdout_capture.h"

namespace kqhal::test {
namespace {

// Captures standard output around the unit logging calls and compares the text, location part
// included.
TEST(UnitLog, LineNamesLevelUnitAndTheLoggingStatement) {
  int line = 0;
  std::string out = output_of([&] {
    // The assignment and the macro must share one source line, because the macro records the line
    // it stands on.
    line = __LINE__; KQHAL_UNIT_ERR("mtd", "Read,read error,pos=0x%x,err=%s", 0x800u, "Input/output error");
  });
  EXPECT_EQ(out, "[LOG]ERR:Read,read error,pos=0x800,err=Input/output error File=mtd,Line=" +
                     std::to_string(line) + ",Func=operator()\r\n");

  out = output_of([] { KQHAL_UNIT_INFO("kqhal_nand", "DataEmpty"); });
  EXPECT_TRUE(out.rfind("[LOG]INFO:DataEmpty File=kqhal_nand,Line=", 0) == 0) << out;
}

TEST(UnitLog, ArgumentsAreNeverReadAsFormats) {
  // If the argument were taken as a format, %n would write through a pointer that was never
  // passed.
  std::string out = output_of([] { KQHAL_UNIT_ERR("mtd", "Name=%s", "%s%n%x"); });
  EXPECT_TRUE(out.rfind("[LOG]ERR:Name=%s%n%x File=mtd,Line=", 0) == 0) << out;
  EXPECT_TRUE(out.ends_with(",Func=operator()\r\n")) << out;
}

TEST(UnitLog, BareMessageHasNoPrefixLocationOrLineEnd) {
  std::string out = output_of([] { core::unit_log_bare("writewithSpare,erase,Addr=0x%x,err=%s", 0x1000u, "x"); });
  EXPECT_EQ(out, "writewithSpare,erase,Addr=0x1000,err=x");
}

}  // namespace
}  // namespace kqhal::test
