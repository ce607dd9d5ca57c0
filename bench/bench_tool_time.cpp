// The kqhal tool's time per command on a simulated board kept in a
// directory, on an empty board and on one with 1 GiB written (the SATA
// disk's first GiB and every page of the "raw" partition), and what the
// read-only commands changed in the directory (nothing, on a correct
// board). Each command runs as its own process, as a user runs it; the
// figures are wall-clock medians and minima over the runs.
//
//   build/default/bench/bench_tool_time [RUNS]
//
// A benchmark, not a test: the figures move with the machine and its load.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim/board/board_store.h"

namespace {
namespace fs = std::filesystem;
using namespace kqhal;

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Runs the tool with `args`, its output thrown away; the exit status.
int run_tool(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
    std::vector<char*> argv{const_cast<char*>(KQHAL_TOOL)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KQHAL_TOOL, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every path of the directory with its size, allocated blocks and
// modification time.
std::map<std::string, std::string> stamps(const fs::path& dir) {
  std::map<std::string, std::string> all;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st{};
    lstat(e.path().c_str(), &st);
    all[e.path().string()] = std::to_string(st.st_size) + " " + std::to_string(st.st_blocks) + " " +
                             std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return all;
}

struct Command {
  const char* what;
  bool read_only;
  // The command line of run `n` (writes go to a new place each time).
  std::function<std::vector<std::string>(int n)> args;
};

struct Figures {
  double median, min;
};

Figures time_runs(const fs::path& board, const Command& c, int runs, int first_run) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    std::vector<std::string> args = c.args(first_run + i);
    args.insert(args.begin(), {"--board", board.string()});
    const double start = now_ms();
    if (run_tool(args) != 0) {
      fprintf(stderr, "bench_tool_time: %s failed\n", c.what);
      exit(1);
    }
    ms.push_back(now_ms() - start);
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front()};
}

// Writes 1 GiB onto the board: the SATA disk's first GiB, in 1 MiB pieces,
// and every page of "raw" (52 blocks of 128 KiB), straight onto its media.
uint64_t fill(const fs::path& board) {
  auto live = sim::load_board(board);
  std::vector<uint8_t> piece(1 << 20);
  uint64_t written = 0;
  for (uint64_t at = 0; at < (1ull << 30); at += piece.size()) {
    for (size_t i = 0; i < piece.size(); i += 512) piece[i] = static_cast<uint8_t>(at >> 20) | 1;
    if (live->sata.disk->medium().write(at, piece.data(), piece.size()) != 0) exit(1);
    written += piece.size();
  }
  sim::NandChip& chip = live->flash->chip();
  const uint32_t first = 12 * 64, pages = 52 * 64;
  std::vector<uint8_t> page(chip.geometry().page_size, 0x3C);
  for (uint32_t p = first; p < first + pages; ++p) {
    if (chip.program(p, page.data(), nullptr, 0, 0) != 0) exit(1);
    written += page.size();
  }
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 15;
  char pattern[] = "/tmp/kqhal-bench-tool-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path work = pattern, board = work / "board", sectors = work / "sectors.bin", page = work / "page.bin";
  sim::init_board(board);
  {
    FILE* f = fopen(sectors.c_str(), "w");
    for (int i = 0; i < 4096; ++i) fputc(i * 7, f);
    fclose(f);
    f = fopen(page.c_str(), "w");
    for (int i = 0; i < 2048; ++i) fputc(i * 5 + 1, f);
    fclose(f);
  }
  const std::string dump = (work / "dump.bin").string();
  const std::vector<Command> commands = {
      {"disks", true, [](int) { return std::vector<std::string>{"disks"}; }},
      {"disk info", true, [](int) { return std::vector<std::string>{"disk", "info", "--node", "/dev/sda"}; }},
      {"disk read, 8 sectors", true,
       [](int) { return std::vector<std::string>{"disk", "read", "--node", "/dev/sda", "--count", "8", "-o", "/dev/null"}; }},
      {"nand info", true, [](int) { return std::vector<std::string>{"nand", "info"}; }},
      {"nand dump sys.info", true, [&](int) { return std::vector<std::string>{"nand", "dump", "sys.info", "-o", dump}; }},
      {"sysinfo show", true, [](int) { return std::vector<std::string>{"sysinfo", "show"}; }},
      {"disk write, 8 sectors", false,
       [&](int n) {
         return std::vector<std::string>{"disk", "write", "--node", "/dev/sdb", "--sector", std::to_string(8 * n),
                                         "-i", sectors.string(), "--force"};
       }},
      {"emrg set-flag", false, [](int n) { return std::vector<std::string>{"emrg", "set-flag", std::to_string(n % 200 + 1)}; }},
      {"nand write, one page of sys.info", false,
       // Erased pages behind each slot's record: block n % 8, page 1 + n / 8.
       [&](int n) {
         return std::vector<std::string>{"nand", "write", "sys.info", "--offset",
                                         std::to_string((n % 8) * 0x20000 + (1 + n / 8) * 2048), "-i", page.string(),
                                         "--force"};
       }},
  };
  // Written once, before the timing: a record, so "sysinfo show" has one.
  run_tool({"--board", board.string(), "emrg", "set-flag", "1"});

  std::map<std::string, Figures> empty, full;
  long changed = 0;
  int run = 0;
  for (const Command& c : commands) {
    const auto before = stamps(board);
    empty[c.what] = time_runs(board, c, runs, run);
    run += runs;
    if (c.read_only && stamps(board) != before) ++changed;
  }
  const uint64_t written = fill(board);
  for (const Command& c : commands) {
    const auto before = stamps(board);
    full[c.what] = time_runs(board, c, runs, run);
    run += runs;
    if (c.read_only && stamps(board) != before) ++changed;
  }

  printf("kqhal per command on a simulated board (%d runs each, ms: median / fastest)\n", runs);
  printf("  %-34s %18s %18s\n", "command", "empty board", "1 GiB written");
  for (const Command& c : commands) {
    printf("  %-34s %8.1f / %6.1f  %8.1f / %6.1f\n", c.what, empty[c.what].median, empty[c.what].min,
           full[c.what].median, full[c.what].min);
  }
  printf("written before the second column: %llu bytes\n", static_cast<unsigned long long>(written));
  printf("read-only commands that changed the board directory: %ld\n", changed);
  fs::remove_all(work);
  return changed == 0 ? 0 : 1;
}
