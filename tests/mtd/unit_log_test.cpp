// The "[LOG]" line of the NAND-side units: level word, message, the location
// of the logging statement, "\r\n"; and the bare form.
#include "mtd/unit_log.h"

#include <gtest/gtest.h>

#include <string>

#include "mtd_test_support.h"

namespace kqhal::mtd_test {
namespace {

TEST(UnitLog, LineNamesLevelUnitAndTheLoggingStatement) {
  int line = 0;
  std::string out = output_of([&] {
    line = __LINE__; KQHAL_UNIT_ERR("mtd", "Read,read error,pos=0x%x,err=%s", 0x800u, "Input/output error");
  });
  EXPECT_EQ(out, "[LOG]ERR:Read,read error,pos=0x800,err=Input/output error File=mtd,Line=" +
                     std::to_string(line) + ",Func=operator()\r\n");

  out = output_of([] { KQHAL_UNIT_INFO("kqhal_nand", "DataEmpty"); });
  EXPECT_TRUE(out.rfind("[LOG]INFO:DataEmpty File=kqhal_nand,Line=", 0) == 0) << out;
}

TEST(UnitLog, ArgumentsAreNeverReadAsFormats) {
  std::string out = output_of([] { KQHAL_UNIT_ERR("mtd", "Name=%s", "%s%n%x"); });
  EXPECT_TRUE(is_log_line(out, "ERR", "Name=%s%n%x", "operator()")) << out;
}

TEST(UnitLog, BareMessageHasNoPrefixLocationOrLineEnd) {
  std::string out = output_of([] { mtd::unit_log_bare("writewithSpare,erase,Addr=0x%x,err=%s", 0x1000u, "x"); });
  EXPECT_EQ(out, "writewithSpare,erase,Addr=0x1000,err=x");
}

}  // namespace
}  // namespace kqhal::mtd_test
