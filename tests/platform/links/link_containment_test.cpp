/*
 * Checks how resolveLink classifies a symbolic link's target as inside the tree, outside it, or
 * lost in too many links. The test builds a real tree on disk with relative, absolute, circular
 * and upward links, opens its root as a descriptor, and runs a table of cases against it. The link
 * under test is not created: its path and target go in as text, while links met on the way are
 * read from disk.
 */
#include "platform/links/link_containment.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "platform/files/unique_fd.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

using testing::TemporaryDirectory;
using testing::writeFile;

struct LinkCase {
  const char* linkPath;
  // Owned text rather than a pointer, because some targets are put together from the temporary
  // root at run time.
  std::string target;
  bool withRootLocation;
  LinkDestination expected;
};

TEST(LinkContainment, ResolvesLexicallyAndThroughLinksInsideTheTree) {
  TemporaryDirectory folder;
  const auto root = std::filesystem::canonical(folder.path()) / "Tree.app";
  writeFile(root / "Contents/Resources/file.txt", "x");
  std::filesystem::create_directories(root / "Contents/Frameworks/A");
  writeFile(root / "Contents/Frameworks/A/lib", "x");
  std::filesystem::create_symlink("A", root / "Contents/Frameworks/Current");
  std::filesystem::create_symlink("../..", root / "Contents/Resources/up");  // the tree's root
  std::filesystem::create_symlink("loop2", root / "Contents/loop1");
  std::filesystem::create_symlink("loop1", root / "Contents/loop2");
  std::filesystem::create_symlink("/tmp", root / "Contents/absolute");
  std::filesystem::create_symlink("file.txt", root / "Contents/Resources/plain");
  // Leads to the folder holding the tree, so a target that goes through it and back into Tree.app
  // still counts as outside.
  std::filesystem::create_symlink(folder.path(), root / "Contents/Resources/parent");

  const std::string inside = (root / "Contents/Resources/file.txt").string();
  // Relative targets start from the folder holding the link. From Contents/Resources, "../.." is
  // the root itself, and a third ".." leaves it for good, even when Tree.app comes next. The
  // "x/Contents" row names a sibling, Tree.appx, that shares the root's leading characters, so a
  // plain prefix comparison would get it wrong.
  const LinkCase cases[] = {
      {"Contents/Resources/l", "file.txt", false, LinkDestination::inside},
      {"Contents/Resources/l", "./file.txt", false, LinkDestination::inside},
      {"Contents/Resources/l", "../Resources/file.txt", false, LinkDestination::inside},
      {"Contents/Resources/l", "../../Contents", false, LinkDestination::inside},
      {"Contents/Resources/l", "missing", false, LinkDestination::inside},
      {"Contents/Resources/l", "missing/../../x", false, LinkDestination::inside},
      {"Contents/Resources/l", "file.txt/../x", false, LinkDestination::inside},
      {"Contents/Resources/l", "../../..", false, LinkDestination::outside},
      {"Contents/Resources/l", "../../../Tree.app/Contents", false, LinkDestination::outside},
      {"l", ".", false, LinkDestination::inside},
      {"l", "..", false, LinkDestination::outside},
      {"Contents/l", "Frameworks/Current/lib", false, LinkDestination::inside},
      {"Contents/l", "Resources/plain", false, LinkDestination::inside},
      // Lexically "up/.." is Contents/Resources; through the link it is above the root.
      {"Contents/Resources/l", "up/..", false, LinkDestination::outside},
      {"Contents/Resources/l", "up/Contents/Resources/up/Contents", false, LinkDestination::inside},
      {"Contents/l", "absolute/x", true, LinkDestination::outside},
      {"Contents/l", "Resources/parent/Tree.app/Contents", true, LinkDestination::outside},
      {"Contents/l", "loop1", false, LinkDestination::tooManyLinks},
      {"Contents/l", "/etc/passwd", true, LinkDestination::outside},
      {"Contents/l", inside, false, LinkDestination::outside},
      {"Contents/l", inside, true, LinkDestination::inside},
      {"Contents/l", root.string(), true, LinkDestination::inside},
      {"Contents/l", root.string() + "/../Tree.app/Contents", true, LinkDestination::outside},
      {"Contents/l", root.string() + "/../../", true, LinkDestination::outside},
      {"Contents/l", root.string() + "x/Contents", true, LinkDestination::outside},
  };
  const UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(rootFd);
  for (const auto& test : cases) {
    // Without a location an absolute target cannot be matched to the tree: the same existing file
    // is outside with nullopt and inside with root.
    const auto location = test.withRootLocation ? std::optional(root) : std::nullopt;
    EXPECT_EQ(resolveLink(rootFd.get(), test.linkPath, test.target, location), test.expected)
        << test.linkPath << " -> " << test.target;
  }
}

}  // namespace
}  // namespace corvane::platform
