/* A C99 application that changes a board: it writes a pattern onto sectors
 * 7-14 of the USB disk behind hub port 1 and stores the emergency system's
 * flag and update descriptor in "sys.info". Run on a simulated board through
 * the library on a simulated board; the test then reads both back with
 * `kqhal --board DIR`. usage: board_client NODE */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "kqhal.h"
#include "kqhal_system.h"

int main(int argc, char **argv) {
  kqHalHandle h;
  void *buf = NULL;
  int i, written;
  unsigned char *bytes;

  if (argc != 2) {
    fprintf(stderr, "usage: board_client NODE\n");
    return 2;
  }
  h = kqHalSdmmcOpenDev(0x502, 1, argv[1], O_RDWR);
  if (!h) {
    fprintf(stderr, "board_client: cannot open %s\n", argv[1]);
    return 1;
  }
  if (kqHalSdmmcDualBufferAlloc(h, &buf, NULL, 11) != 0 || !buf) {
    fprintf(stderr, "board_client: no transfer buffer\n");
    kqHalSdmmcClose(&h);
    return 1;
  }
  bytes = (unsigned char *)buf;
  for (i = 0; i < 4096; ++i) bytes[i] = (unsigned char)(i * 7 + 3);
  written = kqHalSdmmcWrite(h, 7, buf, 4096);
  kqHalSdmmcDualBufferFree(h, buf, NULL);
  kqHalSdmmcClose(&h);
  if (written != 4096) {
    fprintf(stderr, "board_client: wrote %d bytes\n", written);
    return 1;
  }
  if (kqhal_SetEmrgSysFlag(5) != 1 || kqhal_SetEmrgSysDescFile("/mnt/usb/update.desc") != 1) {
    fprintf(stderr, "board_client: sys.info not stored\n");
    return 1;
  }
  return 0;
}
