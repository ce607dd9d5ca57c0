// One command-line and one JSON style across the tool: global options
// before or after the command, errors that start "kqhal:" and name what was
// wrong with the system's reason, one JSON document per command (errors
// included) with one naming scheme, help with descriptions and examples
// for every command, the manual page written from the same help, -q, and
// log-level.
#include <functional>

#include "tool/tool_fixture.h"

namespace kqhal_tool_test {
namespace {

TEST_F(ToolTest, CommandLinesAndTheirFirstLines) {
  struct Case {
    std::vector<std::string> args;  // on the test's board unless they name one
    int code;
    std::string first;  // the first line of standard error, or of standard output when the command succeeds
  };
  const std::string missing = (work_ / "nope.bin").string();
  const Case cases[] = {
      {{"--json", "disks"}, 0, "{"},
      {{"disks", "--json"}, 0, "{"},
      {{"nand", "info", "-q"}, 0, ""},
      {{"nand", "--json", "info"}, 0, "{"},
      {{"disks"}, 0, "NODE         TYPE  PORT STATE VENDOR  MODEL             SIZE SECTOR FLAGS"},
      {{"foo"}, 2,
       "kqhal: unknown command \"foo\" (kqhal has sim, disks, disk, nand, bbm, sysinfo, exec, emrg, modules, log-level, "
       "report or demo)"},
      {{"disk", "foo"}, 2, "kqhal: unknown command \"disk foo\" (kqhal disk has info, read, write or erase)"},
      {{"disk", "read", "--bogus"}, 2, "kqhal: unknown option \"--bogus\" of \"disk read\" (kqhal disk read --help)"},
      {{"--bogus"}, 2, "kqhal: unknown option \"--bogus\" (kqhal --help)"},
      {{"disk"}, 2, "kqhal: disk: a command is required: info, read, write or erase (kqhal disk --help)"},
      {{"nand", "dump", "-o", "x"}, 2, "kqhal: nand dump: NAME is required (kqhal nand dump --help)"},
      {{"disks", "--log-level", "9"}, 2, "kqhal: --log-level: 0 (DEBUG) to 5 (ERR), or 6 for none, not \"9\""},
      {{"disk", "write", "--node", "/dev/sdb", "-i", missing, "--force"}, 1,
       "kqhal: cannot read " + missing + ": No such file or directory"},
      {{"disk", "read", "--node", "/dev/sdb", "-o", (work_ / "no-dir" / "x").string()}, 1,
       "kqhal: cannot create " + (work_ / "no-dir" / "x").string() + ": No such file or directory"},
      {{"disk", "read", "--node", "/dev/sdb", "--count", "1", "-o", (work_ / "one.bin").string()}, 0,
       "read 1 sector (512 B) from /dev/sdb (0x502, port 1) into " + (work_ / "one.bin").string()},
      {{"disk", "read", "--node", "/dev/sdb", "--count", "3", "-o", (work_ / "three.bin").string()}, 0,
       "read 3 sectors (1.5 KiB) from /dev/sdb (0x502, port 1) into " + (work_ / "three.bin").string()},
      {{"nand", "dump", "sys.info", "--bbm", "-o", "/dev/null"}, 1,
       "kqhal: the bad-block manager serves \"raw\" only, not \"sys.info\""},
  };
  for (const Case& c : cases) {
    Outcome r = on_board(c.args);
    EXPECT_EQ(r.code, c.code) << c.first;
    EXPECT_EQ(first_line(c.code == 0 ? r.out : r.err), c.first) << r.err;
  }
  // The board given after the command, and through KQHAL_BOARD's option.
  Outcome after = kqhal({"disks", "--board", board_, "--json"});
  ASSERT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(json::parse(after.out)["disks"].size(), 5u);
}

// Every key of `j`, at any depth, with the object that holds it.
void each_key(const json& j, const std::function<void(const std::string&, const json&)>& f) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      f(it.key(), j);
      each_key(it.value(), f);
    }
  } else if (j.is_array()) {
    for (const json& e : j) each_key(e, f);
  }
}

