// The kqhal command-line tool.
//   kqhal --sim demo    run the demo on the simulated board
#include <stdio.h>
#include <string.h>

#include "tools/demo.h"

namespace {

int usage() {
  fprintf(stderr, "usage: kqhal --sim demo\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool sim = false;
  const char* command = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--sim") == 0) sim = true;
    else if (!command) command = argv[i];
    else return usage();
  }
  if (!command) return usage();
  if (strcmp(command, "demo") == 0) {
    if (!sim) {
      fprintf(stderr, "kqhal: the demo runs on the simulated board: kqhal --sim demo\n");
      return 2;
    }
    return kqhal::tools::run_demo();
  }
  return usage();
}
