/*
 * Checks hashing on a worker pool against digests computed directly from the same bytes in memory.
 * A test hands open descriptors to a batch bound to a pool, keeps the index that add returns, and
 * after wait() looks up the digest or the error number under that index. The cases vary the worker
 * count, mix readable and unreadable descriptors, run two batches on one pool, and destroy a batch
 * that was never awaited.
 */
#include "platform/codesign/file_hashing_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/crypto/sha256.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::writeFile;

// Sizes around the reader's 64 KiB chunk and the empty file.
const std::size_t sizes[] = {0, 1, 65535, 65536, 65537, 3 * 65536 + 7, 1 << 20};

// Mixes the file's index into the pattern so that non-empty files of equal size still differ:
// files 1 and 8 are both one byte long and hold 7 and 56. Otherwise a digest filed under the wrong
// index could go unnoticed.
std::string contentOf(std::size_t index, std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t at = 0; at < size; ++at) {
    content[at] = static_cast<char>((at * 31 + index * 7) & 0xff);
  }
  return content;
}

UniqueFd openForReading(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

TEST(FileHashingPool, EveryFileGetsItsOwnDigestWhateverThePoolsSize) {
  TemporaryDirectory folder;
  // Many more files than the queue holds, so that adding waits for the workers too.
  constexpr std::size_t fileCount = 120;
  std::vector<std::string> expected;
  for (std::size_t index = 0; index < fileCount; ++index) {
    const std::string content = contentOf(index, sizes[index % std::size(sizes)]);
    writeFile(folder / std::to_string(index), content);
    expected.push_back(sha256Hex(content));
  }
  // With zero workers the digests must still arrive, so a batch cannot rely on a pool thread to do
  // its hashing.
  for (const std::size_t workers :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, FileHashingPool::defaultWorkerCount()}) {
    FileHashingPool pool(workers);
    EXPECT_EQ(pool.workerCount(), workers);
    FileHashBatch batch(pool);
    std::vector<std::size_t> indices;
    for (std::size_t index = 0; index < fileCount; ++index) {
      indices.push_back(batch.add(openForReading(folder / std::to_string(index))));
    }
    batch.wait();
    for (std::size_t index = 0; index < fileCount; ++index) {
      // ASSERT leaves the test when the digest is absent, so the next line never dereferences an
      // empty result.
      ASSERT_TRUE(batch.digest(indices[index])) << workers << " workers, file " << index;
      EXPECT_EQ(*batch.digest(indices[index]), expected[index])
          << workers << " workers, file " << index;
    }
  }
}

TEST(FileHashingPool, AFileThatCannotBeReadHasNoDigestAndSaysWhy) {
  TemporaryDirectory folder;
  writeFile(folder / "file", "content");
  FileHashingPool pool(2);
  FileHashBatch batch(pool);
  const std::size_t file = batch.add(openForReading(folder / "file"));
  // A folder opens for reading, but reading it fails.
  const std::size_t directory = batch.add(openForReading(folder.path()));
  // An empty descriptor is still accepted and gets an index. The failure shows up after wait(),
  // under that index, and must not disturb the readable file in the same batch.
  const std::size_t closed = batch.add(UniqueFd());
  batch.wait();
  EXPECT_EQ(batch.digest(file), sha256Hex("content"));
  EXPECT_FALSE(batch.digest(directory));
  EXPECT_EQ(batch.errorNumber(directory), EISDIR);
  EXPECT_FALSE(batch.digest(closed));
  EXPECT_EQ(batch.errorNumber(closed), EBADF);
}

TEST(FileHashingPool, BatchesShareAPoolAndOneCanWaitInsideAnother) {
  TemporaryDirectory folder;
  for (std::size_t index = 0; index < 40; ++index) {
    writeFile(folder / std::to_string(index), contentOf(index, 200000));
  }
  FileHashingPool pool(2);
  FileHashBatch outer(pool);
  std::vector<std::size_t> outerFiles;
  for (std::size_t index = 0; index < 20; ++index) {
    outerFiles.push_back(outer.add(openForReading(folder / std::to_string(index))));
  }
  {
    // As nested code is verified while the enclosing bundle's files are still being hashed.
    FileHashBatch inner(pool);
    std::vector<std::size_t> innerFiles;
    for (std::size_t index = 20; index < 40; ++index) {
      innerFiles.push_back(inner.add(openForReading(folder / std::to_string(index))));
    }
    // The outer batch has not been awaited yet, so this must return without depending on
    // outer.wait().
    inner.wait();
    for (std::size_t index = 20; index < 40; ++index) {
      EXPECT_EQ(inner.digest(innerFiles[index - 20]), sha256Hex(contentOf(index, 200000)));
    }
  }
  outer.wait();
  for (std::size_t index = 0; index < 20; ++index) {
    EXPECT_EQ(outer.digest(outerFiles[index]), sha256Hex(contentOf(index, 200000)));
  }
}

TEST(FileHashingPool, ABatchGivenUpWithWorkQueuedEndsAndTheNextOneStillWorks) {
  TemporaryDirectory folder;
  writeFile(folder / "big", contentOf(0, 4 << 20));
  // A single worker facing sixteen 4 MiB hashes makes it likely that work is still queued when the
  // batch is destroyed.
  FileHashingPool pool(1);
  {
    FileHashBatch abandoned(pool);
    for (int copy = 0; copy < 16; ++copy) {
      abandoned.add(openForReading(folder / "big"));
    }
    // Gone without wait(), as when the walk fails half-way.
  }
  FileHashBatch next(pool);
  const std::size_t file = next.add(openForReading(folder / "big"));
  // Uses the same single worker, so this would hang or fail if the abandoned batch had left it
  // stuck.
  next.wait();
  EXPECT_EQ(next.digest(file), sha256Hex(contentOf(0, 4 << 20)));
}

}  // namespace
}  // namespace corvane::platform
