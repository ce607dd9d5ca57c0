// The host's side of the vm tier's capture: the board the guest captured
// after its suites (guest_capture.sh), read back from the spare disk,
// loaded on the simulated board and asked what the guest's kernel was
// asked, so the simulator is measured against the kernel:
//   - the differential list of library calls (tests/support/call_list.h),
//     with the guest's options, agrees with the guest's results call for
//     call: result, output bytes and log lines;
//   - the tool's views (disks, nand info, sysinfo show, bbm show, nand map)
//     print what the guest's tool printed, with the same exit code;
//   - the map of "raw" shows guest.conf's bad block and the blocks the
//     bad-block manager moved onto spares at their places;
//   - the captured directory is its owner's only.
//
//   kqhal_vm_replay RUN_DIR GUEST_CONF TOOL...   (TOOL: the kqhal tool, with
//                                                 the emulator before it in
//                                                 a cross build)
// Exits 77 (skipped) when the guest left no capture (no emulator).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "os/kernel.h"
#include "sim/board/board_store.h"
#include "support/call_list.h"
#include "support/file_text.h"
#include "support/registry_guard.h"
#include "vm/board_archive.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using kqhal::test::slurp;

fs::path g_capture;                     // the unpacked capture
std::map<std::string, std::string> g_settings;  // guest.conf's exported values
std::vector<std::string> g_tool;       // the tool's command line

uint32_t setting(const std::string& name) {
  auto it = g_settings.find(name);
  if (it == g_settings.end()) ADD_FAILURE() << name << " is not in guest.conf";
  return it == g_settings.end() ? 0 : static_cast<uint32_t>(std::stoul(it->second, nullptr, 0));
}

struct ToolRun {
  int code = -1;
  std::string out;
};

// The tool on the captured board.
ToolRun tool(const std::vector<std::string>& args) {
  const fs::path out = g_capture / "host-tool.out";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 1);
    dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), 2);
    std::vector<std::string> all = g_tool;
    all.insert(all.end(), {"--board", (g_capture / "board").string(), "--json"});
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out)};
}

// Where two JSON documents differ: "path: got, expected", the first few.
void differences(const json& got, const json& expected, const std::string& path, std::vector<std::string>& out) {
  if (out.size() >= 12 || got == expected) return;
  if (got.type() == expected.type() && got.is_object()) {
    for (auto it = expected.begin(); it != expected.end(); ++it) {
      differences(got.contains(it.key()) ? got[it.key()] : json(), it.value(), path + "." + it.key(), out);
    }
    for (auto it = got.begin(); it != got.end(); ++it) {
      if (!expected.contains(it.key())) out.push_back(path + "." + it.key() + ": " + it.value().dump() + ", the guest none");
    }
    return;
  }
  if (got.type() == expected.type() && got.is_array() && got.size() == expected.size()) {
    for (size_t i = 0; i < got.size(); ++i) differences(got[i], expected[i], path + "[" + std::to_string(i) + "]", out);
    return;
  }
  std::string g = got.dump(), e = expected.dump();
  if (g.size() > 160) g = g.substr(0, 160) + "...";
  if (e.size() > 160) e = e.substr(0, 160) + "...";
  out.push_back(path + ": " + g + ", the guest " + e);
}

json guest_view(const std::string& name) { return json::parse(slurp(g_capture / "guest" / (name + ".json"))); }
int guest_code(const std::string& name) { return std::stoi(slurp(g_capture / "guest" / (name + ".code"))); }

