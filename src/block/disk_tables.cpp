// The published identification tables: vendors and product types the
// information record recognises, and the SMR disks registration flags. They
// sit below the registry and the identification calls, which both read them.
#include "kqhal.h"

extern "C" {
const char* const Vendors[13] = {"WD",      "ST",      "HT",      "HCC",  "MQ",      "HM",     "seagate",
                                 "JMicron", "TOSHIBA", "SAMSUNG", "HGST", "GENERIC", nullptr};
const char* const ProductTypes[15] = {"MQ01ABF0", "MQ01ACF0",   "DT01ABA0",        "WD3200LP",   "LPVX",
                                      "LPLX",     "LUCT",       "ST320",           "HM321",      "HM251",
                                      "ST320LM001", "Multiple Reader", "MicroSD/M2", "SSD 850", nullptr};
const char* const Smr_hdisklist[2] = {"WDC WD10SPZX", nullptr};
}
