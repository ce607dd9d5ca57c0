#include "tools/capture/capture.h"

#include "sim/board/board_store.h"
#include "tools/capture/capture_flash.h"
#include "tools/capture/capture_platform.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {

SectorRange parse_sector_range(const std::string& text) {
  const size_t plus = text.find('+');
  SectorRange r;
  if (plus == std::string::npos) {
    r.count = parse_number(text, "--with-data");
  } else {
    r.first = parse_number(text.substr(0, plus), "--with-data");
    r.count = parse_number(text.substr(plus + 1), "--with-data");
  }
  if (r.count == 0) throw UsageError("--with-data: at least one sector (COUNT or FIRST+COUNT)");
  return r;
}

int capture(Session& s, const CaptureOptions& o) {
  CaptureLog log;
  TreeReader tree;
  sim::BoardFile file;
  file.captured.emplace();
  sim::CapturedBoard& board = *file.captured;
  probe_platform(tree, log, board, file.loaded_modules);
  board.disks = probe_disks(tree, log, o.data);
  std::optional<FlashProbe> flash = probe_flash(tree, log);
  if (flash) board.nand = flash->nand;
  log.took("files", counted(tree.files(), "file") + " of /sys, /proc and the version announcements, as read");
  board.refused_files = tree.refused();
  Progress flash_progress("reading flash", flash ? flash->good_bytes : 0, s.quiet());
  Progress data_progress("reading disks", disk_data_bytes(board.disks), s.quiet());
  try {
    sim::write_captured_board(o.dir, file, tree.entries(), [&](sim::LiveBoard& live) {
      if (flash) {
        copy_flash(live, *flash, flash_progress, log);
        flash_progress.finish();
        settle_flash(live, *flash, log);
        board.nand = flash->nand;
      }
      copy_disk_data(live, board.disks, data_progress);
      data_progress.finish();
    });
  } catch (const ToolError&) {
    throw;
  } catch (const std::exception& e) {
    throw ToolError(e.what());
  }
  if (s.json()) {
    nlohmann::json j = log.json();
    j["board"] = o.dir;
    s.print_json(j);
  } else if (!s.quiet()) {
    log.print(s.out(), o.dir);
  }
  return 0;
}

}  // namespace kqhal::tools
