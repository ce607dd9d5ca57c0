/* An application that defines functions of its own under names the shared
 * library exports, as applications do with short names such as trim. Its
 * own calls reach its own functions; the library's calls to its exported
 * functions stay inside the library.
 *
 * Of the library's internal calls, the one through Mtd_GetPartInfoIntItem
 * to Mtd_ReadPartInfoItem is reachable without a device: were it bound to
 * this program's Mtd_ReadPartInfoItem, the item of a partition that does
 * not exist would read as 42. (The library calls trim and byteswap only on
 * the answer of a real disk's IDENTIFY DEVICE.) */
#include <stdio.h>
#include <string.h>

#include "kqhal.h"
#include "mtd.h"

static int own_calls = 0;

/* The application's own trim: cuts nothing, counts its calls. */
char *trim(char *s) {
  ++own_calls;
  return s;
}

/* The application's own byteswap: swaps nothing, counts its calls. */
char *byteswap(char *s) {
  ++own_calls;
  return s;
}

/* The application's own reader of partition items: every item reads "42". */
int Mtd_ReadPartInfoItem(int index, const char *item, char *buf, int buf_len) {
  (void)index;
  (void)item;
  ++own_calls;
  if (buf_len < 3) return -1;
  memcpy(buf, "42", 3);
  return 2;
}

int main(void) {
  int failures = 0;
  char text[] = "  ab ";
  char item[8];

  if (strcmp(trim(text), "  ab ") != 0 || strcmp(byteswap(text), "  ab ") != 0 ||
      Mtd_ReadPartInfoItem(0, "size", item, sizeof item) != 2 || own_calls != 3) {
    fprintf(stderr, "interposing_client: the program's own calls did not reach its own functions\n");
    ++failures;
  }
  own_calls = 0;
  if (Mtd_GetPartInfoIntItem(2147483647, "size") != -1 || own_calls != 0) {
    fprintf(stderr, "interposing_client: the library's internal call reached the program's Mtd_ReadPartInfoItem\n");
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
