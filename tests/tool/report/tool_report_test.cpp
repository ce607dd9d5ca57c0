// The unit report on a board with trouble a field engineer reports: a
// factory-bad block in "raw", a block whose erases fail (moved onto a spare
// by the bad-block manager), a USB disk whose sector 0 cannot be read (the
// library cannot open it), and a "sys.info" record with a password and
// fields holding markup and a byte that is not UTF-8.
//
// The report's data must be what the views show (the same builders), its
// page one self-contained document that shows no secret and lets no text
// become markup, and, in a real browser (headless Chromium, with the
// network off), its tables and maps must read back as the data says: the
// DOM Chromium built, and the pixels of its screenshot.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>

#include "tool/report/png_image.h"
#include "tool/tool_fixture.h"

namespace kqhal_tool_test {
namespace {

constexpr char kPassword[] = "Sekr3t-pw";
constexpr char kHost[] = "ftp.<b>x</b>&co";
constexpr char kDescriptor[] = "d\xff<i>.ini";

// The fills of the map's cells, by the kind the JSON gives.
const std::map<std::string, std::string> kFills = {
    {"erased", "#e8e8e8"},     {"written", "#4caf50"},      {"bad", "#d32f2f"},          {"remapped", "#8e24aa"},
    {"spare_in_use", "#1e63c8"}, {"spare_free", "#80deea"}, {"spare_retired", "#ffb300"}, {"table_copy", "#3949ab"},
    {"table_copy_invalid", "#9e9e9e"}, {"slot_valid", "#00c853"}, {"slot_invalid", "#ff5252"}};

class ReportTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    fs::remove_all(board_);
    // Chip block 20 is "raw"'s block 8, chip block 22 its block 10.
    Outcome made = kqhal({"sim", "init", board_, "--bad-block", "20", "--failing-erase", "22", "--failing-read", "usb:0"});
    ASSERT_EQ(made.code, 0) << made.err;
    Outcome erased = on_board({"nand", "erase", "raw", "--bbm", "--force"});
    ASSERT_EQ(erased.code, 0) << erased.err;
    ASSERT_EQ(on_board({"emrg", "set-ftp", "--host", kHost, "--port", "21", "--user", "field", "--password-stdin"},
                       std::string(kPassword) + "\n")
                  .code,
              0);
    ASSERT_EQ(on_board({"emrg", "set-desc", kDescriptor}).code, 0);
  }

  json report_json() { return json_of({"report"}); }
};

// `j` without `key`.
json without(json j, const char* key) {
  j.erase(key);
  return j;
}

TEST_F(ReportTest, HoldsWhatTheViewsShow) {
  const json r = report_json();
  EXPECT_EQ(r["report"]["board"], json({{"kind", "simulated"}, {"dir", board_}}));

  // Versions: the tool's and library's as log-level gives them, the
  // board's kernel and module version files as its tree holds them.
  const json level = json_of({"log-level"});
  EXPECT_EQ(r["versions"]["tool"], level["package"]);
  EXPECT_EQ(r["versions"]["library"], level["banner"]);
  std::string proc_version = slurp(fs::path(board_) / "tree/proc/version");
  while (!proc_version.empty() && proc_version.back() == '\n') proc_version.pop_back();
  EXPECT_EQ(r["versions"]["kernel"], proc_version);
  ASSERT_EQ(r["versions"]["modules"].size(), 3u);
  EXPECT_EQ(r["versions"]["modules"][0], json({{"module", "kq_gpio_test"}, {"path", "/sys/module/kq_gpio_test/version"},
                                               {"version", "2021-06-18"}}));

  // Disks: each readable one as disk info shows it; the one that cannot be
  // opened keeps its place and says why, and is the report's one fault.
  const json& disks = r["disks"];
  ASSERT_EQ(disks.size(), 5u) << disks.dump(1);
  for (const json& d : disks) {
    if (d["node"] == "/dev/sdb") {
      EXPECT_EQ(d["type_text"], "0x502");
      EXPECT_EQ(d["port"], 1);
      EXPECT_TRUE(d["state"].is_null());
      EXPECT_EQ(d["error"], "cannot open /dev/sdb (0x502, port 1): sector 0 cannot be read: Input/output error");
      continue;
    }
    EXPECT_EQ(d, json_of({"disk", "info", "--node", d["node"]})["device"]) << d["node"];
  }
  EXPECT_EQ(r["faults"], json::array({{{"part", "disk /dev/sdb"}, {"error", disks[1]["error"]}}}));

  // NAND: each partition as nand info lists it, its map as nand map draws
  // it; the manager as bbm show gives it, with the blocks it takes as bad.
  const json info = json_of({"nand", "info"})["partitions"];
  const json maps = json_of({"nand", "map"})["partitions"];
  const json& parts = r["nand"]["partitions"];
  ASSERT_EQ(parts.size(), info.size());
  ASSERT_EQ(parts.size(), maps.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(without(parts[i], "map"), info[i]) << i;
    EXPECT_EQ(parts[i]["map"], maps[i]) << i;
  }
  EXPECT_EQ(parts[2]["bad_blocks"], json::array({8}));
  EXPECT_EQ(parts[2]["map"]["blocks"][10]["kind"], "remapped");
  const json& manager = r["nand"]["manager"];
  EXPECT_EQ(without(manager, "bad_blocks"), json_of({"bbm", "show"}));
  EXPECT_EQ(manager["bad_blocks"], json::array({8}));
  EXPECT_EQ(manager["spares"][0]["logical_block"], 10);

  // The record as sysinfo show gives it: the password masked.
  EXPECT_EQ(r["sysinfo"], json_of({"sysinfo", "show"}));
  EXPECT_EQ(r["sysinfo"]["param"]["emergency"]["ftp"]["password"], "********");
  EXPECT_TRUE(r["capture"].is_null());
}

