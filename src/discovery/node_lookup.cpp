// The kernel node an open storage handle resolved to.
#include <string.h>

#include "block/block_handle.h"
#include "core/log.h"
#include "kqhal.h"

using namespace kqhal::core;

extern "C" int kqHalSdmmcNodeGet(kqHalHandle h, char* buf, unsigned int size) {
  if (!h) return 0;
  // The bounded count stays inside the field even when it holds no terminator.
  const size_t length = strnlen(h->_devRealName, sizeof h->_devRealName);
  // The terminator needs a byte too: the 8 characters of /dev/sda need a size of 9.
  if (!buf || length == 0 || length >= size) {
    hal_debug(kErr, "%s error!!!\n", "kqHalSdmmcNodeGet");
    return 0;
  }
  memcpy(buf, h->_devRealName, length);
  buf[length] = '\0';
  hal_debug(kNorm, "%s ok: node == %s\n", "kqHalSdmmcNodeGet", buf);
  return 1;
}