TEST_F(ToolTest, EveryCommandPrintsOneJsonDocumentWithOneNamingScheme) {
  const std::string sectors = file("sectors.bin", pattern(1024, 5)).string();
  const std::string pages = file("pages.bin", pattern(2048, 6)).string();
  const std::string out = (work_ / "out.bin").string();
  fs::path image = work_ / "sysinfo.img";
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"disks"}, 0},
      {{"disk", "info", "--node", "/dev/sdc"}, 0},
      {{"disk", "info", "--port", "2", "--type", "generic_disk"}, 0},
      {{"disk", "info", "--node", "/dev/sdq"}, 1},
      {{"disk", "read", "--node", "/dev/sdb", "-o", out}, 0},
      {{"disk", "write", "--node", "/dev/sdb", "-i", sectors, "--force"}, 0},
      {{"disk", "write", "--node", "/dev/sdb", "-i", sectors}, 2},
      {{"disk", "erase", "--node", "/dev/sdb", "--force"}, 0},
      {{"nand", "info", "--bbm"}, 0},
      {{"nand", "map"}, 0},
      {{"nand", "dump", "sys.info", "-o", image.string()}, 0},
      {{"nand", "erase", "raw", "--length", "131072", "--force"}, 0},
      {{"nand", "write", "raw", "-i", pages, "--force"}, 0},
      {{"nand", "write", "raw", "-i", pages, "--force"}, 1},
      {{"bbm", "show"}, 0},
      {{"sysinfo", "show"}, 1},
      {{"exec", "status"}, 1},
      {{"exec", "stage", "0x20000"}, 0},
      {{"exec", "status"}, 0},
      {{"exec", "clear"}, 0},
      {{"exec", "clear"}, 1},
      {{"exec", "confirm"}, 0},
      {{"emrg", "set-flag", "3"}, 0},
      {{"emrg", "set-resets", "2"}, 0},
      {{"emrg", "set-desc", "/d"}, 0},
      {{"emrg", "set-net", "--apn", "a"}, 0},
      {{"emrg", "set-ftp", "--port", "21"}, 0},
      {{"emrg", "show"}, 0},
      {{"sysinfo", "show"}, 0},
      {{"sysinfo", "decode", image.string()}, 1},
      {{"modules"}, 0},
      {{"log-level"}, 0},
      {{"log-level", "--set", "7"}, 2},
      {{"no-such-command"}, 2},
      {{"sim", "init", (work_ / "second").string()}, 0},
      {{"demo"}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    Outcome r = on_board(args);
    const std::string what = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(r.code, c.code) << what << ": " << r.err;
    json doc;
    ASSERT_NO_THROW(doc = json::parse(r.out)) << what << ": " << r.out;
    EXPECT_TRUE(doc.is_object()) << what;
    EXPECT_EQ(doc.contains("error"), c.code != 0) << what;
    if (c.code != 0) {
      EXPECT_EQ("kqhal: " + doc["error"].get<std::string>(), first_line(r.err)) << what;
    }
    each_key(doc, [&](const std::string& key, const json& holder) {
      EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](char ch) { return islower(ch) || isdigit(ch) || ch == '_'; }))
          << what << ": key \"" << key << "\"";
      // A type code is also given as the text shows it.
      if (key == "type" && holder[key].is_number()) {
        ASSERT_TRUE(holder.contains("type_text")) << what;
        char text[16];
        snprintf(text, sizeof text, "0x%03x", holder[key].get<unsigned>());
        EXPECT_EQ(holder["type_text"], text) << what;
      }
    });
  }
}

// The command paths under `path` that the help of `path` lists.
std::vector<std::vector<std::string>> subcommands_in_help(const std::string& help) {
  std::vector<std::vector<std::string>> found;
  const size_t at = help.find("\nSubcommands:\n");
  if (at == std::string::npos) return found;
  std::istringstream lines(help.substr(at + 14));
  for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0;) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    found.push_back({name});
  }
  return found;
}

