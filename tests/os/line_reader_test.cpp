// The line reader of the kernel boundary: lines into caller-sized buffers,
// their whole length as getline() gives it, reads the system interrupts.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "os/line_reader.h"
#include "os/unique_fd.h"
#include "sim/kernel/board.h"

namespace kqhal {
namespace {

// A board whose reads of one file are interrupted by a signal once, before
// the read numbered `interrupted_read` (1 for the first) moves any byte.
class InterruptingBoard : public sim::Board {
 public:
  ssize_t read(int fd, void* buf, size_t len) override {
    if (path_of(fd) == path && ++reads == interrupted_read) {
      errno = EINTR;
      return -1;
    }
    return sim::Board::read(fd, buf, len);
  }
  std::string path;
  int interrupted_read = 0;
  int reads = 0;
};

TEST(LineReader, LinesAreCutToTheBufferAndReportTheirWholeLength) {
  sim::ScopedBoard board;
  board->write_file("/proc/lines", "abcdef\nxyz\n\nlast");
  os::UniqueFd fd(os::kernel().open("/proc/lines", O_RDONLY | O_CLOEXEC));
  os::LineReader reader(fd.get());
  char buf[8];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(reader.next(buf, 4), 7);  // "abcdef\n" in four bytes
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], '#') << "the NUL stays inside the four bytes";
  EXPECT_EQ(reader.next(buf, 1), 4) << "a one-byte buffer still counts the line";
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(reader.next(buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "\n");
  EXPECT_EQ(reader.next(buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "last");
  EXPECT_EQ(reader.next(buf, sizeof buf), -1) << "end of file";
}

TEST(LineReader, AnInterruptedReadDoesNotEndTheLine) {
  InterruptingBoard board;
  os::ScopedKernel scope(board);
  const std::string line = std::string(700, 'x') + "\n";  // more than one read of the reader
  board.write_file("/proc/long", line + "next\n");
  board.path = "/proc/long";
  board.interrupted_read = 2;
  char buf[1024];
  const os::FirstLine first = os::read_first_line("/proc/long", buf, sizeof buf);
  EXPECT_EQ(board.reads, 3) << "the interrupted read was made again";
  EXPECT_EQ(first.length, static_cast<ssize_t>(line.size()));
  EXPECT_EQ(std::string(buf), line);
  EXPECT_EQ(board.open_descriptors(), 0u);
}

}  // namespace
}  // namespace kqhal
