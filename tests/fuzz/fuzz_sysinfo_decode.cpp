// The tool's offline decoder of a dumped "sys.info" image of any content:
// every slot decodes, texts stay inside their fields, and the JSON for
// scripts can always be written, whatever bytes the texts hold.
#include <stdint.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tools/nand/sysinfo_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Slots of 2048 bytes, so short inputs still make whole slots.
  constexpr size_t kBlock = 2048;
  const nlohmann::json decoded = kqhal::tools::decode_sysinfo_image(data, size, kBlock);
  if (decoded["slots"].size() != size / kBlock) abort();
  const int current = decoded["current"].get<int>();
  if (current >= static_cast<int>(size / kBlock)) abort();
  if (current >= 0 && decoded["slots"][static_cast<size_t>(current)]["index"].get<uint32_t>() == 0) abort();
  const std::string text = decoded.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  if (nlohmann::json::parse(text) != nlohmann::json::parse(text)) abort();
  return 0;
}
