// The host's side of the comparison with mtd-utils (operations.h): the
// results the guest left on the spare disk (guest_mtd_utils.sh), judged
// pair by pair against the table:
//   - each operation's pair agrees in everything compared, or differs in
//     exactly the aspects the table writes down (with the reason, also in
//     tests/vm/README.md), each tool with the exit code the table expects;
//     the list and "N agree, M differ" are printed;
//   - the ECC reports of the dump source's corrected and uncorrectable
//     pages name the offsets, and counts, nanddump names;
//   - a failed program is blamed on the page nandsim says it failed.
//
//   kqhal_vm_mtd_utils RUN_DIR
// Exits 77 (skipped) when the guest left no capture (no emulator, or the
// series not chosen).
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/file_text.h"
#include "vm/board_archive.h"
#include "vm/mtd_utils/operations.h"
#include "vm/mtd_utils/tool_reports.h"

namespace kqhal::vm::mtdcmp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using kqhal::test::slurp;

fs::path g_results;  // the unpacked mtd_utils folder
json g_json;

// The guest's results of the pair `id`; null (and the test failed) when
// the guest ran none.
const json& results_of(const std::string& id) {
  for (const json& r : g_json["operations"]) {
    if (r["id"] == id) return r;
  }
  static const json none;
  ADD_FAILURE() << "the guest ran no pair \"" << id << "\"";
  return none;
}

// A run's command line as one text.
std::string command_text(const json& argv) {
  std::string text;
  for (const auto& a : argv) text += (text.empty() ? "" : " ") + a.get<std::string>();
  return text;
}

// "[1,3]".
std::string blocks_text(const std::vector<uint32_t>& blocks) {
  std::string text = "[";
  for (uint32_t b : blocks) text += (text.size() > 1 ? "," : "") + std::to_string(b);
  return text + "]";
}

// "1 corrected at 0x00041800; 2 uncorrectable at 0x00043000" (without
// the counts unless `counts`), "none" for no line.
std::string ecc_text(const std::vector<EccLine>& lines, bool counts) {
  std::string text;
  for (const EccLine& l : lines) {
    char line[96];
    snprintf(line, sizeof line, "%s%s at 0x%08x", counts ? (std::to_string(l.count) + " ").c_str() : "", l.kind.c_str(),
             l.offset);
    text += (text.empty() ? "" : "; ") + std::string(line);
  }
  return text.empty() ? "none" : text;
}

// The report's uncorrectable pages alone. A page of garbage gives a random
// count, and now and then one of its ECC steps reads back as a single
// flipped bit, which the kernel reports corrected: only the uncorrectable
// offsets say the same every run.
std::vector<EccLine> uncorrectable(const std::vector<EccLine>& lines) {
  std::vector<EccLine> kept;
  for (const EccLine& l : lines) {
    if (l.kind == "uncorrectable") kept.push_back(l);
  }
  return kept;
}

// Where two files differ: "" when they are equal. Images name the page
// (data and spare bytes of each page in turn).
std::string file_difference(const fs::path& a, const fs::path& b, bool image) {
  const std::string x = slurp(a), y = slurp(b);
  if (x == y) return "";
  size_t at = 0;
  while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
  char text[160];
  if (image) {
    const size_t record = kPageSize + kSpareSize, page = at / record, within = at % record;
    snprintf(text, sizeof text, "page %zu (block %zu), %s byte %zu", page, page / kPagesPerBlock,
             within < kPageSize ? "data" : "spare", within < kPageSize ? within : within - kPageSize);
  } else {
    snprintf(text, sizeof text, "%zu and %zu bytes, first difference at byte %zu", x.size(), y.size(), at);
  }
  return text;
}

