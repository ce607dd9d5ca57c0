// Searching the output of a shell command for a text.
#pragma once

#include <stddef.h>

namespace kqhal::platform {

// Runs `cmd` through the shell and reads its output in pieces of at most
// 127 characters (one line, or a part of a longer one), logging each piece
// with texts[0] at "NORM". Returns 0 as soon as a piece contains one of the
// `count` texts (the command's pipe is then closed at once), -1 when none
// does or the command cannot be started ("popen" failure logged at "ERR").
// `cmd` and every text must not be null; `count` at least 1.
int search_command_output(const char* cmd, const char* const* texts, size_t count);

}  // namespace kqhal::platform
