// The kqhal tool run as a program on simulated boards kept in temporary
// directories: one command, a pipeline of two, or a command on a
// pseudo-terminal, each with its exit code and what it printed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_text.h"

namespace kqhal_tool_test {
namespace fs = std::filesystem;
using nlohmann::json;

struct Outcome {
  int code = -1;
  std::string out, err;
};

using kqhal::test::slurp;

// The first line of `text` (without its newline).
inline std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kqhal-tool-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
    board_ = (work_ / "board").string();
    Outcome r = kqhal({"sim", "init", board_});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  void TearDown() override { fs::remove_all(work_); }

  // Runs the tool with `args` (standard input from `input`), without the
  // test's own KQHAL_BOARD.
  Outcome kqhal(const std::vector<std::string>& args, const std::string& input = "") {
    fs::path in = work_ / "stdin", out = work_ / "stdout", err = work_ / "stderr";
    std::ofstream(in, std::ios::binary) << input;
    pid_t pid = fork();
    if (pid == 0) {
      int fds[3] = {::open(in.c_str(), O_RDONLY), ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                    ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
      for (int i = 0; i < 3; ++i) dup2(fds[i], i);
      exec(args);
    }
    return {wait_for(pid), slurp(out), slurp(err)};
  }
  // The tool on the test's board.
  Outcome on_board(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--board", board_});
    return kqhal(args, input);
  }
  json json_of(std::vector<std::string> args) {
    args.insert(args.begin(), "--json");
    Outcome r = on_board(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return json::parse(r.out);
  }
  // `first | second` on the test's board: the first's standard output is
  // the second's standard input. Returns both outcomes.
  std::pair<Outcome, Outcome> pipeline(std::vector<std::string> first, std::vector<std::string> second) {
    for (auto* args : {&first, &second}) args->insert(args->begin(), {"--board", board_});
    fs::path err1 = work_ / "stderr1", out2 = work_ / "stdout2", err2 = work_ / "stderr2";
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    pid_t a = fork();
    if (a == 0) {
      dup2(::open("/dev/null", O_RDONLY), 0);
      dup2(pipe_fds[1], 1);
      dup2(::open(err1.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      close(pipe_fds[0]);
      exec(first);
    }
    pid_t b = fork();
    if (b == 0) {
      dup2(pipe_fds[0], 0);
      dup2(::open(out2.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(::open(err2.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      close(pipe_fds[1]);
      exec(second);
    }
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    Outcome ra{wait_for(a), "", slurp(err1)};
    Outcome rb{wait_for(b), slurp(out2), slurp(err2)};
    return {ra, rb};
  }
  // The tool on the test's board with standard output and error on a
  // pseudo-terminal (what a person at a terminal sees, both interleaved).
  Outcome on_terminal(std::vector<std::string> args);

  // The tool in the background, standard input from a pipe the test holds
  // (`feed`), standard output and error into files.
  struct Background {
    pid_t pid = -1;
    int feed = -1;
    fs::path out, err;
  };
  Background in_background(const std::vector<std::string>& args) {
    Background b;
    b.out = work_ / "background.out";
    b.err = work_ / "background.err";
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    b.pid = fork();
    if (b.pid == 0) {
      dup2(in[0], 0);
      dup2(::open(b.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(::open(b.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      close(in[1]);
      exec(args);
    }
    close(in[0]);
    b.feed = in[1];
    return b;
  }
  // Ctrl-C, again every 50 ms until the tool is gone (a signal that comes
  // just before a blocking read is seen only at the next one); then what
  // it did.
  static Outcome stop(Background& b) {
    int status = 0;
    for (int i = 0; i < 200 && waitpid(b.pid, &status, WNOHANG) == 0; ++i) {
      kill(b.pid, SIGINT);
      usleep(50 * 1000);
    }
    if (waitpid(b.pid, &status, WNOHANG) == 0) {
      kill(b.pid, SIGKILL);
      waitpid(b.pid, &status, 0);
    }
    close(b.feed);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(b.out), slurp(b.err)};
  }

  // Every file of the board with its size and modification time: what a
  // save would change.
  std::map<std::string, std::pair<uintmax_t, long>> stamps() {
    std::map<std::string, std::pair<uintmax_t, long>> all;
    for (auto& e : fs::recursive_directory_iterator(board_)) {
      struct stat st{};
      lstat(e.path().c_str(), &st);
      all[e.path().string()] = {static_cast<uintmax_t>(st.st_size), st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec};
    }
    return all;
  }
  // Changes the description (board.json) of the board kept in `dir`.
  template <typename Change>
  static void edit_board(const fs::path& dir, Change&& change) {
    json plan = json::parse(slurp(dir / "board.json"));
    change(plan);
    std::ofstream(dir / "board.json") << plan.dump(2);
  }
  // The flash wears in the field: flips bit 0 of data byte `byte` of chip
  // page `page` in the board's nand.img (each page's 2048 data bytes, then
  // its 64 spare bytes).
  static void flip_bit(const fs::path& dir, size_t page, size_t byte) {
    std::fstream img(dir / "nand.img", std::ios::in | std::ios::out | std::ios::binary);
    const std::streamoff at = static_cast<std::streamoff>(page * (2048 + 64) + byte);
    img.seekg(at);
    const char c = static_cast<char>(img.get());
    img.seekp(at);
    img.put(static_cast<char>(c ^ 0x01));
  }
  fs::path file(const std::string& name, const std::string& content) {
    fs::path p = work_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  // The tool under test: the one built beside the tests, or another one
  // named by KQHAL_TEST_TOOL (an earlier build, to see a table of cases
  // fail on it).
  static const char* tool() {
    const char* other = getenv("KQHAL_TEST_TOOL");
    return other && *other ? other : KQHAL_TOOL;
  }
  [[noreturn]] static void exec(const std::vector<std::string>& args) {
    unsetenv("KQHAL_BOARD");
    unsetenv("NO_COLOR");
    const char* path = tool();
    std::vector<char*> argv{const_cast<char*>(path)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path, argv.data());
    _exit(127);
  }
  static int wait_for(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path work_;
  std::string board_;
};

// Bytes `n` long, each from `seed`: data that no two tests share by chance.
inline std::string pattern(size_t n, int seed) {
  std::string data;
  for (size_t i = 0; i < n; ++i) data.push_back(static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7 + i / 4096) % 251));
  return data;
}

}  // namespace kqhal_tool_test
