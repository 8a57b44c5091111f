// How the survey and the extraction refuse an archive, and how they show a name in a reason.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Fails the extraction with `failed`: "extraction refused: REASON".
[[noreturn]] void refuseExtraction(const std::string& reason);

// A name fit for a log line: at most 120 bytes of it.
std::string shownName(std::string_view name);

}  // namespace corvane
