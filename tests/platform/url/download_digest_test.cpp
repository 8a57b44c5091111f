/*
 * Checks that a SHA-256 taken while a file is still being written equals the hash of the finished
 * content, and that no digest comes out when the two cannot agree. A digest follows a file in one
 * of two ways: by plain appends, reported with advance() and restart(), or by a growing complete
 * prefix, reported with advanceTo() and optionally fed from memory through offer(). Both ways end
 * alike: complete() states the final size, then wait() gives the hex digest or nothing. The
 * writer's calls come after the bytes they speak of have reached the file.
 */
#include "platform/url/download_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/sha256.h"
#include "platform/url/byte_extents.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// The at / 4096 term matters: 4096 * 13 is a multiple of 256, so without it all 4 KiB blocks would
// be equal and a block hashed twice or out of order could go unnoticed. With it, byte 4096 is seed
// + 1 rather than seed, and the pattern repeats only after 1 MiB.
std::string bytesOf(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t at = 0; at < size; ++at) {
    bytes[at] = static_cast<char>(seed + at * 13 + at / 4096);
  }
  return bytes;
}

// Writes the way the download writer does: appends in pieces, with pauses, from another thread.
class SlowWriter {
 public:
  // O_APPEND makes a write after ftruncate() land at offset 0. Without it the descriptor would
  // keep its old offset and leave a hole of zeros at the front.
  explicit SlowWriter(const fs::path& file)
      : fd_(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
  ~SlowWriter() { ::close(fd_); }
  void append(const std::string& bytes, DownloadDigest& digest) {
    // The last piece may be shorter: 3 MiB + 17 bytes go out as ten pieces of 300000 and one of
    // 145745, since substr() stops at the end of the string.
    for (std::size_t at = 0; at < bytes.size(); at += 300000) {
      const std::string piece = bytes.substr(at, 300000);
      ASSERT_EQ(::write(fd_, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      // Told only after write() has returned, so the bytes announced are already in the file.
      digest.advance();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void empty(DownloadDigest& digest) {
    // The file is cut first and the digest told second, so a restart finds the old content gone.
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    digest.restart();
  }

 private:
  int fd_;
};

struct DigestCase {
  const char* name;
  std::string kept;  // on disk before the digest starts following (a resumed download)
  std::function<void(SlowWriter&, DownloadDigest&)> write;
  std::string expected;  // the file's content at the end
};

TEST(DownloadDigest, FollowsTheWriterToTheDigestOfTheWholeFile) {
  // The 17 and 5 extra bytes make both contents end inside a 64-byte SHA-256 block, so the final
  // padding is exercised too.
  const std::string first = bytesOf(3 * 1024 * 1024 + 17, 'a');
  const std::string second = bytesOf(2 * 1024 * 1024 + 5, 'q');
  const DigestCase cases[] = {
      {"a fresh download", "", [&](auto& writer, auto& digest) { writer.append(first, digest); },
       first},
      {"a resumed download: the kept part first", first.substr(0, 1500000),
       [&](auto& writer, auto& digest) { writer.append(first.substr(1500000), digest); }, first},
      {"a whole new body after a resume", first.substr(0, 1500000),
       [&](auto& writer, auto& digest) {
         writer.empty(digest);
         writer.append(second, digest);
       },
       second},
      {"emptied half-way through", "",
       [&](auto& writer, auto& digest) {
         writer.append(first.substr(0, 2000000), digest);
         // The pause only makes it likely that old bytes were hashed before the file is emptied;
         // the expected digest is the same if none were.
         std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let it read some
         writer.empty(digest);
         writer.append(second, digest);
       },
       second},
      {"an empty file", "", [](auto&, auto&) {}, ""},
  };
  for (const auto& test : cases) {
    TemporaryDirectory folder;
    const fs::path file = folder / "download";
    // Creates the file even when nothing is kept, so it exists before the digest is made, and the
    // kept bytes are there without any advance() for them.
    testing::writeFile(file, test.kept);
    DownloadDigest digest(file);
    {
      // The inner scope closes the writer's descriptor before the rename below.
      SlowWriter writer(file);
      test.write(writer, digest);
    }
    // The file may be renamed before anyone waits: the digest follows the file, not the name.
    fs::rename(file, folder / "Corvane.zip");
    digest.complete(static_cast<std::int64_t>(test.expected.size()));
    EXPECT_EQ(digest.completedSize(), static_cast<std::int64_t>(test.expected.size())) << test.name;
    // An empty stop token can never be triggered, so this wait ends only with a result.
    EXPECT_EQ(digest.wait({}), sha256Hex(test.expected)) << test.name;
  }
}

// Writes the file's parts in the order given, as several connections would, and announces the
// complete prefix after each; blocks of the first part may also be handed over from memory.
struct PartsCase {
  const char* name;
  std::vector<std::pair<std::size_t, std::size_t>> parts;  // [first, end), in writing order
  // The first part means the one that starts at offset 0, which need not be the first written.
  bool handOverFirstPart;
};

TEST(DownloadDigest, FollowsTheCompletePrefixOfAFileWrittenOutOfOrder) {
  const std::string content = bytesOf(5 * 1024 * 1024 + 99, 'k');
  const std::size_t size = content.size();
  const PartsCase cases[] = {
      {"in order", {{0, size}}, false},
      {"the end first", {{size / 2, size}, {0, size / 2}}, false},
      {"four parts, the first last",
       {{size / 4, size / 2}, {size * 3 / 4, size}, {size / 2, size * 3 / 4}, {0, size / 4}},
       false},
      {"the first part handed over", {{size / 2, size}, {0, size / 2}}, true},
      {"the first part handed over while the rest lands",
       {{0, size / 3}, {size * 2 / 3, size}, {size / 3, size * 2 / 3}},
       true},
  };
  for (const auto& test : cases) {
    TemporaryDirectory folder;
    const fs::path file = folder / "download";
    testing::writeFile(file, "");
    DownloadDigest digest(file, DownloadDigest::FollowPrefix{0});
    {
      // Opened without O_APPEND, because on Linux pwrite() on an appending descriptor ignores the
      // offset and writes at the end.
      const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ByteExtents landed;
      for (const auto& [first, end] : test.parts) {
        for (std::size_t at = first; at < end; at += 300000) {
          const std::size_t piece = std::min<std::size_t>(300000, end - at);
          ASSERT_EQ(::pwrite(fd, content.data() + at, piece, static_cast<off_t>(at)),
                    static_cast<ssize_t>(piece));
          // The return value of offer() is not looked at here: whether a block is taken or the
          // bytes are read from the file, the digest has to come out the same.
          if (test.handOverFirstPart && first == 0) {
            auto block = std::make_shared_for_overwrite<char[]>(piece);
            std::memcpy(block.get(), content.data() + at, piece);
            digest.offer(static_cast<std::int64_t>(at), std::move(block), piece);
          }
          landed.add({static_cast<std::int64_t>(at), static_cast<std::int64_t>(at + piece)});
          // With the end written first, the prefix stays 0 throughout the second half. It then
          // grows by 300000 per piece up to 2400000, and the ninth piece closes the gap, so it
          // jumps to the full 5242979.
          digest.advanceTo(landed.prefix());
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      ::close(fd);
    }
    digest.complete(static_cast<std::int64_t>(size));
    EXPECT_EQ(digest.wait({}), sha256Hex(content)) << test.name;
  }
}

TEST(DownloadDigest, HashesTheBlocksHandedOverRatherThanReadingThemBack) {
  // The file says one thing, the writer's block another: the block is what was written.
  TemporaryDirectory folder;
  const fs::path file = folder / "download";
  const std::string written = bytesOf(200000, 'w');
  // Same length but other bytes, so a digest read back from the file would differ from the
  // expected one.
  testing::writeFile(file, std::string(written.size(), 'x'));
  DownloadDigest digest(file, DownloadDigest::FollowPrefix{0});
  auto block = std::make_shared_for_overwrite<char[]>(written.size());
  std::memcpy(block.get(), written.data(), written.size());
  // Has to be accepted, or the test would compare against the file's content; it is also offered
  // before advanceTo() announces its range.
  ASSERT_TRUE(digest.offer(0, std::move(block), written.size()));
  digest.advanceTo(static_cast<std::int64_t>(written.size()));
  digest.complete(static_cast<std::int64_t>(written.size()));
  EXPECT_EQ(digest.wait({}), sha256Hex(written));
}

TEST(DownloadDigest, GivesNoDigestWhenThePrefixLeavesAHole) {
  TemporaryDirectory folder;
  testing::writeFile(folder / "download", std::string(1000, 'z'));
  DownloadDigest digest(folder / "download", DownloadDigest::FollowPrefix{0});
  // The file does hold all 1000 bytes, but 400 to 999 are never announced, and the stated size
  // alone does not make up for that.
  digest.advanceTo(400);
  digest.complete(1000);
  EXPECT_EQ(digest.wait({}), std::nullopt);
}

TEST(DownloadDigest, GivesNoDigestWhenTheFileDoesNotHoldWhatWasSaid) {
  TemporaryDirectory folder;
  testing::writeFile(folder / "short", "twelve bytes");
  DownloadDigest shorter(folder / "short");
  // No size is known until complete() has been called.
  EXPECT_FALSE(shorter.completedSize());
  // One more than the 12 bytes in the file.
  shorter.complete(13);
  EXPECT_EQ(shorter.wait({}), std::nullopt);

  DownloadDigest missing(folder / "missing");
  // A size of 0 does not stand in for a file: an existing empty file has a digest, a missing one
  // has none.
  missing.complete(0);
  EXPECT_EQ(missing.wait({}), std::nullopt);
}

TEST(DownloadDigest, AWaitEndsWhenCancelled) {
  TemporaryDirectory folder;
  testing::writeFile(folder / "growing", "not all there yet");
  DownloadDigest digest(folder / "growing");  // and the download never completes
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  // EXPECT rather than ASSERT: an early return here would destroy a thread that is still joinable,
  // which ends the process.
  EXPECT_EQ(digest.wait(stop.get_token()), std::nullopt);
  canceller.join();
  EXPECT_TRUE(stop.stop_requested());
}

}  // namespace
}  // namespace corvane::platform
