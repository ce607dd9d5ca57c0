#include "tools/capture/capture.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <filesystem>

#include "sim/board/board_store.h"
#include "tools/capture/capture_flash.h"
#include "tools/capture/capture_platform.h"
#include "tools/cli/interrupt.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

// The series of the kernel the tool runs on, from its release text: the
// captured board answers as that kernel where Linux changed since the
// board's own (sim/kernel/kernel_series.h).
sim::KernelSeries kernel_of(TreeReader& tree, CaptureLog& log) {
  std::optional<std::string> release = tree.peek("/proc/sys/kernel/osrelease");
  if (release && !release->empty() && release->back() == '\n') release->pop_back();
  const std::optional<sim::KernelSeries> series = release ? sim::KernelSeries::parse(*release) : std::nullopt;
  if (!series) {
    log.left_out("kernel", "/proc/sys/kernel/osrelease names no kernel series: the board answers as the board's own "
                           "kernel, " + sim::kBoardKernel.name());
    return sim::kBoardKernel;
  }
  log.took("kernel", "Linux " + *release + ": the board answers as the " + series->name() + " series");
  return *series;
}

}  // namespace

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

namespace {

// The directory a capture is built in: beside DIR, under a name of its own,
// so a capture that fails or is stopped leaves nothing where DIR is (and
// a retry finds it as it was), and DIR holds a board only once it is whole.
class BuildDirectory {
 public:
  // Checks that `dir` is missing or empty and makes the directory beside
  // it. Throws ToolError.
  explicit BuildDirectory(const std::filesystem::path& dir) : dir_(dir) {
    std::error_code ec;
    if (std::filesystem::exists(dir_, ec) && !(std::filesystem::is_directory(dir_, ec) && std::filesystem::is_empty(dir_, ec)))
      throw ToolError(dir_.string() + " is not empty");
    std::filesystem::path parent = dir_.parent_path();
    if (parent.empty()) parent = ".";
    std::filesystem::create_directories(parent, ec);
    if (ec) throw ToolError("cannot create " + parent.string() + ": " + ec.message());
    std::string pattern = (parent / ("." + dir_.filename().string() + ".capture-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw ToolError("cannot create a directory beside " + dir_.string() + ": " + strerror(errno));
    building_ = pattern;
  }
  ~BuildDirectory() {
    std::error_code ec;
    if (!building_.empty()) std::filesystem::remove_all(building_, ec);
  }
  BuildDirectory(const BuildDirectory&) = delete;
  BuildDirectory& operator=(const BuildDirectory&) = delete;

  const std::filesystem::path& path() const { return building_; }
  // Puts the finished board in DIR's place (an empty DIR is replaced).
  void finish() {
    if (::rename(building_.c_str(), dir_.c_str()) != 0)
      throw ToolError("cannot move the capture into " + dir_.string() + ": " + strerror(errno));
    building_.clear();
  }

 private:
  std::filesystem::path dir_, building_;
};

}  // namespace

int capture(Session& s, const CaptureOptions& o) {
  BuildDirectory building(o.dir);
  CaptureLog log;
  TreeReader tree;
  sim::BoardFile file;
  file.captured.emplace();
  sim::CapturedBoard& board = *file.captured;
  board.kernel = kernel_of(tree, log);
  probe_platform(tree, log, board, file.loaded_modules);
  board.disks = probe_disks(tree, log, o.data);
  std::optional<FlashProbe> flash = probe_flash(tree, log);
  if (flash) board.nand = flash->nand;
  log.took("files", counted(tree.files(), "file") + " of /sys, /proc and the version announcements, as read");
  board.refused_files = tree.refused();
  Progress flash_progress("reading flash", flash ? flash->good_bytes : 0, s.quiet());
  Progress data_progress("reading disks", disk_data_bytes(board.disks), s.quiet());
  // The board store reports what fails inside it as its own error; Ctrl-C
  // stays what it is.
  std::exception_ptr stopped;
  try {
    sim::write_captured_board(building.path(), file, tree.entries(), [&](sim::LiveBoard& live) {
      try {
        if (flash) {
          copy_flash(live, *flash, flash_progress, log);
          flash_progress.finish();
          settle_flash(live, *flash, log);
          board.nand = flash->nand;
        }
        copy_disk_data(live, board.disks, data_progress, log);
        data_progress.finish();
      } catch (const Interrupted&) {
        stopped = std::current_exception();
        throw;
      }
    });
  } catch (const ToolError&) {
    throw;
  } catch (const std::exception& e) {
    if (stopped) std::rethrow_exception(stopped);
    throw ToolError(e.what());
  }
  building.finish();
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
