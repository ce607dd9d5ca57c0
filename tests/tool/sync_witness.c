/* sync_witness: a library the tool's tests put in front of the C library
 * (LD_PRELOAD) to see what the tool syncs: each fsync and fdatasync is
 * passed on, and the path of the file it synced is appended to the file
 * named by KQHAL_SYNC_LOG ("fsync /tmp/x/dump.img"). */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* Appends "<call> <path of fd>" to the log, when one is named. */
static void note(const char* call, int fd) {
  const char* log = getenv("KQHAL_SYNC_LOG");
  if (!log) return;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return;
  path[n] = '\0';
  const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (out < 0) return;
  dprintf(out, "%s %s\n", call, path);
  close(out);
}

int fsync(int fd) {
  static int (*next)(int);
  if (!next) next = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  note("fsync", fd);
  return next(fd);
}

int fdatasync(int fd) {
  static int (*next)(int);
  if (!next) next = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  note("fdatasync", fd);
  return next(fd);
}
