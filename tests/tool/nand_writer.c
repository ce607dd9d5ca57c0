/* An application on the simulated-board library with a managed handle of
 * its own, for the tests of one bad-block manager across processes: it
 * opens "raw" through the manager and prints "holding", or prints "refused"
 * and exits with status 3 when the open fails. Holding, it waits for its
 * standard input to end, then erases COUNT logical blocks from FIRST and
 * writes each page by itself, filled with the pattern of its block and
 * page, printing "BLOCK PAGE" once its write has returned success, and
 * "failed BLOCK PAGE" for a write that did not; then it closes the handle.
 * Its own lines begin with "> ", apart from the library's on the same
 * output.
 * usage: nand_writer FIRST COUNT */
#include <stdio.h>
#include <stdlib.h>

#include "kqhal_nand.h"

/* The byte at offset i of page `page` of logical block `block`. */
static unsigned char pattern_byte(unsigned long block, unsigned long page, unsigned i) {
  return (unsigned char)(block * 37u + page * 11u + i * 3u + 1u);
}

int main(int argc, char **argv) {
  static unsigned char data[2048];
  NandHandle *h;
  NandInfo info;
  unsigned long first, count, b, p;
  unsigned i;

  if (argc != 3) {
    fprintf(stderr, "usage: nand_writer FIRST COUNT\n");
    return 2;
  }
  first = strtoul(argv[1], NULL, 0);
  count = strtoul(argv[2], NULL, 0);
  h = kqhal_NandOpen("raw", 1);
  if (!h) {
    printf("> refused\n");
    return 3;
  }
  printf("> holding\n");
  fflush(stdout);
  while (getchar() != EOF) {
  }
  if (!kqhal_NandGetInfo(h, &info) || info.PageSize != sizeof data) {
    fprintf(stderr, "nand_writer: unexpected geometry\n");
    kqhal_NandClose(&h);
    return 1;
  }
  for (b = first; b < first + count; ++b) {
    if (kqhal_NandErase(h, (unsigned)(b * info.BlockSize), info.BlockSize) != 1) {
      printf("> failed erase %lu\n", b);
      continue;
    }
    for (p = 0; p < info.BlockSize / info.PageSize; ++p) {
      for (i = 0; i < sizeof data; ++i) data[i] = pattern_byte(b, p, i);
      if (kqhal_NandWrite(h, (unsigned)(b * info.BlockSize + p * info.PageSize), data, sizeof data) == sizeof data) {
        printf("> %lu %lu\n", b, p);
      } else {
        printf("> failed %lu %lu\n", b, p);
      }
    }
  }
  fflush(stdout);
  kqhal_NandClose(&h);
  return 0;
}
