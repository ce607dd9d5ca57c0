#include "tools/platform/library_banner.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "kqhal.h"

namespace kqhal::tools {

std::string library_banner(int* bytes_written) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "";
  fflush(stdout);
  const int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(fds[1], STDOUT_FILENO);
  *bytes_written = kqHalGetVersion();
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fds[1]);
  char text[256] = {};
  const ssize_t n = read(fds[0], text, sizeof text - 1);
  close(fds[0]);
  std::string banner(text, n > 0 ? static_cast<size_t>(n) : 0);
  while (!banner.empty() && banner.back() == '\n') banner.pop_back();
  return banner;
}

}  // namespace kqhal::tools