TEST(ReplayVm, TheLibrarysCallsAgreeWithTheGuestsCallForCall) {
  const json guest = json::parse(slurp(g_capture / "guest" / "calls.json"));
  kqhal::test::CallListOptions options;
  options.data_sectors = guest["options"]["data_sectors"];
  for (const auto& b : guest["options"]["unsteady_blocks"]) {
    options.unsteady_blocks.insert(std::make_pair(b[0].get<int>(), b[1].get<uint32_t>()));
  }
  const std::vector<kqhal::test::CallOutcome> kernel = kqhal::test::outcomes_of(guest["calls"]);
  std::vector<kqhal::test::CallOutcome> replay;
  std::string kernel_series;
  {
    std::unique_ptr<kqhal::sim::LiveBoard> live = kqhal::sim::load_board(g_capture / "board");
    // The capture recorded the guest's kernel: the board answers as it.
    kernel_series = live->board->kernel().name();
    kqhal::os::ScopedKernel scope(*live->board);
    kqhal::test::RegistryGuard registry;
    replay = kqhal::test::run_call_list(options);
  }
  EXPECT_GT(kernel.size(), 500u) << "the guest's list is too short to be the whole list";
  const std::vector<std::string> differ = kqhal::test::disagreements(kernel, replay);
  for (const std::string& d : differ) ADD_FAILURE() << d;
  printf("vm replay: %zu calls, %zu disagree (the board answering as Linux %s, the guest's series)\n", kernel.size(),
         differ.size(), kernel_series.c_str());
}

TEST(ReplayVm, TheToolShowsWhatTheGuestsToolShowed) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> views = {
      {"disks", {"disks"}},
      {"nand_info", {"nand", "info", "--bbm"}},
      {"sysinfo_show", {"sysinfo", "show"}},
      {"bbm_show", {"bbm", "show"}},
      {"nand_map", {"nand", "map"}}};
  for (const auto& [name, args] : views) {
    const ToolRun r = tool(args);
    EXPECT_EQ(r.code, guest_code(name)) << name;
    std::vector<std::string> differ;
    differences(json::parse(r.out), guest_view(name), name, differ);
    for (const std::string& d : differ) ADD_FAILURE() << d;
  }
}

TEST(ReplayVm, TheMapShowsTheGuestsBadAndRemappedBlocksAtTheirPlaces) {
  const ToolRun r = tool({"nand", "map", "raw"});
  ASSERT_EQ(r.code, 0);
  const json blocks = json::parse(r.out)["partitions"][0]["blocks"];
  auto block = [&](uint32_t b) { return blocks.at(b); };
  // guest.conf's factory-bad block, which the manager also moved onto a
  // spare (a write replacement), and its other two replacements.
  const uint32_t bad = setting("KQHAL_VM_RAW_BAD_BLOCK");
  EXPECT_TRUE(block(bad)["bad"]);
  for (uint32_t b : {setting("KQHAL_VM_BBM_WEAK_BLOCK"), setting("KQHAL_VM_BBM_WEAK_PAGE_BLOCK"), bad}) {
    EXPECT_EQ(block(b)["kind"], "remapped") << "block " << b;
  }
  size_t spares_in_use = 0;
  for (const auto& b : blocks) spares_in_use += b["kind"] == "spare_in_use" ? 1 : 0;
  EXPECT_EQ(spares_in_use, 3u);
  for (uint32_t copy = 252; copy < 256; ++copy) EXPECT_EQ(block(copy)["kind"], "table_copy") << "copy block " << copy;
  // As the guest's own map shows them.
  EXPECT_EQ(guest_view("nand_map")["partitions"].size(), json::parse(tool({"nand", "map"}).out)["partitions"].size());
}

TEST(ReplayVm, TheCaptureIsItsOwnersOnly) {
  struct stat st {};
  ASSERT_EQ(stat((g_capture / "board").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((g_capture / "board" / "nand.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// guest.conf's "export NAME=VALUE" lines.
std::map<std::string, std::string> exported(const fs::path& conf) {
  std::map<std::string, std::string> values;
  std::ifstream in(conf);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("export ", 0) != 0) continue;
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(7, eq - 7)] = line.substr(eq + 1);
  }
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 4) {
    fprintf(stderr, "usage: %s RUN_DIR GUEST_CONF TOOL...\n", argv[0]);
    return 2;
  }
  const fs::path run = argv[1];
  const fs::path archive = run / "capture.img";
  if (!fs::exists(archive)) {
    printf("vm replay: SKIPPED: no capture in %s (the vm tier did not run)\n", archive.c_str());
    return 77;
  }
  g_settings = exported(argv[2]);
  for (int i = 3; i < argc; ++i) g_tool.push_back(argv[i]);
  g_capture = run / "capture";
  std::error_code ec;
  fs::remove_all(g_capture, ec);
  std::string error;
  if (!kqhal::vm::unpack_directory(archive, g_capture, error)) {
    fprintf(stderr, "vm replay: %s\n", error.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