// What differs of `aspect` between the two runs, "" when they agree.
std::string difference(Aspect aspect, const json& mine, const json& theirs) {
  const Report a = report_of(mine["argv"][0], mine["stdout"], mine["stderr"]);
  const Report b = report_of(theirs["argv"][0], theirs["stdout"], theirs["stderr"]);
  auto either = [](bool differs, const std::string& x, const std::string& y) {
    return differs ? x + " against " + y : std::string();
  };
  switch (aspect) {
    case Aspect::kExit:
      return either(mine["exit"] != theirs["exit"], mine["exit"].dump(), theirs["exit"].dump());
    case Aspect::kImage: {
      if (mine["bad_blocks"] != theirs["bad_blocks"])
        return "bad blocks " + mine["bad_blocks"].dump() + " against " + theirs["bad_blocks"].dump();
      return file_difference(g_results / mine["image"].get<std::string>(), g_results / theirs["image"].get<std::string>(),
                             true);
    }
    case Aspect::kOutput:
      return file_difference(g_results / mine["output"].get<std::string>(),
                             g_results / theirs["output"].get<std::string>(), false);
    case Aspect::kEcc:
      return either(a.ecc != b.ecc, ecc_text(a.ecc, true), ecc_text(b.ecc, true));
    case Aspect::kEccOffsets: {
      const std::string x = ecc_text(uncorrectable(a.ecc), false), y = ecc_text(uncorrectable(b.ecc), false);
      return either(x != y, x, y);
    }
    case Aspect::kSkipped:
      return either(a.skipped != b.skipped, blocks_text(a.skipped), blocks_text(b.skipped));
    case Aspect::kSkippedToStart:
      return either(a.skipped_to_start != b.skipped_to_start, blocks_text(a.skipped_to_start),
                    blocks_text(b.skipped_to_start));
    case Aspect::kMarked:
      return either(a.marked != b.marked, blocks_text(a.marked), blocks_text(b.marked));
    case Aspect::kFailedPage: {
      auto shown = [](const std::optional<uint32_t>& p) { return p ? "page " + std::to_string(*p) : "none"; };
      return either(a.failed_page != b.failed_page || !a.failed_page, shown(a.failed_page), shown(b.failed_page));
    }
    case Aspect::kInfo: {
      const auto x = mtdinfo_facts(mine["stdout"]);
      const json j = json::parse(theirs["stdout"].get<std::string>(), nullptr, false);
      if (j.is_discarded() || !j.contains("partitions") || j["partitions"].size() != 1) return "kqhal printed no partition";
      const auto y = kqhal_info_facts(j["partitions"][0]);
      std::string d;
      for (const auto& [key, value] : x) {
        const auto it = y.find(key);
        const std::string other = it == y.end() ? "(not shown)" : it->second;
        if (other != value) d += (d.empty() ? "" : "; ") + key + " " + value + " against " + other;
      }
      if (x.size() < 10) d += (d.empty() ? "" : "; ") + std::string("mtdinfo printed ") + std::to_string(x.size()) + " facts";
      return d;
    }
  }
  return "?";
}

TEST(MtdUtilsVm, EveryPairAgreesOrDiffersAsWrittenDown) {
  size_t agree = 0, differ = 0;
  printf("mtd-utils %s beside kqhal on Linux %s, operations compared:\n", g_json.value("mtd_utils", "?").c_str(),
         g_json.value("kernel", "?").c_str());
  for (const Operation& op : operations()) {
    const json& r = results_of(op.id);
    if (r.is_null()) continue;
    const json &mine = r["mtd-utils"], &theirs = r["kqhal"];
    std::set<Aspect> differing;
    std::string details;
    for (Aspect a : op.compared) {
      const std::string d = difference(a, mine, theirs);
      if (d.empty()) continue;
      differing.insert(a);
      details += std::string("\n      ") + aspect_name(a) + ": " + d;
    }
    (differing.empty() ? agree : differ) += 1;
    std::string compared;
    for (Aspect a : op.compared) compared += (compared.empty() ? "" : ", ") + std::string(aspect_name(a));
    printf("  %-28s %s\n    %s\n    %s\n    compared: %s\n", op.id.c_str(),
           differing.empty() ? "agree" : "DIFFER", command_text(mine["argv"]).c_str(),
           command_text(theirs["argv"]).c_str(), compared.c_str());
    if (!differing.empty()) printf("    differ in:%s\n    because %s\n", details.c_str(), op.reason.c_str());
    EXPECT_EQ(mine["exit"], op.mtd_utils_exit) << op.id << ": " << command_text(mine["argv"]) << "\n" << mine["stderr"];
    EXPECT_EQ(theirs["exit"], op.kqhal_exit) << op.id << ": " << command_text(theirs["argv"]) << "\n" << theirs["stderr"];
    if (differing != op.differ) {
      std::string expected;
      for (Aspect a : op.differ) expected += (expected.empty() ? "" : ", ") + std::string(aspect_name(a));
      ADD_FAILURE() << op.id << " differs in {" << (details.empty() ? " nothing" : details) << " }, expected in {"
                    << (expected.empty() ? "nothing" : expected) << "}\n  mtd-utils said: " << mine["stdout"] << " "
                    << mine["stderr"] << "\n  kqhal said: " << theirs["stdout"] << " " << theirs["stderr"];
    }
  }
  EXPECT_EQ(agree + differ, operations().size());
  printf("mtd-utils comparison: %zu operations, %zu agree, %zu differ\n", agree + differ, agree, differ);
}

