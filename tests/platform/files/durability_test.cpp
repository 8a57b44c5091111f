/*
 * Checks that flushing works on files, folders and whole file systems, by path and by open
 * descriptor. What can be observed is the error number, where 0 means that nothing was thrown;
 * whether the data reached the disk can't be tested here.
 */
#include "platform/files/durability.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/files/unique_fd.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::errorNumberOf;
using testing::TemporaryDirectory;
using testing::writeFile;

TEST(Durability, FlushesFilesFoldersAndTheirVolume) {
  TemporaryDirectory root;
  writeFile(root / "file", "data");
  fs::create_directory(root / "folder");
  EXPECT_EQ(errorNumberOf([&] { flushToDisk(root / "file"); }), 0);
  EXPECT_EQ(errorNumberOf([&] { flushToDisk(root / "folder"); }), 0);
  // A folder can't be opened for writing, so the flushes by descriptor have to work on one that is
  // read-only.
  const UniqueFd folder(::open((root / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  EXPECT_EQ(errorNumberOf([&] { flushToDisk(folder.get(), root / "folder"); }), 0);
  EXPECT_EQ(errorNumberOf([&] { flushFileSystem(folder.get(), root / "folder"); }), 0);
}

TEST(Durability, RefusesWhatCannotBeOpenedAsItIs) {
  TemporaryDirectory root;
  writeFile(root / "file", "data");
  fs::create_symlink(root / "file", root / "link");
  EXPECT_EQ(errorNumberOf([&] { flushToDisk(root / "missing"); }), ENOENT);
  EXPECT_EQ(errorNumberOf([&] { flushToDisk(root / "link"); }),
            ELOOP);  // a link is never flushed in its target's place
  // With a bad descriptor the call must fail even though the path names a good file: the path is
  // not opened in its place.
  EXPECT_EQ(errorNumberOf([&] { flushToDisk(-1, root / "file"); }), EBADF);
  EXPECT_EQ(errorNumberOf([&] { flushFileSystem(-1, root / "file"); }), EBADF);
}

}  // namespace
}  // namespace corvane::platform
