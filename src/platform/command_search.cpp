// Searching a command's output line by line.
#include "platform/command_search.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "kqhal.h"
#include "os/kernel.h"

namespace kqhal::platform {
namespace {

// Output is read in pieces of at most this many characters.
constexpr size_t kPieceSize = 128;

// The match is case-sensitive and may lie anywhere in the piece: "usb" is found in "usb_storage".
bool contains_any(const char* piece, const char* const* texts, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (strstr(piece, texts[i])) return true;
  }
  return false;
}

}  // namespace

int search_command_output(const char* cmd, const char* const* texts, size_t count) {
  FILE* stream = os::kernel().popen(cmd, "r");
  if (!stream) {
    // Saved at once, since later calls may change errno.
    const int err = errno;
    hal_debug(core::kErr, "popen %s error(%d)=%s\n", cmd, err, strerror(err));
    return -1;
  }
  int result = -1;
  char piece[kPieceSize];
  // A 200-character line arrives as 127 characters, then the other 73 with the newline.
  while (fgets(piece, sizeof piece, stream)) {
    hal_debug(core::kNorm, "%s research_str:%s\n", piece, texts[0]);
    if (contains_any(piece, texts, count)) {
      result = 0;
      break;
    }
  }
  // Reached after a match and at the end of output alike; the command's exit status does not
  // affect the result.
  os::kernel().pclose(stream);
  return result;
}

}  // namespace kqhal::platform

extern "C" int ResearchCmdRuslt(const char* cmd, const char* research_str) {
  if (!cmd || !research_str) return -1;
  // The parameter's own address serves as an array of one text.
  return kqhal::platform::search_command_output(cmd, &research_str, 1);
}
