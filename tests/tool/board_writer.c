/* An application on the simulated-board library that writes sectors, for
 * the tests of boards shared by several processes: it opens NODE (device
 * type TYPE on hub port PORT), writes COUNT sectors from FIRST one by one
 * (COUNT 0: on and on, until it is killed), each filled with the pattern of
 * its number, and prints each sector's number once its write has returned.
 * With "hold" it then prints "holding" and keeps the handle open until its
 * standard input ends; with "flag N" it also stores N as the emergency
 * system's flag in "sys.info".
 * usage: board_writer TYPE PORT NODE FIRST COUNT [hold] [flag N] */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kqhal.h"
#include "kqhal_system.h"

/* The byte at offset i of a sector `sector` holds. */
static unsigned char pattern_byte(unsigned long sector, unsigned i) {
  return (unsigned char)(sector * 131u + i * 7u + 1u);
}

int main(int argc, char **argv) {
  kqHalHandle h;
  void *buf = NULL;
  unsigned char *bytes;
  unsigned long first, count, n;
  int hold = 0, flag = -1, i;

  if (argc < 6) {
    fprintf(stderr, "usage: board_writer TYPE PORT NODE FIRST COUNT [hold] [flag N]\n");
    return 2;
  }
  first = strtoul(argv[4], NULL, 0);
  count = strtoul(argv[5], NULL, 0);
  for (i = 6; i < argc; ++i) {
    if (strcmp(argv[i], "hold") == 0) hold = 1;
    if (strcmp(argv[i], "flag") == 0 && i + 1 < argc) flag = atoi(argv[++i]);
  }
  h = kqHalSdmmcOpenDev((int)strtol(argv[1], NULL, 0), atoi(argv[2]), argv[3], O_RDWR);
  if (!h) {
    fprintf(stderr, "board_writer: cannot open %s\n", argv[3]);
    return 1;
  }
  if (kqHalSdmmcDualBufferAlloc(h, &buf, NULL, 0) != 0 || !buf) {
    fprintf(stderr, "board_writer: no transfer buffer\n");
    kqHalSdmmcClose(&h);
    return 1;
  }
  bytes = (unsigned char *)buf;
  for (n = 0; count == 0 || n < count; ++n) {
    unsigned long sector = first + n;
    unsigned k;
    for (k = 0; k < 512; ++k) bytes[k] = pattern_byte(sector, k);
    if (kqHalSdmmcWrite(h, (int)sector, buf, 512) != 512) {
      fprintf(stderr, "board_writer: the write of sector %lu failed\n", sector);
      kqHalSdmmcClose(&h);
      return 1;
    }
    printf("%lu\n", sector);
    fflush(stdout);
  }
  if (flag >= 0 && kqhal_SetEmrgSysFlag((unsigned char)flag) != 1) {
    fprintf(stderr, "board_writer: sys.info not stored\n");
    kqHalSdmmcClose(&h);
    return 1;
  }
  if (hold) {
    printf("holding\n");
    fflush(stdout);
    while (getchar() != EOF) {
    }
  }
  kqHalSdmmcClose(&h);
  return 0;
}
