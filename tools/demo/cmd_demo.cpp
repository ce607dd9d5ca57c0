// kqhal demo: the library at work on a fresh simulated board of its own.
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>

#include "tools/cli/cli_style.h"
#include "tools/commands.h"
#include "tools/demo/demo.h"

namespace kqhal::tools {
namespace {

// The demo's narrative, for --json: its lines, written to memory first.
int demo_as_json(Session& s) {
  char* text = nullptr;
  size_t size = 0;
  // The stream allocates the buffer and sets text and size when it is flushed or closed, so
  // neither is used before the fclose.
  FILE* memory = open_memstream(&text, &size);
  if (!memory) throw ToolError("cannot hold the demo's output in memory");
  const int rc = run_demo(memory);
  fclose(memory);
  nlohmann::json lines = nlohmann::json::array();
  std::istringstream in(std::string(text, size));
  // The caller owns the stream's buffer; the string stream already holds its own copy.
  free(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A failed run still hands over its lines, so the reader can see which step went wrong.
  if (rc != 0) return s.failed("the demo failed", {{"lines", lines}});
  s.print_json({{"done", true}, {"lines", lines}});
  return 0;
}

}  // namespace

void add_demo_command(CLI::App& app, Choice* chosen) {
  CLI::App* demo = app.add_subcommand("demo", "walk a storage request and a sys.info request on a fresh simulated board");
  describe(demo, {"kqhal demo"});
  on_run(
      demo, chosen,
      [](Session& s) {
        // Tested before quiet, so asking for both still gives the JSON.
        if (s.json()) return demo_as_json(s);
        if (s.quiet()) {
          FILE* null = fopen("/dev/null", "we");
          if (!null) throw ToolError("cannot open /dev/null");
          // The demo runs in full with its text discarded, and the exit code alone tells the
          // outcome.
          const int rc = run_demo(null);
          fclose(null);
          return rc;
        }
        fflush(s.out());
        return run_demo(s.out());
      },
      true);
}

}  // namespace kqhal::tools
