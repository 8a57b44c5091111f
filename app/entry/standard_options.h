// The two options every program on the system answers, --help and --version, answered before
// the installer looks at its bundle or starts its window. The installer takes no other argument:
// anything else on the command line is ignored.
#pragma once

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane {

// When `arguments` (the program's name left out) hold --help or --version, prints the answer to
// the first of them on `out` and gives the exit status, 0; nothing otherwise.
std::optional<int> answerStandardOptions(const std::vector<std::string_view>& arguments,
                                         std::FILE* out);

}  // namespace corvane
