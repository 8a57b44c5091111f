// The order of release versions, read as dotted numbers ("2.10.0" is newer than "2.9.1"), so
// that the installer can tell whether a release would take an installed copy back in time.
#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace corvane {

// Compares two versions made of one or more runs of ASCII digits joined by single dots. Missing
// trailing parts count as zero ("2.0" equals "2.0.0") and leading zeros do not count; numbers of
// any length compare exactly. Nothing when either text is not such a version.
std::optional<std::strong_ordering> compareVersions(std::string_view left, std::string_view right);

}  // namespace corvane
