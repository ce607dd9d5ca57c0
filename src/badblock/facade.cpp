// The facade of the bad-block manager: the entries the NAND handle API
// calls. Apart from initialisation and registration each only forwards to
// the table layer's function of the same purpose.
#include "core/bbm_log.h"
#include "nandbbm.h"

namespace {

// The compiler's build date and time, joined by a dash.
constexpr const char kBanner[] = "NANDBBM Compile at " __DATE__ "-" __TIME__ " Version = 0.0.8";

}  // namespace

// Prints the banner, empties the callback table and the region slots.
// Registered regions are forgotten, not released (pair it with
// nandbbm_Deinit). Result: 1.
extern "C" int nandbbm_Init(void) {
  KQHAL_BBM_LOG("%s", kBanner);
  CNandBbm_Init();
  TNandBbm_Init();
  return 1;
}

// Registers a copy of `callbacks`. Result: 1; 0 for null, the previous
// table kept.
extern "C" int nandbbm_RegisterCallBack(const NandBbmCallBack* callbacks) {
  return CNandBbm_RegisterCallBack(callbacks);
}

// Releases the registered regions and empties the slots; the callback table
// stays registered. Result: 1.
extern "C" int nandbbm_Deinit(void) { return TNandBbm_Deinit(); }