TEST_F(ReportTest, PageStandsAloneShowsNoSecretAndEscapesEveryText) {
  const fs::path page_file = work_ / "unit.html";
  Outcome r = on_board({"report", "-o", page_file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "wrote the unit report into " + page_file.string() + ": 5 disks, 3 NAND partitions, 1 part not read\n");
  EXPECT_EQ(r.err, "not read for the report: disk /dev/sdb: cannot open /dev/sdb (0x502, port 1): sector 0 cannot be "
                   "read: Input/output error\n");
  const std::string page = slurp(page_file);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\""),
            std::string::npos);
  std::string lower = page;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  for (const char* fetches : {"<script", "<link", "<img", "<iframe", "<object", "<embed", "src=", "href=", "url(", "@import"})
    EXPECT_EQ(lower.find(fetches), std::string::npos) << fetches;

  // No secret in the page or the data; the texts from the board as text.
  const std::string data = on_board({"--json", "report"}).out;
  for (const std::string* text : {&page, &data}) EXPECT_EQ(text->find(kPassword), std::string::npos);
  EXPECT_NE(page.find("ftp.&lt;b&gt;x&lt;/b&gt;&amp;co port 21, user &quot;field&quot;, password &quot;********&quot;"),
            std::string::npos);
  EXPECT_NE(page.find("descriptor &quot;d\xEF\xBF\xBD&lt;i&gt;.ini&quot;"), std::string::npos);
  for (const char* markup : {"<b>", "<i>", "\xff"}) EXPECT_EQ(page.find(markup), std::string::npos) << markup;

  // Standard output takes the page; without a file or --json there is
  // nothing to give.
  Outcome to_stdout = on_board({"report", "-o", "-"});
  EXPECT_EQ(to_stdout.code, 0);
  EXPECT_EQ(to_stdout.out.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(to_stdout.err.find("wrote the unit report into standard output"), std::string::npos) << to_stdout.err;
  Outcome nothing = on_board({"report"});
  EXPECT_EQ(nothing.code, 2);
  EXPECT_EQ(first_line(nothing.err), "kqhal: report needs -o FILE (- for standard output), or --json for its data");
}

