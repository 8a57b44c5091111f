// The claims of docs/architecture.md that the code can be held to: the layers each layer may use
// (its includes and its CMake links), the seam that keeps libcurl inside the platform, and the
// steps of one attempt as the map draws them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/install_step.h"
#include "tests/architecture/include_layers.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// Fixed when the test is built, so the results do not depend on the folder it is run from.
const fs::path root = CORVANE_SOURCE_ROOT;

// Gives the bytes unchanged. A file that cannot be opened yields an empty string and no error, so
// callers need a check that fails on empty text.
std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string map() {
  return readAll(root / "docs/architecture.md");
}

// Every layer's row of the map's table: the layers named in its "may use" cell ("everything
// below" names every lower one).
std::map<std::string, std::set<std::string>> mayUse() {
  std::map<std::string, std::set<std::string>> allowed;
  std::istringstream lines(map());
  // Takes the layer from the first cell and the uses from the last, as the greedy middle part
  // swallows the cells between. "| `download/` | fetches | foundation, platform |" gives
  // "download" and "foundation, platform". Heading and separator rows have no such first cell and
  // are skipped.
  const std::regex row(R"(^\| `([a-z]+)/` \|.*\| ([^|]*) \|\s*$)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, row)) {
      continue;
    }
    const std::string layer = match[1];
    const std::string cell = match[2];
    const auto& order = layerOrder();
    const auto position = std::find(order.begin(), order.end(), layer);
    // The entry is made before the cell is read, so a row that names no layer still counts as
    // present, with an empty set.
    std::set<std::string>& uses = allowed[layer];
    if (cell.find("everything below") != std::string::npos) {
      // The order runs from the lowest layer up and the range stops before the layer itself: for
      // release it adds foundation and platform.
      uses.insert(order.begin(), position);
      continue;
    }
    const std::regex word("[a-z]+");
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), word);
         it != std::sregex_iterator(); ++it) {
      // Other words of the cell are dropped, so it may be written as prose; a layer's name
      // anywhere in it counts as permission.
      if (std::find(order.begin(), order.end(), it->str()) != order.end()) {
        uses.insert(it->str());
      }
    }
  }
  return allowed;
}

// The source files of a layer.
std::vector<fs::path> sourcesOf(const std::string& layer) {
  std::vector<fs::path> files;
  // Throws if the layer has no folder, so a renamed layer cannot pass as one without sources.
  for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
    const auto extension = entry.path().extension();
    if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp")) {
      files.push_back(entry.path());
    }
  }
  return files;
}

TEST(ArchitectureMap, EveryLayerHasItsRowOfWhatItMayUse) {
  const auto allowed = mayUse();
  for (const std::string& layer : layerOrder()) {
    EXPECT_TRUE(allowed.contains(layer)) << "the map's table has no row for " << layer;
  }
  // The map says so of these; the test would accept anything if the table could not be read.
  EXPECT_EQ(allowed.at("foundation"), std::set<std::string>{});
  // at() throws when the row is missing, which fails the test as well.
  EXPECT_EQ(allowed.at("platform"), std::set<std::string>{"foundation"});
}

TEST(ArchitectureMap, EachLayerIncludesOnlyWhatItsRowAllows) {
  const auto allowed = mayUse();
  // Captures the first folder of a quoted include: "engine/archive/archive.h" gives "engine".
  // Spaces around the hash are allowed, and the anchor leaves out lines that begin as a comment.
  const std::regex include(R"(^\s*#\s*include\s*"([a-z_]+)/)");
  const auto& order = layerOrder();
  std::vector<std::string> offending;
  for (const std::string& layer : order) {
    for (const fs::path& file : sourcesOf(layer)) {
      std::istringstream lines(readAll(file));
      int number = 0;
      for (std::string line; std::getline(lines, line);) {
        ++number;
        std::smatch match;
        if (!std::regex_search(line, match, include)) {
          continue;
        }
        const std::string used = match[1];
        if (used == layer || std::find(order.begin(), order.end(), used) == order.end()) {
          continue;  // its own layer, or the generated settings and the like
        }
        if (!allowed.at(layer).contains(used)) {
          // Offences are collected and compared once at the end, so one run reports them all with
          // file and line.
          offending.push_back(file.lexically_relative(root).string() + ":" +
                              std::to_string(number) + ": " + used);
        }
      }
    }
  }
  EXPECT_EQ(offending, std::vector<std::string>{}) << "includes the map does not allow";
}

