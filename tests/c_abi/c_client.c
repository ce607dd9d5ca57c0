/* A C99 application of the shared library: the exported headers compile as
 * C, and the calls and data link and answer through libkqhal.so's exports
 * alone. Runs on the real kernel; it touches no device. */
#include <stdio.h>
#include <string.h>

#include "kqhal.h"
#include "mtd.h"
#include "nandbbm.h"

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "c_client: %s\n", what);
    ++failures;
  }
}

static int lines_seen = 0;
static int count_line(const char *line) {
  (void)line;
  ++lines_seen;
  return 0;
}

int main(void) {
  char ata[] = "BADC";
  char padded[] = "  ab \n";
  MtdPartInfo info;

  check(g_debug_level == 5, "the threshold starts at 5");
  check(hds[11].code == 11 && strcmp(hds[11].text, "Input/Output error") == 0, "status table row 11");
  check(GetDeviceId(0x401, 0) == 6 && GetDeviceId(0x401, 3) == 2 && GetDeviceId(0x123, 1) == 7, "device ids");
  check(strcmp(byteswap(ata), "ABCD") == 0, "byteswap");
  check(strcmp(trim(padded), "ab") == 0, "trim");
  check(strcmp(Smr_hdisklist[0], "WDC WD10SPZX") == 0 && Smr_hdisklist[1] == NULL, "SMR list");
  check(kqHalSdmmcRead(NULL, 0, NULL, 512) == -99, "read of a null handle");
  check(Mtd_GetPartIndex("kqhal-no-such-partition") == -1, "unknown partition");
  check(Mtd_GetPartInfoByIndex(-1, &info) == -1, "partition info of an invalid index");
  check(CNandBbm_GetXorChecksum("abc", 3, 0) == 0x60, "bad-block manager checksum");

  kqHalRegisterPrintf(count_line);
  kqHalSetDebugLevel(1);
  kqHalSdmmcDualBufferAlloc(NULL, NULL, NULL, 0); /* logs its tag line at NORM */
  kqHalSetDebugLevel(0);
  kqHalRegisterPrintf(NULL);
  check(lines_seen == 1, "the print callback received the line");
  check(kqHalGetVersion() > 0, "version banner");
  return failures == 0 ? 0 : 1;
}
