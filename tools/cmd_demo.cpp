// kqhal demo: the library at work on a fresh simulated board of its own.
#include "tools/commands.h"
#include "tools/demo.h"

namespace kqhal::tools {

void add_demo_command(CLI::App& app, Choice* chosen) {
  on_run(
      app.add_subcommand("demo", "walk a storage request on a fresh simulated board"), chosen,
      [](Session& s) {
        fflush(s.out());
        return run_demo(s.out());
      },
      true);
}

}  // namespace kqhal::tools
