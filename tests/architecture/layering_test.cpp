#include <gtest/gtest.h>

#include "tests/architecture/include_layers.h"

namespace corvane::testing {
namespace {

TEST(Layering, NoSourceIncludesAHigherLayer) {
  const auto reverse = reverseIncludes(CORVANE_SOURCE_ROOT);
  std::string listed;
  for (const auto& line : reverse) {
    listed += "\n  " + line;
  }
  EXPECT_TRUE(reverse.empty()) << "includes that point up the layers:" << listed;
}

TEST(Layering, FindsEveryReverseIncludeOfASmallTree) {
  // The tree's own files say which of their includes point up; tests/ is no layer.
  const std::vector<std::string> expected{
      "engine/archive/archive.h:2: app/window/window.h",
      "foundation/reverse.cpp:2: platform/url/session.h",
      "platform/url/reverse.cpp:2: download/transfer.h",
  };
  EXPECT_EQ(reverseIncludes(CORVANE_LAYERED_TREE), expected);
}

}  // namespace
}  // namespace corvane::testing
