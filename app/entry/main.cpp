#include <cstdio>
#include <string_view>
#include <vector>

#include "app/entry/installer_main.h"
#include "app/entry/standard_options.h"

int main(int argc, char** argv) {
  // --help and --version answer before anything else, and no other argument reaches the
  // installer: it takes none.
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const std::optional<int> status = corvane::answerStandardOptions(arguments, stdout)) {
    return std::fflush(stdout) == 0 ? *status : 1;
  }
  corvane::Main::main();
  return 0;
}
