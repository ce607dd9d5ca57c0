/*
 * Gathers what a capture took, found absent, was refused and left out in four lists, and renders
 * them either as indented text or as JSON. The adding methods append and check nothing, so entries
 * keep the order they came in and duplicates stay. Grouping by heading happens when a rendering
 * runs, and neither rendering changes the lists.
 */
#include "tools/capture/capture_log.h"

#include <algorithm>

namespace kqhal::tools {

void CaptureLog::took(const std::string& heading, const std::string& line) { taken_.push_back({heading, line}); }

void CaptureLog::absent(const std::string& what) { absent_.push_back(what); }

void CaptureLog::refused(const std::string& what, const std::string& why) { refused_.push_back({what, why}); }

void CaptureLog::left_out(const std::string& what, const std::string& why) { left_out_.push_back({what, why}); }

void CaptureLog::print(FILE* out, const std::string& dir) const {
  fprintf(out, "captured the board into %s (readable by its owner only)\n", dir.c_str());
  // The headings of a capture in the order of the board's make-up, then
  // any other in the order they came.
  std::vector<std::string> headings = {"files", "disks", "flash", "modules"};
  // A heading outside the fixed four joins the list at its first line; the find keeps later lines
  // under it from printing the whole group again.
  for (const Line& l : taken_) {
    if (std::find(headings.begin(), headings.end(), l.heading) == headings.end()) headings.push_back(l.heading);
  }
  for (const std::string& h : headings) {
    if (std::none_of(taken_.begin(), taken_.end(), [&](const Line& l) { return l.heading == h; })) continue;
    fprintf(out, "  %s:\n", h.c_str());
    for (const Line& l : taken_) {
      if (l.heading == h) fprintf(out, "    %s\n", l.text.c_str());
    }
  }
  if (!absent_.empty()) {
    fprintf(out, "not on this board (the captured board shows none either):\n");
    for (const std::string& a : absent_) fprintf(out, "  %s\n", a.c_str());
  }
  if (!refused_.empty()) {
    fprintf(out, "refused by this board (the captured board refuses each the same way):\n");
    for (const Line& l : refused_) fprintf(out, "  %s: %s\n", l.heading.c_str(), l.text.c_str());
  }
  // Printed even when the list is empty, so that the summary says "nothing" outright.
  fprintf(out, "left out:%s\n", left_out_.empty() ? " nothing" : "");
  for (const Line& l : left_out_) fprintf(out, "  %s: %s\n", l.heading.c_str(), l.text.c_str());
}

nlohmann::json CaptureLog::json() const {
  nlohmann::json taken = nlohmann::json::object(), refused = nlohmann::json::array(), left = nlohmann::json::array();
  // The first push_back turns the null entry of a new heading into an array. With nothing taken
  // the value stays an empty object, not null.
  for (const Line& l : taken_) taken[l.heading].push_back(l.text);
  for (const Line& l : refused_) refused.push_back({{"what", l.heading}, {"why", l.text}});
  for (const Line& l : left_out_) left.push_back({{"what", l.heading}, {"why", l.text}});
  return {{"captured", taken}, {"absent", absent_}, {"refused", refused}, {"left_out", left}};
}

}  // namespace kqhal::tools
