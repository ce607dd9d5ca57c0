/* An application on the simulated-board library that changes one field of
 * the "sys.info" record ROUNDS times, for the tests of writers in several
 * processes: FIELD 3 to 8 is that version type (version FIELD * 1000 +
 * round, time round), 9 the "Ma" version (the same values), 10 the abnormal
 * reset count (the round). It prints "stored ROUND" after each call that
 * reported the change stored (its lines begin with "> ", apart from the
 * library's).
 * usage: sysinfo_setter FIELD ROUNDS */
#include <stdio.h>
#include <stdlib.h>

#include "kqhal_system.h"

int main(int argc, char **argv) {
  unsigned field, rounds, r;
  int done;

  if (argc != 3) {
    fprintf(stderr, "usage: sysinfo_setter FIELD ROUNDS\n");
    return 2;
  }
  field = (unsigned)strtoul(argv[1], NULL, 0);
  rounds = (unsigned)strtoul(argv[2], NULL, 0);
  for (r = 1; r <= rounds; ++r) {
    if (field <= 8) {
      done = kqhal_SetVersionToSysInfo(field, field * 1000 + r, r);
    } else if (field == 9) {
      done = kqhal_SetMaVerToSysInfo(field * 1000 + r, r);
    } else {
      done = kqhal_SetEmrgSysAbnResetCnt((int)r);
    }
    if (done == 1) printf("> stored %u\n", r);
  }
  fflush(stdout);
  return 0;
}
