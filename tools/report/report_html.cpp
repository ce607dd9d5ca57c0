#include "tools/report/report_html.h"

#include <map>
#include <vector>

#include "tools/cli/text_units.h"
#include "tools/nand/manager_view.h"
#include "tools/nand/map_render.h"
#include "tools/report/html_text.h"

namespace kqhal::tools {
namespace {

using nlohmann::json;

// The page's look: system fonts only, nothing fetched.
constexpr char kStyle[] = R"(
body { font-family: sans-serif; font-size: 14px; color: #111; background: #fff; margin: 24px; max-width: 1100px; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 18px; margin: 28px 0 8px; border-bottom: 1px solid #bbb; }
h3 { font-size: 15px; margin: 18px 0 6px; }
p.meta { color: #555; margin: 0; }
table { border-collapse: collapse; margin: 6px 0 12px; }
th, td { border: 1px solid #ccc; padding: 3px 8px; text-align: left; vertical-align: top; }
thead th { background: #eee; }
tbody th { background: #f6f6f6; font-weight: normal; }
td.n, th.n { text-align: right; }
td { font-family: monospace; }
tr.fault td, p.fault, #faults { background: #fdecea; }
#faults { border: 1px solid #c62828; padding: 4px 12px; }
#faults h2 { margin-top: 8px; }
p.ok { color: #1b5e20; }
figure { margin: 6px 0; }
@media print { section { break-inside: avoid-page; } }
)";

// A value from the report's data as a cell shows it: texts as they are,
// numbers in decimal, "-" for none.
std::string text_of(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
  if (v.is_null()) return "-";
  return v.dump();
}

// The cell of `j`'s `key`, "-" when it has none.
std::string text_of(const json& j, const char* key) { return j.contains(key) ? text_of(j[key]) : "-"; }

// The items of `list` one after another ("8, 10"), or `none`.
std::string joined(const json& list, const char* none = "none") {
  std::string text;
  for (const json& item : list) text += (text.empty() ? "" : ", ") + text_of(item);
  return text.empty() ? none : text;
}

// `j`'s number `key` in hexadecimal, at least `digits` wide; "-" for none.
std::string hex_of(const json& j, const char* key, int digits) {
  return j.contains(key) && j[key].is_number_unsigned() ? hex_text(j[key].get<uint64_t>(), digits) : "-";
}

// `j`'s byte count `key` in binary units ("64 GiB"); "-" for none.
std::string size_of(const json& j, const char* key) {
  return j.contains(key) && j[key].is_number_unsigned() ? human_size(j[key].get<uint64_t>()) : "-";
}

// One table: a header row, then rows of cells given as plain text (each
// escaped here); a numeric column is right-aligned. A row may be marked as
// a fault.
class HtmlTable {
 public:
  struct Column {
    const char* name;
    bool numeric = false;
  };
  HtmlTable(std::string id, std::vector<Column> columns) : id_(std::move(id)), columns_(std::move(columns)) {}
  void add(std::vector<std::string> cells, bool fault = false) { rows_.push_back({std::move(cells), fault}); }
  std::string html() const {
    std::string out = "<table id=\"" + html_escaped(id_) + "\"><thead><tr>";
    for (const Column& c : columns_) out += std::string(c.numeric ? "<th class=\"n\">" : "<th>") + c.name + "</th>";
    out += "</tr></thead><tbody>\n";
    for (const Row& r : rows_) {
      out += r.fault ? "<tr class=\"fault\">" : "<tr>";
      for (size_t i = 0; i < r.cells.size(); ++i) {
        const bool numeric = i < columns_.size() && columns_[i].numeric;
        out += std::string(numeric ? "<td class=\"n\">" : "<td>") + html_escaped(r.cells[i]) + "</td>";
      }
      out += "</tr>\n";
    }
    return out + "</tbody></table>\n";
  }

 private:
  struct Row {
    std::vector<std::string> cells;
    bool fault;
  };
  std::string id_;
  std::vector<Column> columns_;
  std::vector<Row> rows_;
};

// A table of names and values, one pair a row.
class PairTable {
 public:
  explicit PairTable(std::string id) : id_(std::move(id)) {}
  void add(const std::string& name, const std::string& value) { rows_.emplace_back(name, value); }
  std::string html() const {
    std::string out = "<table id=\"" + html_escaped(id_) + "\"><tbody>\n";
    for (const auto& [name, value] : rows_)
      out += "<tr><th scope=\"row\">" + html_escaped(name) + "</th><td>" + html_escaped(value) + "</td></tr>\n";
    return out + "</tbody></table>\n";
  }

 private:
  std::string id_;
  std::vector<std::pair<std::string, std::string>> rows_;
};

// <hN> of `text`.
std::string heading(int level, const std::string& text) {
  const std::string tag = "h" + std::to_string(level);
  return "<" + tag + ">" + html_escaped(text) + "</" + tag + ">\n";
}

// <p> of `text`, of class `css_class` when given.
std::string paragraph(const std::string& text, const char* css_class = nullptr) {
  return std::string(css_class ? "<p class=\"" + std::string(css_class) + "\">" : "<p>") + html_escaped(text) + "</p>\n";
}

// A part that could not be read: its reason, marked as a fault.
// Whether `part` is the place of a part not read ({"error": why}), and the
// paragraph that says so.
bool is_fault(const json& part) { return part.is_object() && part.contains("error"); }
std::string fault_text(const json& part) { return paragraph("not read: " + text_of(part, "error"), "fault"); }

// The <section> `id` around `body` (HTML already).
std::string section(const char* id, const std::string& body) {
  return std::string("<section id=\"") + id + "\">\n" + body + "</section>\n";
}

// "the board itself", or "captured board in DIR".
std::string board_text(const json& board) {
  const std::string kind = text_of(board, "kind");
  if (kind == "real") return "the board itself";
  return kind + " board in " + text_of(board, "dir");
}

// The page's title and what it was made of: tool, time, board.
std::string header_html(const json& d) {
  const json& r = d["report"];
  return "<header>\n" + heading(1, "Unit report") +
         paragraph("kqhal " + text_of(d["versions"], "tool") + ", generated " + text_of(r, "generated") + " on " +
                       board_text(r["board"]),
                   "meta") +
         "</header>\n";
}

// The parts not read, each with why; a line saying so when every part was.
std::string faults_html(const json& faults) {
  if (faults.empty()) return "<p id=\"faults-none\" class=\"ok\">Every part of the report was read.</p>\n";
  std::string list;
  for (const json& f : faults)
    list += "<li><strong>" + html_escaped(text_of(f, "part")) + "</strong>: " + html_escaped(text_of(f, "error")) + "</li>\n";
  return section("faults", heading(2, "Not read (" + std::to_string(faults.size()) + ")") + "<ul>\n" + list + "</ul>\n");
}

// A capability probe's result with what it means.
std::string probe_text(const json& result) {
  const int r = result.get<int>();
  return r == 1 ? "1, supported" : r == 0 ? "0, not supported" : std::to_string(r) + ", a version it needs is unreadable";
}

// The versions (versions_part), with the announced firmware's table.
std::string versions_html(const json& v) {
  if (is_fault(v)) return section("versions-part", heading(2, "Versions") + fault_text(v));
  PairTable t("versions");
  t.add("tool", "kqhal " + text_of(v, "tool"));
  t.add("library", text_of(v, "library"));
  t.add("kernel (/proc/version)", is_fault(v["kernel"]) ? "not read: " + text_of(v["kernel"], "error") : text_of(v["kernel"]));
  for (const json& m : v["modules"]) {
    const std::string value = m.contains("error")   ? "not read: " + text_of(m, "error")
                              : m.contains("missing") ? "none (" + text_of(m, "path") + " is missing)"
                                                      : text_of(m, "version");
    t.add("module " + text_of(m, "module"), value);
  }
  for (const json& p : v["capabilities"]) t.add("probe " + text_of(p, "probe"), probe_text(p["result"]));
  HtmlTable firmware("firmware", {{"TYPE", true}, {"NAME"}, {"VERSION"}, {"BUILT"}});
  for (const json& f : v["firmware"]) {
    const bool announced = f["announced"].get<bool>();
    firmware.add({text_of(f, "type"), text_of(f, "name"), announced ? text_of(f, "version_text") : "not announced",
                  announced ? text_of(f, "date") : "-"});
  }
  return section("versions-part", heading(2, "Versions") + t.html() + heading(3, "Firmware as the system announces it") +
                                      firmware.html());
}

// The disks as `disks` lists them, each fault in its row.
std::string disks_html(const json& disks) {
  if (is_fault(disks)) return section("disks-part", heading(2, "Disks") + fault_text(disks));
  HtmlTable t("disks", {{"NODE"}, {"TYPE"}, {"PORT", true}, {"STATE"}, {"VENDOR"}, {"MODEL"}, {"SIZE", true},
                        {"SECTOR", true}, {"FLAGS"}, {"NOTE"}});
  for (const json& d : disks) {
    std::string state = d["state"].is_null() ? "not opened" : text_of(d, "state") + " " + text_of(d, "state_text");
    std::string flags;
    if (d.value("ssd", false)) flags = "ssd";
    if (d.value("smr", false)) flags += flags.empty() ? "smr" : ",smr";
    const bool fault = d.contains("error");
    const auto or_dash = [](const std::string& t) { return t.empty() ? std::string("-") : t; };
    t.add({text_of(d, "node"), text_of(d, "type_text"), text_of(d, "port"), state, or_dash(text_of(d, "vendor")),
           or_dash(text_of(d, "product")), size_of(d, "size"), text_of(d, "sector_size"), flags.empty() ? "-" : flags,
           fault ? text_of(d, "error") : ""},
          fault);
  }
  return section("disks-part", heading(2, "Disks") + (disks.empty() ? paragraph("no storage device found") : t.html()));
}

// The blocks of `map` that have more to say than their kind: a remap, a
// spare's role, a table copy's generation, a slot's index, ECC events, a
// kernel mark on a block the manager uses.
std::string blocks_html(const PartitionMap& map) {
  HtmlTable t("blocks-mtd" + std::to_string(map.index),
              {{"BLOCK", true}, {"OFFSET"}, {"KIND"}, {"NOTE"}, {"ECC-CORRECTED", true}, {"ECC-FAILED", true}});
  size_t rows = 0;
  for (const MapCell& c : map.cells) {
    const bool ecc = c.ecc_failed && (*c.ecc_failed || *c.ecc_corrected);
    const bool marked = c.bad && c.kind != CellKind::kBad;
    if (c.note.empty() && !ecc && !marked && c.kind != CellKind::kBad) continue;
    std::string note = c.note;
    if (marked) note += (note.empty() ? "" : "; ") + std::string("the kernel marks it bad");
    t.add({std::to_string(c.block), hex_text(uint64_t{c.block} * map.block_size, 8), kind_info(c.kind).legend, note,
           c.ecc_corrected ? std::to_string(*c.ecc_corrected) : "-", c.ecc_failed ? std::to_string(*c.ecc_failed) : "-"},
          c.kind == CellKind::kBad || (c.ecc_failed && *c.ecc_failed));
    ++rows;
  }
  return rows ? t.html() : paragraph("every block is good, and none has more to say");
}

// The SVG picture of one map, without its XML declaration (it sits inside
// the page).
std::string picture_of(const PartitionMap& map) {
  std::string svg = map_svg({map});
  if (svg.rfind("<?xml", 0) == 0) svg.erase(0, svg.find('\n') + 1);
  return "<figure id=\"map-mtd" + std::to_string(map.index) + "\">\n" + svg + "</figure>\n";
}

// The partitions as `nand info` lists them, then each one's map and the
// blocks that have more to say; `maps` holds the pictures, by MTD number.
std::string partitions_html(const json& nand, const std::vector<PartitionMap>& maps) {
  if (is_fault(nand)) return section("nand", heading(2, "NAND partitions") + fault_text(nand));
  HtmlTable t("partitions", {{"DEV"}, {"NAME"}, {"SIZE", true}, {"ADDRESS"}, {"BLOCK", true}, {"PAGE", true},
                             {"SPARE", true}, {"RO", true}, {"ECC-CORRECTED", true}, {"ECC-FAILED", true},
                             {"BAD-BLOCKS"}, {"NOTE"}});
  std::map<int, const PartitionMap*> by_index;
  for (const PartitionMap& m : maps) by_index[m.index] = &m;
  std::string pictures;
  for (const json& p : nand["partitions"]) {
    const bool fault = p.contains("error");
    t.add({"mtd" + text_of(p, "index"), text_of(p, "name"), size_of(p, "size"), hex_of(p, "address", 8),
           size_of(p, "block_size"), text_of(p, "page_size"), text_of(p, "spare_size"),
           p.contains("writable") ? (p["writable"].get<bool>() ? "0" : "1") : "-", text_of(p, "ecc_corrected"),
           text_of(p, "ecc_failed"), p.contains("bad_blocks") ? joined(p["bad_blocks"]) : "-",
           fault ? text_of(p, "error") : ""},
          fault);
    const int index = p["index"].get<int>();
    pictures += "<section class=\"partition\" id=\"mtd" + std::to_string(index) + "\">\n" +
                heading(3, "\"" + text_of(p, "name") + "\" (" + text_of(p, "node") + ")");
    if (is_fault(p["map"]) || !by_index.count(index)) {
      pictures += fault_text(p["map"]);
    } else {
      pictures += picture_of(*by_index[index]) + blocks_html(*by_index[index]);
    }
    pictures += "</section>\n";
  }
  const std::string table = nand["partitions"].empty() ? paragraph("the kernel lists no MTD partition") : t.html();
  return section("nand", heading(2, "NAND partitions") +
                             paragraph("ECC counters as the kernel counted them before this report read the flash; "
                                       "the maps add what each block's read met.") +
                             table + pictures);
}

// A stored copy of the remap table from the report's data, to say its
// state as `bbm show` does.
TableCopy copy_of(const json& c) {
  TableCopy copy;
  copy.written = c["written"].get<bool>();
  copy.valid = c["valid"].get<bool>();
  copy.generation = c["generation"].get<uint32_t>();
  copy.current = c["current"].get<bool>();
  return copy;
}

// The bad-block manager of "raw" as `bbm show` gives it: the table's
// generation and region, the remapped blocks, spares and stored copies; ""
// without "raw".
std::string manager_html(const json& m) {
  if (m.is_null()) return "";
  std::string body = heading(2, "Bad-block manager of \"raw\"");
  if (is_fault(m)) return section("manager", body + fault_text(m));
  const uint32_t generation = m["generation"].get<uint32_t>();
  body += paragraph("remap table generation " + std::to_string(generation) + (generation == 0 ? " (never stored)" : "") +
                    ", region " + hex_of(m, "region_offset", 8) + "+" + hex_of(m, "region_length", 1) + ", " +
                    counted(m["logical_blocks"].get<uint32_t>(), "logical block") + ", " +
                    counted(m["spares"].size(), "spare block") + ", " +
                    counted(m["remapped_count"].get<uint32_t>(), "logical block") + " remapped at least once");
  HtmlTable remapped("remapped", {{"LOGICAL-BLOCK", true}, {"SPARE-BLOCK", true}});
  HtmlTable spares("spares", {{"ENTRY", true}, {"BLOCK", true}, {"STATE"}, {"FLAG"}, {"LOGICAL-BLOCK", true}});
  size_t moved = 0;
  for (const json& s : m["spares"]) {
    if (s["state"].get<int>() == 2) {
      remapped.add({text_of(s, "logical_block"), text_of(s, "block")});
      ++moved;
    }
    spares.add({text_of(s, "entry"), text_of(s, "block"), text_of(s, "state_text"), text_of(s, "flag_text"),
                text_of(s, "logical_block")});
  }
  HtmlTable copies("copies", {{"COPY", true}, {"BLOCK", true}, {"STATE"}});
  for (const json& c : m["copies"]) copies.add({text_of(c, "copy"), text_of(c, "block"), copy_of(c).state_text()});
  body += heading(3, "Remapped blocks") + (moved ? remapped.html() : paragraph("none"));
  body += paragraph("bad in the manager's view: " + joined(m["bad_blocks"]));
  body += heading(3, "Spare blocks") + spares.html() + heading(3, "Stored copies of the table") + copies.html();
  return section("manager", body);
}

// The "sys.info" record as `sysinfo show` gives it, passwords masked.
std::string record_html(const json& r) {
  std::string body = heading(2, "\"sys.info\" record");
  if (is_fault(r)) return section("sysinfo", body + fault_text(r));
  const json &h = r["header"], &p = r["param"], &e = p["exec"], &m = p["emergency"];
  PairTable t("record");
  t.add("record", "index " + text_of(h, "index") + ", " + text_of(h, "length") + " bytes, format " +
                      text_of(h, "version") + ", crc " + text_of(h, "crc_text"));
  t.add("exec", "flag " + text_of(e, "flag") + ", result " + text_of(e, "result") + ", code info type " +
                    text_of(e, "code_info_type") + ", image at chip address " + hex_of(e, "address", 8));
  t.add("abnormal resets", text_of(p, "abnormal_resets"));
  t.add("emergency", "flag " + text_of(m, "flag") + ", descriptor \"" + text_of(m, "desc_file") + "\"");
  t.add("network", "apn \"" + text_of(m["net"], "apn") + "\", user \"" + text_of(m["net"], "user") + "\", password \"" +
                       text_of(m["net"], "password") + "\"");
  t.add("ftp", text_of(m["ftp"], "host") + " port " + text_of(m["ftp"], "port") + ", user \"" +
                   text_of(m["ftp"], "user") + "\", password \"" + text_of(m["ftp"], "password") + "\"");
  HtmlTable versions("record-versions", {{"NAME"}, {"VERSION"}, {"BUILT"}});
  for (const json& v : p["versions"]) versions.add({text_of(v, "name"), text_of(v, "version_text"), text_of(v, "date")});
  return section("sysinfo", body + paragraph("passwords are masked") + t.html() +
                                heading(3, "Versions stored in the record") + versions.html());
}

// "0+16, 2048+8": sector ranges {first, count}, or "none".
std::string ranges_text(const json& ranges) {
  std::string text;
  for (const json& r : ranges) text += (text.empty() ? "" : ", ") + text_of(r[0]) + "+" + text_of(r[1]);
  return text.empty() ? "none" : text;
}

// What a captured board holds of its unit (capture_part); "" on another
// board.
std::string capture_html(const json& c) {
  if (c.is_null()) return "";
  std::string body = heading(2, "Capture");
  if (is_fault(c)) return section("capture", body + fault_text(c));
  body += paragraph("what this captured board holds of the unit it was taken from");
  HtmlTable disks("capture-disks", {{"NODE"}, {"SIZE", true}, {"SECTOR", true}, {"OPENS"}, {"READ-ONLY"}, {"SCSI"},
                                    {"DATA (SECTORS)"}});
  for (const json& d : c["disks"]) {
    disks.add({text_of(d, "node"), size_of(d, "size"), text_of(d, "sector_size"),
               d["opens"].get<bool>() ? "yes" : "no (" + text_of(d, "open_error") + ")",
               d["write_protected"].get<bool>() ? "write-protected" : text_of(d, "read_only"), text_of(d, "scsi"),
               ranges_text(d["data"])});
  }
  body += heading(3, "Disks") + (c["disks"].empty() ? paragraph("none") : disks.html());
  body += heading(3, "Flash");
  if (c["flash"].is_null()) {
    body += paragraph("the unit's kernel showed no NAND partition");
  } else {
    const json& f = c["flash"];
    body += paragraph(text_of(f, "block_count") + " blocks of " + text_of(f, "pages_per_block") + " pages of " +
                      text_of(f, "page_size") + "+" + text_of(f, "spare_size") + " bytes, ECC " +
                      text_of(f, "ecc_strength") + " bit per " + text_of(f, "ecc_step_size") + " bytes" +
                      (f["ecc_modelled"].get<bool>() ? "" : " (shown, not computed)") + "; bad blocks: " +
                      joined(f["bad_blocks"]) + "; bad-block table blocks: " + joined(f["bbt_blocks"]));
    HtmlTable parts("capture-partitions", {{"DEV"}, {"NAME"}, {"FIRST-BLOCK", true}, {"BLOCKS", true}, {"RO"},
                                           {"ECC-CORRECTED", true}, {"ECC-FAILED", true}});
    for (const json& p : f["partitions"]) {
      parts.add({"mtd" + text_of(p, "index"), text_of(p, "name"), text_of(p, "first_block"), text_of(p, "block_count"),
                 text_of(p, "read_only"), text_of(p, "ecc_corrected"), text_of(p, "ecc_failed")});
    }
    body += parts.html();
  }
  const std::string modules = joined(c["modules"], "");
  body += heading(3, "Modules") +
          paragraph(c["lsmod_present"].get<bool>() ? counted(c["modules"].size(), "module") + " loaded" +
                                                         (modules.empty() ? "" : ": " + modules)
                                                   : "the unit's shell did not know lsmod") +
          paragraph("control drivers: " + joined(c["control_devices"]));
  HtmlTable refused("refused", {{"PATH"}, {"WHY"}});
  for (const json& f : c["refused_files"]) refused.add({text_of(f, "path"), text_of(f, "why")});
  body += heading(3, "Files the unit's kernel refused") +
          (c["refused_files"].empty() ? paragraph("none") : refused.html());
  return section("capture", body);
}

}  // namespace

std::string unit_report_html(const UnitReport& report) {
  const json& d = report.data;
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         // Nothing may be fetched or run: the page is whole as it is.
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
         "<title>Unit report, " + html_escaped(text_of(d["report"], "generated")) + "</title>\n"
         "<style>" + kStyle + "</style>\n</head>\n<body>\n" +
         header_html(d) + faults_html(d["faults"]) + versions_html(d["versions"]) + disks_html(d["disks"]) +
         partitions_html(d["nand"], report.maps) + manager_html(d["nand"].value("manager", json(nullptr))) +
         record_html(d["sysinfo"]) + capture_html(d["capture"]) + "</body>\n</html>\n";
}

}  // namespace kqhal::tools
