/*
 * Finds #include lines that point from a lower layer to a higher one by reading the sources as
 * text. reverseIncludes walks each layer's folder, picks the layer out of every quoted include and
 * compares the two positions that rank takes from layerOrder. Nothing is preprocessed, so includes
 * inside inactive #if blocks count too.
 */
#include "tests/architecture/include_layers.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>

namespace corvane::testing {
namespace {

// -1 for a name that is no layer, such as tests, so including it is never reported.
std::ptrdiff_t rank(const std::string& layer) {
  const auto& order = layerOrder();
  const auto found = std::find(order.begin(), order.end(), layer);
  return found == order.end() ? -1 : std::distance(order.begin(), found);
}

}  // namespace

const std::vector<std::string>& layerOrder() {
  static const std::vector<std::string> order{"foundation", "platform", "release",
                                              "download",   "engine",   "app"};
  return order;
}

std::vector<std::string> reverseIncludes(const std::filesystem::path& root) {
  // Group 1 is the first folder, group 2 the rest: "download/transfer.h" gives download and
  // transfer.h.
  const std::regex include(R"(^\s*#\s*include\s*"([a-z_]+)/([^"]*)\")");
  std::vector<std::string> found;
  for (const auto& layer : layerOrder()) {
    const std::filesystem::path folder = root / layer;
    // Iterating a missing folder would throw.
    if (!std::filesystem::is_directory(folder)) {
      continue;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      const auto extension = entry.path().extension();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) {
        continue;
      }
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch match;
        if (std::regex_search(line, match, include) && rank(match[1]) > rank(layer)) {
          found.push_back(entry.path().lexically_relative(root).string() + ":" +
                          std::to_string(number) + ": " + match[1].str() + "/" + match[2].str());
        }
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace corvane::testing