TEST(ArchitectureMap, EachLayerLinksOnlyWhatItsRowAllows) {
  const auto allowed = mayUse();
  const auto& order = layerOrder();
  // The argument list may span several lines, since the class also matches line breaks; it ends at
  // the first closing parenthesis.
  const std::regex links(R"(target_link_libraries\(([^)]*)\))");
  // The capture stops at the next underscore, so corvane_engine_archive counts as engine.
  const std::regex library(R"(\bcorvane_([a-z]+))");
  std::vector<std::string> offending;
  for (const std::string& layer : order) {
    for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
      if (entry.path().filename() != "CMakeLists.txt") {
        continue;
      }
      const std::string text = readAll(entry.path());
      for (auto call = std::sregex_iterator(text.begin(), text.end(), links);
           call != std::sregex_iterator(); ++call) {
        // A named copy, because the inner iterator keeps pointing into the string it searches; a
        // temporary would be gone after the loop's first expression.
        const std::string arguments = (*call)[1];
        for (auto it = std::sregex_iterator(arguments.begin(), arguments.end(), library);
             it != std::sregex_iterator(); ++it) {
          const std::string used = (*it)[1];
          if (used == layer || std::find(order.begin(), order.end(), used) == order.end()) {
            continue;  // the layer's own targets, the build settings
          }
          if (!allowed.at(layer).contains(used)) {
            offending.push_back(entry.path().lexically_relative(root).string() + ": " + used);
          }
        }
      }
    }
  }
  EXPECT_EQ(offending, std::vector<std::string>{}) << "links the map does not allow";
}

TEST(ArchitectureMap, OnlyThePlatformAndTheUrlParserIncludeLibcurl) {
  const std::regex curl(R"(^\s*#\s*include\s*<curl/)");
  std::vector<std::string> including;
  for (const std::string& layer : layerOrder()) {
    if (layer == "platform") {
      continue;
    }
    for (const fs::path& file : sourcesOf(layer)) {
      std::istringstream lines(readAll(file));
      for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, curl)) {
          including.push_back(file.lexically_relative(root).string());
        }
      }
    }
  }
  // Compared as a whole list: another file fails it, and so does url.cpp no longer including
  // libcurl or doing so on two lines.
  EXPECT_EQ(including, std::vector<std::string>{"foundation/url.cpp"});
}

TEST(ArchitectureMap, TheAttemptsDiagramNamesTheStepsInTheirOrder) {
  const std::string text = map();
  const auto section = text.find("## The life of one attempt");
  ASSERT_NE(section, std::string::npos);
  // Finds a fence with nothing after its backticks, so the diagram's opening fence must carry no
  // language name; otherwise its closing fence would be taken for the start. The 4 added below is
  // the fence's length with its line break.
  const auto start = text.find("```\n", section);
  ASSERT_NE(start, std::string::npos);
  const auto end = text.find("```\n", start + 4);
  ASSERT_NE(end, std::string::npos);
  const std::string diagram = text.substr(start + 4, end - start - 4);
  std::vector<std::string> drawn;
  // Any run of two or more letters starting in lower case is taken for a step, so the diagram can
  // hold no other words.
  const std::regex name("[a-z][A-Za-z]+");
  for (auto it = std::sregex_iterator(diagram.begin(), diagram.end(), name);
       it != std::sregex_iterator(); ++it) {
    drawn.push_back(it->str());
  }
  std::vector<std::string> steps;
  for (const InstallStep& step : installSteps()) {
    steps.emplace_back(step.name);
  }
  // Equality covers order, omissions and repeats alike.
  EXPECT_EQ(drawn, steps);
}

TEST(ArchitectureMap, TheStepsThatDiscardTheWorkingAreaAreTheMapsOnes) {
  std::vector<std::string> discarding;
  for (const InstallStep& step : installSteps()) {
    if (step.onFailure == OnFailure::discardWorkingArea) {
      discarding.emplace_back(step.name);
    }
  }
  // Builds the list as the map writes it, each name in backticks, separated by a comma and a
  // space, in the order of installSteps().
  std::string named;
  for (const std::string& step : discarding) {
    named += (named.empty() ? "`" : ", `") + step + "`";
  }
  // The search is literal, so the phrase and its list must stand on one line of the map.
  EXPECT_NE(map().find("for the steps that prove what it holds (" + named + ")"), std::string::npos)
      << "the map does not name " << named;
}

}  // namespace
}  // namespace corvane::testing
