// The layers of the source tree, lowest first, and the #include lines that point up the order.
// All headers share one include root, so the build alone cannot refuse a reverse include.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testing {

// foundation, platform, release, download, engine, app.
const std::vector<std::string>& layerOrder();

// Every `#include "LAYER/..."` in a .h or .cpp file under root/LAYER whose included layer comes
// later in the order, as "path:line: included-path", sorted; paths relative to `root`.
std::vector<std::string> reverseIncludes(const std::filesystem::path& root);

}  // namespace corvane::testing
