// board.json: a board's description comes back as written, and every field
// the board cannot take is refused by its name, the way a broken board is
// reported to the user.
#include "sim/board/board_plan_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <nlohmann/json.hpp>

namespace kqhal::sim {
namespace {

using nlohmann::json;

// A change that spoils a good description, and the message that names it.
struct Refusal {
  // Edits the parsed JSON in place. It can therefore also produce descriptions that board_json
  // would not write, such as a text where a number belongs.
  std::function<void(json&)> change;
  // The complete text of the error, field path included. It is compared as a whole, so rewording a
  // message in the parser means changing it here too.
  const char* message;
};

// Each change of `good` is refused with its message.
void expect_refused(const json& good, std::span<const Refusal> cases) {
  for (const Refusal& c : cases) {
    // A fresh copy for each case keeps the faults apart, so a message can only stem from its own
    // change.
    json j = good;
    c.change(j);
    try {
      // The change goes back to text first, so the parser is tested from the same input a
      // board.json gives it.
      parse_board_json(j.dump());
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "taken: " << c.message;
    } catch (const BoardPlanError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// A captured board with one of each thing a capture records.
BoardFile captured_file() {
  CapturedDisk sata;
  sata.node = "/dev/sda";
  sata.sectors = 32768;
  sata.test_unit_ready = {0, 0, 0, 0, {}, 0};
  // One of the two disks holds identify data and the other a refusal, because a disk must have
  // exactly one of them. emplace() has to come first: the optional is empty until then and has no
  // array to fill.
  sata.identify.emplace();
  sata.identify->fill(0x20);
  sata.unknown_request_error = 25;
  // Each pair is a first sector and a count, so this disk has data at sectors 0 to 15 and 100 to
  // 107.
  sata.data = {{0, 16}, {100, 8}};
  CapturedDisk slot;
  slot.node = "/dev/sdc";
  slot.open_error = 123;  // ENOMEDIUM
  slot.test_unit_ready = {0, 2, 0, 8, {0x70, 0, 2, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3a, 0}, 0};
  slot.identify_refusal = {0, 2, 0, 8, {0x70, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0}, 512};
  slot.driver_state = 3;
  // The largest 64-bit number must come back exactly. A detour through a double would round it.
  slot.bad_sector = UINT64_MAX;
  CapturedNand nand;
  nand.geometry.block_count = 20;
  // The two partitions cover the chip without a gap: blocks 0 to 3 and then 4 to 19 of 20. Making
  // the second one a single block longer is enough to break the description, which a refusal case
  // below relies on.
  nand.partitions = {{0, "sys.info", 0, 4, false, 2, 9, 1, {{"type", "mlc-nand\n"}}, {"offset"}},
                     {15, "raw", 4, 16, true, 0, 0, 0, {}, {}}};
  nand.bad_blocks = {7};
  // Block 19 is the last of the chip, the highest number a block list may hold here.
  nand.bbt_blocks = {19};
  nand.proc_mtd = "dev:    size   erasesize  name\n";
  BoardFile file;
  file.captured = CapturedBoard{{sata, slot}, nand, {true, "Module  Size  Used by", {{"usb_storage", "usb_storage 1 0"}}},
                                {"/dev/gpio_ctrl"},
                                {{"/sys/devices/platform/x/model", 0, 21}, {"/proc/version", 13, 0}}};
  file.captured->kernel = {5, 10};
  file.captured->disks[0].dma_alignment = 511;
  file.loaded_modules = {"usb_storage"};
  return file;
}

TEST(BoardPlanJson, DescriptionsComeBackAsWritten) {
  BoardFile plain;
  BoardFile odd;
  // This description goes to the edges of what the fields accept, so that a field stored too
  // narrowly or left out of the JSON shows up as a difference.
  odd.plan.usb.sector_size = 4096;
  odd.plan.usb.sectors = 1ull << 40;  // 4 PiB: beyond 32 bits, as 64-bit fields allow
  odd.plan.cards[1].present = false;
  // The first and the last 64-bit sector number together, in a list that is normally given in
  // small numbers.
  odd.plan.mmc.failing_reads = {0, UINT64_MAX};
  odd.plan.nand_blocks = 16384;
  odd.plan.partitions.back().block_count = 16384 - 12;
  // 254 is the highest partition number taken; 255 is refused further down.
  odd.plan.partitions.push_back({254, "spare part", 20, 1, true});
  // Block numbers start at 0, so 16383 is the last block of the 16384 set above.
  odd.plan.factory_bad_blocks = {16383};
  odd.plan.failing_block_programs = {12, 13};
  odd.plan.wear = {.endurance = 100000, .spread = 20000, .seed = UINT64_MAX};
  odd.plan.kernel_build = UINT32_MAX;
  odd.plan.kernel = {6, 12};
  odd.loaded_modules = {"cdc_acm", "usb_storage"};
  BoardFile without_nand = captured_file();
  // Optional parts must stay absent: a parser that filled in an empty chip here would fail the
  // comparison.
  without_nand.captured->nand.reset();
  without_nand.captured->modules.lsmod_present = false;
  for (const BoardFile& file : {plain, odd, captured_file(), without_nand}) {
    // Writing and parsing are tested as a pair, so a field that operator== compares must be
    // handled by both sides.
    EXPECT_EQ(parse_board_json(board_json(file)), file);
  }
}

TEST(BoardPlanJson, FaultyFieldsOfACapturedBoardAreRefusedByName) {
  // Several cases go just one step too far. Data of 32669 sectors from sector 100 ends at 32769 on
  // a disk of 32768, 17 blocks from block 4 end at 21 on a chip of 20, and bad block 20 is the
  // first number past the chip. Others break a rule between two fields: disk 0 gets a refusal
  // beside its identify data, and the second refused file, which already fails at its open, gets a
  // read error too.
  const Refusal cases[] = {
      {[](json& j) { j["disks"][0]["node"] = "/dev/sda1"; },
       "\"disks[0].node\" must be /dev/sd and a letter, or /dev/mmcblk and a digit"},
      {[](json& j) { j["disks"][1]["node"] = "/dev/sda"; }, "\"disks[1].node\" is the node of an earlier disk"},
      {[](json& j) { j["disks"][0]["identify"] = "20"; },
       "\"disks[0].identify\" must be the 512 bytes of IDENTIFY DEVICE data"},
      {[](json& j) { j["disks"][0]["identify_refusal"] = j["disks"][1]["identify_refusal"]; },
       "\"disks[0].identify\" must be given, or else identify_refusal (one of them)"},
      {[](json& j) { j["disks"][1]["test_unit_ready"]["sense"] = "7g"; },
       "\"disks[1].test_unit_ready.sense\" must be bytes in hexadecimal, two digits each"},
      {[](json& j) { j["disks"][1]["test_unit_ready"]["status"] = 256; },
       "\"disks[1].test_unit_ready.status\" must be a whole number from 0 to 255, not 256"},
      {[](json& j) { j["disks"][0]["data"][1] = {100, 32669}; },
       "\"disks[0].data[1]\" must lie on the disk's 32768 sectors"},
      {[](json& j) { j["nand"]["partitions"][1]["block_count"] = 17; },
       "\"nand.partitions[1]\" must lie on the chip's 20 blocks"},
      {[](json& j) { j["nand"]["partitions"][0]["attributes"]["colour"] = "red\n"; },
       "\"nand.partitions[0].attributes.colour\" is not an attribute of an MTD device"},
      {[](json& j) { j["nand"]["bad_blocks"] = {20}; },
       "\"nand.bad_blocks[0]\" must be a block of the chip, below block_count (20)"},
      {[](json& j) { j["nand"]["ecc_strength"] = 4; },
       "\"nand\" is a chip the model cannot hold: software Hamming ECC corrects 1 bit per step"},
      {[](json& j) { j["nand"]["block_count"] = 32769; },
       "\"nand.block_count\" must keep the chip within 4 GiB: MTD offsets are 32-bit"},
      {[](json& j) { j["modules"]["lines"]["usb_storage"] = "a\nb"; }, "\"modules.lines.usb_storage\" must be one line"},
      {[](json& j) { j["control_devices"] = {"/dev/sda"}; },
       "\"control_devices[0]\" must be /dev/gpio_ctrl or /dev/com_ioctl"},
      {[](json& j) { j["sata"] = json::object(); }, "\"sata\" is not a field of a board description"},
      {[](json& j) { j["refused_files"][0]["path"] = "/sys/../etc/passwd"; },
       "\"refused_files[0].path\" must be an absolute board path without \"..\""},
      {[](json& j) { j["refused_files"][1]["read_error"] = 5; },
       "\"refused_files[1]\" must fail at its open or at its reads (one of them)"},
      {[](json& j) { j["kernel"] = "5.10.0-35-amd64"; },
       "\"kernel\" must be a kernel series from 3.0 on, MAJOR.MINOR (\"3.0\", \"6.12\"), not \"5.10.0-35-amd64\""},
      {[](json& j) { j["kernel"] = "2.6"; },
       "\"kernel\" must be a kernel series from 3.0 on, MAJOR.MINOR (\"3.0\", \"6.12\"), not \"2.6\""},
  };
  // Starts from what board_json writes, so the names used in the changes are those of the real
  // layout. A renamed field would make its case fail here.
  const json good = json::parse(board_json(captured_file()));
  expect_refused(good, cases);
  // A chip whose ECC the model does not compute takes any strength.
  json unmodelled = good;
  unmodelled["nand"]["ecc_strength"] = 4;
  unmodelled["nand"]["ecc_step_size"] = 512;
  // With this flag off, the strength of 4 that is refused above for the same chip is taken.
  unmodelled["nand"]["ecc_modelled"] = false;
  // Reading the number back shows that it was kept, and not replaced by a strength the model can
  // compute.
  EXPECT_EQ(parse_board_json(unmodelled.dump()).captured->nand->geometry.ecc_strength, 4u);
}

TEST(BoardPlanJson, FaultyFieldsAreRefusedByName) {
  // Numbers must be whole in their JSON form as well, so 512.0 is refused although its value is
  // whole. 4294967296 is 2^32, one more than a 32-bit field holds. The sector limit
  // 18014398509481983 is 2^54 - 1: times 512 bytes that stays below 2^63, while one sector more
  // would reach it. In the lists {3, 64} and {"usb_storage", "a/b"} the first entry is good, so
  // the message has to name index 1.
  const Refusal cases[] = {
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
      {[](json& j) { j["failing_block_programs"] = {64}; },
       "\"failing_block_programs[0]\" must be a block of the chip, below nand_blocks (64)"},
      {[](json& j) { j["wear"] = {{"endurance", 0}, {"spread", 1}}; },
       "\"wear.endurance\" must be a whole number from 1 to 4294967295, not 0"},
      {[](json& j) { j["wear"] = {{"endurance", 10}, {"spread", 1}, {"shape", 2}}; },
       "\"wear.shape\" is not a field of a board description"},
      {[](json& j) { j["module_versions"]["../../etc"] = "2021-01-01"; },
       "\"module_versions.../../etc\" must be a module name of letters, digits, '_' and '-'"},
      {[](json& j) { j["loaded_modules"] = {"usb_storage", "a/b"}; },
       "\"loaded_modules[1]\" must be a module name of letters, digits, '_' and '-'"},
      {[](json& j) { j.erase("format"); },
       "has no \"format\": the board was made by an earlier kqhal; make it again with kqhal sim init"},
      {[](json& j) { j["format"] = 1; },
       "\"format\" must be 2 (a board made by kqhal sim init) or 3 (a captured board), the layouts this kqhal keeps"},
      {[](json& j) { j = json::array(); }, "\"board description\" must be an object, not a list"},
      {[](json& j) { j["kernel"] = 6.1; }, "\"kernel\" must be a text, not 6.1"},
      {[](json& j) { j["kernel"] = "6.01"; },
       "\"kernel\" must be a kernel series from 3.0 on, MAJOR.MINOR (\"3.0\", \"6.12\"), not \"6.01\""},
  };
  // A default description rather than a captured one, so these cases meet the fields of the made
  // board, such as its 64 NAND blocks and the reader's two slots.
  const json good = json::parse(board_json(BoardFile{}));
  // A description without the field (of an earlier kqhal) answers as the
  // board's own kernel.
  json without_kernel = good;
  // Leaving out the kernel is allowed, whereas a missing "format" or "sata.sectors" is refused. An
  // older board.json without a kernel therefore still loads.
  without_kernel.erase("kernel");
  EXPECT_EQ(parse_board_json(without_kernel.dump()).plan.kernel, kBoardKernel);
  expect_refused(good, cases);
  // This text is not valid JSON, so it cannot be made by changing a parsed description and needs
  // its own try block.
  try {
    parse_board_json("{\"sata\": ");
    ADD_FAILURE() << "a cut text was taken";
  } catch (const BoardPlanError& e) {
    // rfind with position 0 tests for a beginning only, because the rest of the message is the
    // JSON library's own wording. The cut text has 9 characters, so the parser reports the
    // unexpected end at column 10.
    EXPECT_EQ(std::string(e.what()).rfind("is not JSON: parse error at line 1, column 10: syntax error", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace kqhal::sim
