// Command lines made only of "--flag VALUE" pairs, as the headless driver and the release checker
// take them: each flag known, each given a value, none given twice. What a value means, and which
// flags are required, stays with each tool.
#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::tool_flags {

// A command line that cannot be used; the text says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each flag of `arguments` (the program name excluded) with its value. Throws UsageError for a
// flag not in `known`, a flag without a value and a flag given twice.
std::map<std::string, std::string> readValuedFlags(const std::vector<std::string>& arguments,
                                                   const std::set<std::string>& known);

}  // namespace corvane::tool_flags