TEST(MtdUtilsVm, TheEccReportsNameTheOffsetsNanddumpNames) {
  // The whole dump source read through the ECC: one corrected and one
  // uncorrectable page, at the offsets the fixture put them.
  const json& r = results_of("dump-pad");
  ASSERT_FALSE(r.is_null());
  const Report nanddump = report_of("nanddump", r["mtd-utils"]["stdout"], r["mtd-utils"]["stderr"]);
  const Report kqhal = report_of("kqhal", r["kqhal"]["stdout"], r["kqhal"]["stderr"]);
  const std::vector<EccLine> expected = {{"corrected", kCorrectedFlips, kCorrectedPage * kPageSize},
                                         {"uncorrectable", kUncorrectableSteps, kUncorrectablePage * kPageSize}};
  auto sorted = [](std::vector<EccLine> v) {
    std::sort(v.begin(), v.end(), [](const EccLine& x, const EccLine& y) { return x.offset < y.offset; });
    return v;
  };
  EXPECT_EQ(ecc_text(sorted(nanddump.ecc), true), ecc_text(expected, true));
  EXPECT_EQ(ecc_text(kqhal.ecc, true), ecc_text(nanddump.ecc, true));
  printf("nanddump: %s\nkqhal:    %s\n", ecc_text(nanddump.ecc, true).c_str(), ecc_text(kqhal.ecc, true).c_str());
  // The page of garbage: uncorrectable at the same page for both (its count
  // is whatever the random bytes make of the steps, and a step may pass
  // for one corrected flip).
  const json& g = results_of("dump-garbage");
  ASSERT_FALSE(g.is_null());
  const Report a = report_of("nanddump", g["mtd-utils"]["stdout"], g["mtd-utils"]["stderr"]);
  const Report b = report_of("kqhal", g["kqhal"]["stdout"], g["kqhal"]["stderr"]);
  const uint32_t grave = static_cast<uint32_t>(facts(Fixture::kGrave).grave_page) * kPageSize;
  for (const Report* r : {&a, &b}) {
    const std::vector<EccLine> failed = uncorrectable(r->ecc);
    ASSERT_EQ(failed.size(), 1u) << ecc_text(r->ecc, true);
    EXPECT_EQ(failed[0].offset, grave) << ecc_text(r->ecc, true);
    for (const EccLine& l : r->ecc) EXPECT_EQ(l.offset, grave) << ecc_text(r->ecc, true);
  }
  printf("garbage page: nanddump %s, kqhal %s\n", ecc_text(a.ecc, true).c_str(), ecc_text(b.ecc, true).c_str());
}

TEST(MtdUtilsVm, AFailedProgramIsBlamedOnThePageTheKernelFailed) {
  for (const char* id : {"write-failing-page", "write-failing-page-mark-bad"}) {
    const json& r = results_of(id);
    ASSERT_FALSE(r.is_null());
    const json& layout = g_json["layout"];
    uint32_t first_chip_block = 0;
    for (const json& p : layout) {
      if (p["name"] == r["kqhal"]["partition"]) first_chip_block = p["first_chip_block"];
    }
    const std::optional<uint32_t> chip_page = kernel_failed_page(r["kqhal"]["kernel_log"]);
    ASSERT_TRUE(chip_page) << id << ": nandsim logged no failed program:\n" << r["kqhal"]["kernel_log"];
    const uint32_t page = *chip_page - first_chip_block * kPagesPerBlock;
    EXPECT_EQ(page, static_cast<uint32_t>(facts(Fixture::kFailingProgram).failing_program_page));
    const Report kqhal = report_of("kqhal", r["kqhal"]["stdout"], r["kqhal"]["stderr"]);
    ASSERT_TRUE(kqhal.failed_page) << id << ": kqhal named no page:\n" << r["kqhal"]["stderr"];
    EXPECT_EQ(*kqhal.failed_page, page) << id;
    EXPECT_EQ(kqhal.failed_block, page / kPagesPerBlock) << id;
    // nandwrite, on its own partition with the failing page at the same
    // place, names the same page.
    const Report nandwrite = report_of("nandwrite", r["mtd-utils"]["stdout"], r["mtd-utils"]["stderr"]);
    EXPECT_EQ(nandwrite.failed_page, page) << id << ": " << r["mtd-utils"]["stderr"];
    printf("%s: the kernel failed page %u (chip page %u); kqhal names page %u, nandwrite page %s\n", id, page,
           *chip_page, *kqhal.failed_page, nandwrite.failed_page ? std::to_string(*nandwrite.failed_page).c_str() : "none");
  }
}

}  // namespace
}  // namespace kqhal::vm::mtdcmp

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    fprintf(stderr, "usage: %s RUN_DIR\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path run = argv[1];
  const fs::path archive = run / "capture.img";
  if (!fs::exists(archive)) {
    printf("vm mtd-utils: SKIPPED: no capture in %s (the vm tier did not run)\n", archive.c_str());
    return 77;
  }
  const fs::path unpacked = run / "mtd-utils-results";
  std::error_code ec;
  fs::remove_all(unpacked, ec);
  std::string error;
  if (!kqhal::vm::unpack_directory(archive, unpacked, error)) {
    fprintf(stderr, "vm mtd-utils: %s\n", error.c_str());
    return 1;
  }
  kqhal::vm::mtdcmp::g_results = unpacked / "mtd_utils";
  const fs::path results = kqhal::vm::mtdcmp::g_results / "results.json";
  if (!fs::exists(results)) {
    fprintf(stderr, "vm mtd-utils: the guest left no comparison (%s)\n", results.c_str());
    return 1;
  }
  kqhal::vm::mtdcmp::g_json = nlohmann::json::parse(kqhal::test::slurp(results));
  return RUN_ALL_TESTS();
}
