// board.json: a board's description comes back as written, and every field
// the board cannot take is refused by its name, the way a broken board is
// reported to the user.
#include "sim/board_plan_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

namespace kqhal::sim {
namespace {

using nlohmann::json;

// Each description goes out as text through board_json and back through parse_board_json, and the
// two are compared whole. A field lost on the way would go unnoticed while it held its default, so
// the second description moves fields to unusual or extreme values.
TEST(BoardPlanJson, DescriptionsComeBackAsWritten) {
  BoardFile plain;
  BoardFile odd;
  odd.plan.usb.sector_size = 4096;
  odd.plan.usb.sectors = 1ull << 40;  // 4 PiB: beyond 32 bits, as 64-bit fields allow
  odd.plan.cards[1].present = false;
  // Both ends of the 64-bit range: UINT64_MAX comes back equal only if the number is never held as
  // a double or a signed value.
  odd.plan.mmc.failing_reads = {0, UINT64_MAX};
  odd.plan.nand_blocks = 16384;
  // A partition must lie on the chip, so with 16384 blocks this length fits only if the partition
  // starts at block 12 or earlier.
  odd.plan.partitions.back().block_count = 16384 - 12;
  // Index 254 is the highest one taken. Block 20 also lies inside the partition resized above, so
  // overlapping partitions must be accepted.
  odd.plan.partitions.push_back({254, "spare part", 20, 1, true});
  // The last block of the enlarged chip; it is valid only because nand_blocks was raised to 16384
  // first.
  odd.plan.factory_bad_blocks = {16383};
  odd.plan.kernel_build = UINT32_MAX;
  odd.loaded_modules = {"cdc_acm", "usb_storage"};
  for (const BoardFile& file : {plain, odd}) EXPECT_EQ(parse_board_json(board_json(file)), file);
}

// Each row spoils one thing in a good description and expects the exact message, so a change of
// wording in the parser has to be made here too.
TEST(BoardPlanJson, FaultyFieldsAreRefusedByName) {
  struct Case {
    std::function<void(json&)> change;
    const char* message;
  };
  // A number must be whole in its JSON form, so 512.0 is refused although its value is whole. The
  // sector limit 18014398509481983 is 2^54 - 1: times 512 bytes that is 2^63 - 512, the last whole
  // sector count below 2^63. In the module_versions row the odd run of dots is the field name, a
  // joining dot and the key "../../etc".
  const Case cases[] = {
      {[](json& j) { j["usb"]["sectors"] = 1e96; },
       "\"usb.sectors\" must be a whole number from 0 to 18446744073709551615, not 1e+96"},
      {[](json& j) { j["usb"]["sectors"] = 512.0; },
       "\"usb.sectors\" must be a whole number from 0 to 18446744073709551615, not 512.0"},
      {[](json& j) { j["nand_blocks"] = -1; }, "\"nand_blocks\" must be a whole number from 1 to 16384, not -1"},
      {[](json& j) { j["cards"][1]["sector_size"] = 4294967296; },
       "\"cards[1].sector_size\" must be a whole number from 0 to 4294967295, not 4294967296"},
      {[](json& j) { j["partitions"][0]["index"] = "3"; },
       "\"partitions[0].index\" must be a whole number from 0 to 254, not a text"},
      {[](json& j) { j["usb_hub_port"] = 5; }, "\"usb_hub_port\" must be a whole number from 0 to 4, not 5"},
      {[](json& j) { j["mmc"]["present"] = 1; }, "\"mmc.present\" must be true or false, not 1"},
      {[](json& j) { j["failing_erase"] = json::array(); }, "\"failing_erase\" is not a field of a board description"},
      {[](json& j) { j["sata"].erase("sectors"); }, "\"sata.sectors\" is missing"},
      {[](json& j) { j["cards"].erase(1); }, "\"cards\" must be a list of the reader's 2 slots"},
      {[](json& j) { j["partitions"] = json::object(); }, "\"partitions\" must be a list, not an object"},
      {[](json& j) { j["usb"]["sector_size"] = 1000; }, "\"usb.sector_size\" must be a power of two from 512 to 65536"},
      {[](json& j) { j["sata"]["sectors"] = 0; },
       "\"sata.sectors\" must be from 1 to 18014398509481983 (a disk's bytes fit a signed 64-bit position)"},
      {[](json& j) { j["cards"][1]["sectors"] = 100; },
       "\"cards[1].sectors\" must equal cards[0].sectors: the reader's two slots take cards of one size"},
      {[](json& j) { j["usb"]["model"] = std::string(41, 'M'); }, "\"usb.model\" must be at most 40 characters long"},
      {[](json& j) { j["usb"]["model"] = "tab\there"; }, "\"usb.model\" must be printable characters"},
      {[](json& j) { j["nand_blocks"] = 16385; }, "\"nand_blocks\" must be a whole number from 1 to 16384, not 16385"},
      {[](json& j) { j["partitions"][1]["index"] = 0; }, "\"partitions[1].index\" is the number of an earlier partition"},
      {[](json& j) { j["partitions"][2]["first_block"] = 64; }, "\"partitions[2]\" must lie on the chip's 64 blocks"},
      {[](json& j) { j["partitions"][0]["name"] = "a\"b"; }, "\"partitions[0].name\" must be printable characters without \""},
      {[](json& j) { j["partitions"][0]["index"] = 255; }, "\"partitions[0].index\" must be a whole number from 0 to 254, not 255"},
      {[](json& j) { j["factory_bad_blocks"] = {3, 64}; },
       "\"factory_bad_blocks[1]\" must be a block of the chip, below nand_blocks (64)"},
      {[](json& j) { j["module_versions"]["../../etc"] = "2021-01-01"; },
       "\"module_versions.../../etc\" must be a module name of letters, digits, '_' and '-'"},
      {[](json& j) { j["loaded_modules"] = {"usb_storage", "a/b"}; },
       "\"loaded_modules[1]\" must be a module name of letters, digits, '_' and '-'"},
      {[](json& j) { j.erase("format"); },
       "has no \"format\": the board was made by an earlier kqhal; make it again with kqhal sim init"},
      {[](json& j) { j["format"] = 1; }, "\"format\" must be 2, the layout this kqhal keeps"},
      {[](json& j) { j = json::array(); }, "\"board description\" must be an object, not a list"},
  };
  // The rows lean on this default description: their messages expect its 64 blocks, and they index
  // its first three partitions and both card slots.
  const json good = json::parse(board_json(BoardFile{}));
  for (const Case& c : cases) {
    // A fresh copy for each row, so that one row's fault cannot be reported in place of the next
    // one's.
    json j = good;
    c.change(j);
    try {
      parse_board_json(j.dump());
      // Reached only when nothing was thrown; it records the failure without leaving the loop, so
      // the remaining rows still run.
      ADD_FAILURE() << "taken: " << c.message;
    } catch (const BoardPlanError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  try {
    // The text is 9 characters long, blank included, so the parser misses the value at column 10.
    parse_board_json("{\"sata\": ");
    ADD_FAILURE() << "a cut text was taken";
  } catch (const BoardPlanError& e) {
    // rfind with position 0 is a prefix test: the rest of the JSON library's wording is left open.
    EXPECT_EQ(std::string(e.what()).rfind("is not JSON: parse error at line 1, column 10: syntax error", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace kqhal::sim
