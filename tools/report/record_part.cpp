// The "sys.info" record of a unit report, as `sysinfo show` reads and
// decodes it: passwords masked, texts escaped.
#include "kqhal_system.h"
#include "tools/nand/sysinfo_image.h"
#include "tools/records/sysinfo_record.h"
#include "tools/report/report_sections.h"

namespace kqhal::tools {

nlohmann::json record_part(Faults& faults) {
  return guarded(faults, "\"sys.info\" record", [] {
    SysInfoHeader header;
    SysInfoParam param;
    if (!read_current_record(header, param)) throw ToolError(kNoRecord);
    return nlohmann::json{{"header", header_json(header)}, {"param", param_json(param)}};
  });
}

}  // namespace kqhal::tools
