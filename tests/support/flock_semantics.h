// One table of Linux's advisory-lock (flock) semantics, run against two
// targets: a device node of the simulated board (unit tier) and real files
// of the host (linux tier: a device node made with mknod, and a plain
// file). Both must give every row's answers; where they differ, the
// simulator is wrong. The answers are those of Linux 6.x (measured on the
// host kernel of the linux tier).
//
// A row is a short script over descriptors of one file, opened through the
// target's kernel as the library opens its lock descriptors (read-only,
// close-on-exec), and over child processes (fork) that open their own
// descriptors or use the ones they inherited.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "os/kernel.h"

namespace kqhal::test {

struct FlockTarget {
  os::Kernel& kernel;
  std::string path;
};

struct FlockStep {
  enum Kind {
    kOpen,            // descriptor `fd` = a new open of the file
    kLock,            // flock(descriptor `fd`, op): `expect` is 0 or the errno
    kClose,           // closes descriptor `fd`
    kLockClosed,      // flock on descriptor `fd` after it was closed: EBADF
    kChildTries,      // a child process's own open tries `op`
    kChildInherits,   // a child tries `op` on descriptor `fd` it inherited
    // The next two children first close what they inherited, as another
    // process has none of this one's opens.
    kChildHolds,      // a child takes LOCK_EX on its own open and stays
    kChildKilled,     // that child is killed (SIGKILL) and reaped
    kChildWaits,      // a child waits for LOCK_EX on its own open, then exits 0
    kChildStillWaits, // the waiting child has not finished
    kChildGotIt,      // the waiting child finished with success
  };
  Kind kind;
  int fd = 0;
  int op = 0;
  int expect = 0;
};

struct FlockRow {
  const char* what;
  std::vector<FlockStep> steps;
};

inline const std::vector<FlockRow>& flock_rows() {
  using S = FlockStep;
  constexpr int EX = LOCK_EX | LOCK_NB, SH = LOCK_SH | LOCK_NB;
  static const std::vector<FlockRow> rows = {
      {"a second open is refused an exclusive lock, within one process",
       {{S::kOpen, 0}, {S::kOpen, 1}, {S::kLock, 0, EX}, {S::kLock, 1, EX, EWOULDBLOCK}, {S::kLock, 1, SH, EWOULDBLOCK}}},
      {"shared locks go together and keep an exclusive one out",
       {{S::kOpen, 0}, {S::kOpen, 1}, {S::kOpen, 2}, {S::kLock, 0, SH}, {S::kLock, 1, SH}, {S::kLock, 2, EX, EWOULDBLOCK}}},
      {"a holder locks again, converts, and unlocks what it does not hold",
       {{S::kOpen, 0}, {S::kOpen, 1}, {S::kLock, 0, EX}, {S::kLock, 0, EX}, {S::kLock, 0, SH}, {S::kLock, 1, SH},
        {S::kLock, 0, EX, EWOULDBLOCK}, {S::kLock, 1, LOCK_UN}, {S::kLock, 1, LOCK_UN}, {S::kLock, 0, EX}}},
      {"a conversion that fails has let go of the lock it had",
       {{S::kOpen, 0}, {S::kOpen, 1}, {S::kOpen, 2}, {S::kLock, 0, SH}, {S::kLock, 1, SH}, {S::kLock, 0, EX, EWOULDBLOCK},
        {S::kLock, 1, LOCK_UN}, {S::kLock, 2, EX}}},
      {"unlocking or closing lets the next one in",
       {{S::kOpen, 0}, {S::kOpen, 1}, {S::kLock, 0, EX}, {S::kLock, 0, LOCK_UN}, {S::kLock, 1, EX},
        {S::kClose, 1}, {S::kLock, 0, EX}}},
      {"operations that are not one of shared, exclusive or unlock",
       {{S::kOpen, 0}, {S::kLock, 0, 0, EINVAL}, {S::kLock, 0, LOCK_NB, EINVAL}, {S::kLock, 0, LOCK_SH | LOCK_EX, EINVAL},
        {S::kLock, 0, 0x40, EINVAL}, {S::kClose, 0}, {S::kLockClosed, 0, EX, EBADF}}},
      {"another process is refused while the lock is held and gets it once it is let go",
       {{S::kOpen, 0}, {S::kLock, 0, EX}, {S::kChildTries, 0, EX, EWOULDBLOCK}, {S::kChildTries, 0, SH, EWOULDBLOCK},
        {S::kLock, 0, SH}, {S::kChildTries, 0, SH}, {S::kClose, 0}, {S::kChildTries, 0, EX}}},
      {"a forked child shares the lock of the descriptors it inherited",
       {{S::kOpen, 0}, {S::kOpen, 1}, {S::kLock, 0, EX}, {S::kChildInherits, 0, EX}, {S::kChildInherits, 1, EX, EWOULDBLOCK},
        {S::kLock, 1, EX, EWOULDBLOCK}}},
      {"the kernel drops the lock of a process that dies",
       {{S::kOpen, 0}, {S::kChildHolds}, {S::kLock, 0, EX, EWOULDBLOCK}, {S::kChildKilled}, {S::kLock, 0, EX}}},
      {"a blocking lock waits for the holder",
       {{S::kOpen, 0}, {S::kLock, 0, EX}, {S::kChildWaits}, {S::kChildStillWaits}, {S::kClose, 0}, {S::kChildGotIt}}},
  };
  return rows;
}

// What a child reports as its exit status: 0, or the errno of its failure.
inline int child_status(int rc) { return rc == 0 ? 0 : (errno ? errno : 255); }

// Runs one row on `target`; failures name the row and the step.
inline void run_flock_row(const FlockTarget& target, const FlockRow& row) {
  SCOPED_TRACE(row.what);
  os::Kernel& k = target.kernel;
  auto open_one = [&] { return k.open(target.path.c_str(), O_RDONLY | O_CLOEXEC, 0); };
  std::map<int, int> fds;  // row index -> descriptor
  std::vector<int> closed;
  pid_t holder = -1, waiter = -1;
  // Runs `body` in a child and returns its exit status (-1 when it did
  // not exit). The child leaves with _exit: nothing of the parent's is
  // torn down twice.
  auto close_inherited = [&] {
    for (auto& [index, fd] : fds) k.close(fd);
  };
  auto in_child = [&](auto body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (size_t i = 0; i < row.steps.size(); ++i) {
    const FlockStep& s = row.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (s.kind) {
      case FlockStep::kOpen:
        fds[s.fd] = open_one();
        ASSERT_GE(fds[s.fd], 0) << target.path << ": " << strerror(errno);
        break;
      case FlockStep::kLock: {
        errno = 0;
        const int rc = k.flock(fds.at(s.fd), s.op);
        EXPECT_EQ(rc == 0 ? 0 : errno, s.expect) << "flock(" << s.fd << ", " << s.op << ") = " << rc;
        break;
      }
      case FlockStep::kClose:
        EXPECT_EQ(k.close(fds.at(s.fd)), 0);
        closed.push_back(fds[s.fd]);
        fds.erase(s.fd);
        break;
      case FlockStep::kLockClosed:
        errno = 0;
        EXPECT_EQ(k.flock(closed.back(), s.op), -1);
        EXPECT_EQ(errno, s.expect);
        break;
      case FlockStep::kChildTries:
        EXPECT_EQ(in_child([&] {
                    const int fd = open_one();
                    return fd < 0 ? 254 : child_status(k.flock(fd, s.op));
                  }),
                  s.expect);
        break;
      case FlockStep::kChildInherits:
        EXPECT_EQ(in_child([&] { return child_status(k.flock(fds.at(s.fd), s.op)); }), s.expect);
        break;
      case FlockStep::kChildHolds: {
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        holder = fork();
        if (holder == 0) {
          close_inherited();
          const int fd = open_one();
          const char held = fd >= 0 && k.flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
          if (::write(ready[1], &held, 1) != 1) _exit(1);
          for (;;) pause();
        }
        ::close(ready[1]);
        char held = 0;
        EXPECT_EQ(::read(ready[0], &held, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(held, 'y') << "the child took the lock";
        break;
      }
      case FlockStep::kChildKilled:
        ASSERT_GT(holder, 0);
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        holder = -1;
        break;
      case FlockStep::kChildWaits:
        waiter = fork();
        if (waiter == 0) {
          close_inherited();
          const int fd = open_one();
          _exit(fd < 0 ? 254 : child_status(k.flock(fd, LOCK_EX)));
        }
        break;
      case FlockStep::kChildStillWaits: {
        // Time to reach its flock; while the lock is held it cannot finish.
        usleep(50 * 1000);
        EXPECT_EQ(waitpid(waiter, nullptr, WNOHANG), 0) << "the child finished while the lock was held";
        break;
      }
      case FlockStep::kChildGotIt: {
        int status = 0;
        ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        waiter = -1;
        break;
      }
    }
    if (::testing::Test::HasFatalFailure()) break;
  }
  if (holder > 0) kill(holder, SIGKILL), waitpid(holder, nullptr, 0);
  if (waiter > 0) kill(waiter, SIGKILL), waitpid(waiter, nullptr, 0);
  for (auto& [index, fd] : fds) k.close(fd);
}

inline void run_flock_semantics(const FlockTarget& target) {
  for (const FlockRow& row : flock_rows()) run_flock_row(target, row);
}

}  // namespace kqhal::test