TEST_F(ToolTest, EveryCommandsHelpDescribesItsOptionsAndGivesExamples) {
  Outcome top = kqhal({"--help"});
  ASSERT_EQ(top.code, 0);
  EXPECT_NE(top.out.find("Exit codes:\n  0  success\n  1  failure"), std::string::npos) << top.out;
  std::vector<std::vector<std::string>> paths = subcommands_in_help(top.out);
  const std::string manual = slurp(KQHAL_MANUAL);
  EXPECT_EQ(manual.rfind(".TH KQHAL 1", 0), 0u);
  EXPECT_EQ(kqhal({"--manual"}).out, manual) << "the installed page is the tool's own";
  size_t leaves = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::vector<std::string> args = paths[i];
    std::string path = "kqhal";
    for (const std::string& w : args) path += " " + w;
    args.push_back("--help");
    Outcome r = kqhal(args);
    ASSERT_EQ(r.code, 0) << path;
    for (auto sub : subcommands_in_help(r.out)) {
      std::vector<std::string> deeper = paths[i];
      deeper.push_back(sub[0]);
      paths.push_back(deeper);
    }
    EXPECT_NE(r.out.find("\nExamples:\n  "), std::string::npos) << path;
    // An example of the command itself (a parent's may show a child).
    EXPECT_NE(r.out.find(path.substr(6)), std::string::npos) << path;
    // Every option and positional line carries a description after its
    // names: some text past the 30th column.
    std::istringstream lines(r.out);
    bool in_options = false;
    for (std::string line; std::getline(lines, line);) {
      if (line == "Options:" || line == "Positionals:") in_options = true;
      else if (line.empty() || line[0] != ' ') in_options = false;
      else if (in_options && line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ' && line.size() <= 30)
        ADD_FAILURE() << path << ": an option without a description: " << line;
    }
    std::string in_roff;
    for (char ch : path) in_roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
    EXPECT_NE(manual.find(".SS \"" + in_roff + "\""), std::string::npos) << path << " is in the manual page";
    if (subcommands_in_help(r.out).empty()) ++leaves;
  }
  EXPECT_GE(leaves, 27u) << "every command was reached";
}

TEST_F(ToolTest, QuietPrintsNothingButErrors) {
  const std::string data = file("q.bin", pattern(512, 7)).string();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-q", "disk", "write", "--node", "/dev/sdb", "-i", data, "--force"}, {"disks", "-q"}, {"-q", "nand", "map"}}) {
    Outcome r = on_board(args);
    EXPECT_EQ(r.code, 0) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, "") << args[1];
  }
  Outcome failing = on_board({"-q", "disk", "read", "--node", "/dev/sdq", "-o", "/dev/null"});
  EXPECT_EQ(failing.code, 1);
  EXPECT_EQ(failing.err, "kqhal: no storage device at /dev/sdq\n");
}

TEST_F(ToolTest, LogLevelSetsAndShowsTheThresholdAndTheVersionsThreeForms) {
  json level = json_of({"log-level", "--set", "0"});
  EXPECT_EQ(level["threshold"], 0);
  EXPECT_EQ(level["shows"], "DEBUG and above");
  const std::string banner = level["banner"];
  EXPECT_EQ(banner.rfind("KQTS-HALNVT-V2.1.08(R)[", 0), 0u) << banner;
  // kqHalGetVersion answers the bytes it wrote: the banner and its newline.
  EXPECT_EQ(level["banner_bytes"], banner.size() + 1);
  EXPECT_EQ(level["package"], "2.1.8");
  EXPECT_EQ(json_of({"log-level"})["threshold"], 5);
  // The threshold given to another command shows its lines down to it;
  // -v alone stops at NORM.
  Outcome info = on_board({"--log-level", "1", "disk", "read", "--node", "/dev/sdb", "-o", "/dev/null"});
  ASSERT_EQ(info.code, 0);
  EXPECT_NE(info.err.find("] INFO"), std::string::npos);
  Outcome norm = on_board({"-v", "disk", "read", "--node", "/dev/sdb", "-o", "/dev/null"});
  EXPECT_EQ(norm.err.find("] INFO"), std::string::npos);
  EXPECT_NE(norm.err.find("] NORM"), std::string::npos);
}

}  // namespace
}  // namespace kqhal_tool_test
