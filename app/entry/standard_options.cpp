/*
 * Scans the arguments in order and answers the first one it knows, so "--x --version --help"
 * prints the version alone. Write errors are not examined here; main() flushes the stream and
 * exits with 1 if that fails.
 */
#include "app/entry/standard_options.h"

#include <string>

#include "corvane/build_config.h"

namespace corvane {
namespace {

constexpr std::string_view usage =
    "usage: corvane-installer [--help | --version]\n"
    "\n"
    "Shows one small window and installs the current release of the Corvane desktop application\n"
    "for the user who runs it: it downloads and proves the release, places it in the\n"
    "applications folder, launches it and quits. Any other argument is ignored.\n";

}  // namespace

std::optional<int> answerStandardOptions(const std::vector<std::string_view>& arguments,
                                         std::FILE* out) {
  for (const std::string_view argument : arguments) {
    if (argument == "--help") {
      // fputs needs a terminated string, which a string_view does not promise.
      std::fputs(std::string(usage).c_str(), out);
      return 0;
    }
    if (argument == "--version") {
      std::fprintf(out, "corvane-installer %s\n", std::string(build::version).c_str());
      return 0;
    }
  }
  return std::nullopt;
}

}  // namespace corvane
