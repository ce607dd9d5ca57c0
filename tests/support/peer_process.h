// Another process of the test program: forked when made, before the test
// opens what it competes for, it runs the steps it is sent one at a time
// and answers each with one byte. It is another process as far as the
// kernel is concerned (its own descriptors, locks and library state, a
// copy of the parent's memory as it was at the fork); it leaves with
// _exit, so nothing of the parent's is torn down twice.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kqhal::test {

class PeerProcess {
 public:
  // `step` gets each command byte and gives the answer byte.
  explicit PeerProcess(std::function<char(char)> step) {
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(to[1]);
      ::close(from[0]);
      char command = 0;
      while (::read(to[0], &command, 1) == 1) {
        const char answer = step(command);
        if (::write(from[1], &answer, 1) != 1) break;
      }
      _exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~PeerProcess() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool running() const { return pid_ > 0 && to_ >= 0; }
  // Sends `command` and waits for the answer ('\0' when the peer is gone).
  char ask(char command) {
    send(command);
    return answer();
  }
  void send(char command) {
    if (::write(to_, &command, 1) != 1) return;
  }
  // The answer to the last command sent, waited for.
  char answer() {
    char a = 0;
    return ::read(from_, &a, 1) == 1 ? a : '\0';
  }
  // Whether an answer comes within `ms` (a peer that must still be waiting
  // gives none while what it waits for is held).
  bool answers_within(int ms) {
    pollfd p{from_, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  // The peer dies at once (SIGKILL), as a process killed by the system.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

}  // namespace kqhal::test