TEST_F(ReportTest, CapturedBoardCarriesItsCapture) {
  const std::string unit = (work_ / "unit").string();
  Outcome captured = on_board({"sim", "capture", unit});
  ASSERT_EQ(captured.code, 0) << captured.err;
  Outcome r = kqhal({"--json", "--board", unit, "report"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json j = json::parse(r.out);
  EXPECT_EQ(j["report"]["board"]["kind"], "captured");
  const json& capture = j["capture"];
  std::vector<std::string> nodes;
  for (const json& d : capture["disks"]) nodes.push_back(d["node"]);
  EXPECT_EQ(nodes, (std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/mmcblk0"}));
  EXPECT_EQ(capture["disks"][0]["scsi"], "answers ATA IDENTIFY");
  EXPECT_EQ(capture["flash"]["bad_blocks"], json::array({20}));
  ASSERT_EQ(capture["flash"]["partitions"].size(), 3u);
  EXPECT_EQ(capture["flash"]["partitions"][2]["name"], "raw");
  EXPECT_EQ(capture["flash"]["partitions"][2]["first_block"], 12);
  // The unit's remap table, replayed, is the unit's.
  EXPECT_EQ(j["nand"]["manager"]["spares"], report_json()["nand"]["manager"]["spares"]);

  Outcome page = kqhal({"--board", unit, "report", "-o", "-"});
  ASSERT_EQ(page.code, 0) << page.err;
  EXPECT_NE(page.out.find("<table id=\"capture-disks\">"), std::string::npos);
  EXPECT_NE(page.out.find("<td>/dev/mmcblk0</td><td class=\"n\">4 GiB</td>"), std::string::npos);
}

// ---- In a real browser --------------------------------------------------

// `program` found on PATH.
std::optional<std::string> on_path(const std::string& program) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// HTML text as it reads: tags dropped, character references decoded.
std::string text_of(const std::string& html) {
  std::string text;
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      i = html.find('>', i);
      i = i == std::string::npos ? html.size() : i + 1;
      continue;
    }
    if (html[i] == '&') {
      static const std::pair<const char*, const char*> kRefs[] = {
          {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
      bool decoded = false;
      for (const auto& [ref, ch] : kRefs) {
        if (html.compare(i, strlen(ref), ref) == 0) {
          text += ch;
          i += strlen(ref);
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    text += html[i++];
  }
  return text;
}

// The element `<tag id="id" ...>...</tag>` of `dom` (elements of these
// tags do not nest in the report), or "" when there is none.
std::string element(const std::string& dom, const std::string& tag, const std::string& id) {
  const size_t start = dom.find("<" + tag + " id=\"" + id + "\"");
  if (start == std::string::npos) return "";
  const size_t end = dom.find("</" + tag + ">", start);
  return end == std::string::npos ? "" : dom.substr(start, end + tag.size() + 3 - start);
}

// The rows of a table's body, each as the texts of its cells.
std::vector<std::vector<std::string>> body_rows(const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  const size_t body = table.find("<tbody>");
  for (size_t at = table.find("<tr", body); body != std::string::npos && at != std::string::npos;
       at = table.find("<tr", at + 1)) {
    const std::string row = table.substr(at, table.find("</tr>", at) - at);
    std::vector<std::string> cells;
    for (size_t c = row.find("<t", 3); c != std::string::npos; c = row.find("<t", c + 1)) {
      if (row.compare(c, 3, "<td") != 0 && row.compare(c, 3, "<th") != 0) continue;
      const size_t open = row.find('>', c) + 1;
      const size_t close = row.find("</t", open);
      cells.push_back(text_of(row.substr(open, close - open)));
    }
    rows.push_back(cells);
  }
  return rows;
}

// The fill of each cell of a map picture, by the block its title names.
std::map<uint32_t, std::string> cell_fills(const std::string& figure) {
  std::map<uint32_t, std::string> fills;
  for (size_t at = figure.find("<rect "); at != std::string::npos; at = figure.find("<rect ", at + 1)) {
    const size_t end = figure.find("</rect>", at);
    const std::string rect = figure.substr(at, end - at);
    const size_t title = rect.find("<title>block ");
    if (title == std::string::npos) continue;  // a legend's swatch
    const size_t fill = rect.find("fill=\"");
    fills[static_cast<uint32_t>(std::stoul(rect.substr(title + 13)))] = rect.substr(fill + 6, 7);
  }
  return fills;
}

// How many squares of `side` by `side` pixels of colour `rgb` the picture
// holds (their top left corners).
size_t squares(const PngImage& image, uint32_t rgb, uint32_t side) {
  const auto at = [&](uint32_t x, uint32_t y) { return image.pixels[size_t{y} * image.width + x]; };
  size_t found = 0;
  for (uint32_t y = 0; y + side <= image.height; ++y) {
    for (uint32_t x = 0; x + side <= image.width; ++x) {
      if (at(x, y) != rgb) continue;
      bool whole = true;
      for (uint32_t dy = 0; whole && dy < side; ++dy) {
        for (uint32_t dx = 0; whole && dx < side; ++dx) whole = at(x + dx, y + dy) == rgb;
      }
      found += whole;
    }
  }
  return found;
}

class BrowserTest : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    chromium_ = on_path("chromium");
    if (!chromium_) GTEST_SKIP() << "chromium is not installed (Debian's package chromium; scripts/setup.sh installs it)";
  }

  // Chromium on `page` with the network off: every host name resolves to
  // nothing, and every request would go to a proxy nowhere; no sandbox
  // only as root, where Chromium refuses one. Its home and profile are the
  // test's. Returns its exit code.
  int chromium(const fs::path& page, const std::vector<std::string>& action, const fs::path& out) {
    const fs::path home = work_ / "chromium-home";
    fs::remove_all(home);
    fs::create_directories(home);
    std::vector<std::string> args = {"timeout", "--kill-after=10", "120", *chromium_, "--headless", "--disable-gpu",
                                     "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--disable-dev-shm-usage", "--user-data-dir=" + (home / "profile").string(),
                                     "--proxy-server=127.0.0.1:1", "--host-resolver-rules=MAP * ~NOTFOUND",
                                     "--hide-scrollbars"};
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), action.begin(), action.end());
    args.push_back("file://" + page.string());
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
      dup2(::open("/dev/null", O_RDONLY), 0);
      dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
      dup2(::open((work_ / "chromium.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("timeout", argv.data());
      _exit(127);
    }
    return wait_for(pid);
  }

  std::optional<std::string> chromium_;
};

TEST_F(BrowserTest, BrowserRendersMapsAndTablesAsTheDataSays) {
  const fs::path page = work_ / "unit.html", dom_file = work_ / "dom.html", shot = work_ / "unit.png";
  ASSERT_EQ(on_board({"report", "-o", page}).code, 0);
  const json data = report_json();

  ASSERT_EQ(chromium(page, {"--dump-dom"}, dom_file), 0) << slurp(work_ / "chromium.err");
  const std::string dom = slurp(dom_file);
  ASSERT_NE(dom.find("</html>"), std::string::npos) << dom.substr(0, 400);
  EXPECT_EQ(dom.find("<script"), std::string::npos);

  // The disks, in the order and states of the data.
  const auto disks = body_rows(element(dom, "table", "disks"));
  ASSERT_EQ(disks.size(), data["disks"].size());
  for (size_t i = 0; i < disks.size(); ++i) {
    ASSERT_EQ(disks[i].size(), 10u);
    EXPECT_EQ(disks[i][0], data["disks"][i]["node"]);
    EXPECT_EQ(disks[i][3], data["disks"][i]["state"].is_null() ? "not opened" : "0 Device ok") << disks[i][0];
  }
  EXPECT_EQ(disks[1][9], "cannot open /dev/sdb (0x502, port 1): sector 0 cannot be read: Input/output error");
  EXPECT_EQ(disks[0][6], "64 GiB");

  // The partitions and their bad blocks.
  const auto parts = body_rows(element(dom, "table", "partitions"));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2][0], "mtd15");
  EXPECT_EQ(parts[2][1], "raw");
  EXPECT_EQ(parts[2][10], "8");

  // Each map drawn: one cell per block, in the colour of its kind.
  std::set<std::string> drawn;
  for (const json& p : data["nand"]["partitions"]) {
    const std::string id = "map-mtd" + std::to_string(p["index"].get<int>());
    const std::map<uint32_t, std::string> fills = cell_fills(element(dom, "figure", id));
    ASSERT_EQ(fills.size(), p["map"]["blocks"].size()) << id;
    for (const json& b : p["map"]["blocks"]) {
      EXPECT_EQ(fills.at(b["block"]), kFills.at(b["kind"])) << id << " block " << b["block"];
      drawn.insert(kFills.at(b["kind"]));
    }
  }
  EXPECT_EQ(drawn.size(), 6u) << "erased, bad, remapped, spare in use, table copy, valid slot";

  // The manager's tables.
  EXPECT_EQ(body_rows(element(dom, "table", "remapped")), (std::vector<std::vector<std::string>>{{"10", "47"}}));
  EXPECT_EQ(body_rows(element(dom, "table", "spares")),
            (std::vector<std::vector<std::string>>{{"0", "47", "REMAP", "0x4", "10"}}));
  const auto copies = body_rows(element(dom, "table", "copies"));
  ASSERT_EQ(copies.size(), 4u);
  for (const auto& c : copies) EXPECT_EQ(c[2], "generation 1 (in force)");

  // The record: its texts read as they are, none became an element.
  const std::string record = element(dom, "table", "record");
  const auto fields = body_rows(record);
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[5], (std::vector<std::string>{"ftp", std::string(kHost) + " port 21, user \"field\", password \"********\""}));
  EXPECT_EQ(fields[3][1], "flag 0, descriptor \"d\xEF\xBF\xBD<i>.ini\"");
  for (const char* tag : {"<b>", "<i>"}) EXPECT_EQ(record.find(tag), std::string::npos) << tag;

  // The screenshot: the page drawn, and in it every kind of cell the maps
  // hold, as whole cells (squares of 14 by 14 pixels of its colour): at
  // least one cell and its legend's swatch each.
  ASSERT_EQ(chromium(page, {"--window-size=1100,3000", "--screenshot=" + shot.string()}, work_ / "chromium.out"), 0)
      << slurp(work_ / "chromium.err");
  const PngImage image = decode_png(slurp(shot));
  ASSERT_EQ(image.width, 1100u);
  ASSERT_EQ(image.height, 3000u);
  EXPECT_GT(std::set<uint32_t>(image.pixels.begin(), image.pixels.end()).size(), 20u) << "a blank or flat picture";
  for (const std::string& fill : drawn)
    EXPECT_GE(squares(image, static_cast<uint32_t>(std::stoul(fill.substr(1), nullptr, 16)), 14), 2u) << fill;
}

}  // namespace
}  // namespace kqhal_tool_test
