/*
 * Turns a list of flag and value pairs into a map in one pass, refusing the first word that breaks
 * the pattern.
 */
#include "tools/flags/valued_flags.h"

namespace corvane::tool_flags {

std::map<std::string, std::string> readValuedFlags(const std::vector<std::string>& arguments,
                                                   const std::set<std::string>& known) {
  std::map<std::string, std::string> flags;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    if (known.count(flag) == 0) {
      throw UsageError("unknown argument '" + flag + "'");
    }
    if (i + 1 >= arguments.size()) {
      throw UsageError(flag + " needs a value");
    }
    // Takes the next word as the value even if it is itself a known flag.
    if (!flags.emplace(flag, arguments[++i]).second) {
      throw UsageError(flag + " given twice");
    }
  }
  return flags;
}

}  // namespace corvane::tool_flags
