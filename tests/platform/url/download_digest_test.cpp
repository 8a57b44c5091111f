#include "platform/url/download_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/crypto/sha256.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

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
  explicit SlowWriter(const fs::path& file)
      : fd_(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
  ~SlowWriter() { ::close(fd_); }
  void append(const std::string& bytes, DownloadDigest& digest) {
    for (std::size_t at = 0; at < bytes.size(); at += 300000) {
      const std::string piece = bytes.substr(at, 300000);
      ASSERT_EQ(::write(fd_, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      digest.advance();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void empty(DownloadDigest& digest) {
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
    testing::writeFile(file, test.kept);
    DownloadDigest digest(file);
    {
      SlowWriter writer(file);
      test.write(writer, digest);
    }
    // The file may be renamed before anyone waits: the digest follows the file, not the name.
    fs::rename(file, folder / "Corvane.zip");
    digest.complete(static_cast<std::int64_t>(test.expected.size()));
    EXPECT_EQ(digest.completedSize(), static_cast<std::int64_t>(test.expected.size())) << test.name;
    EXPECT_EQ(digest.wait({}), sha256Hex(test.expected)) << test.name;
  }
}

TEST(DownloadDigest, GivesNoDigestWhenTheFileDoesNotHoldWhatWasSaid) {
  TemporaryDirectory folder;
  testing::writeFile(folder / "short", "twelve bytes");
  DownloadDigest shorter(folder / "short");
  EXPECT_FALSE(shorter.completedSize());
  shorter.complete(13);
  EXPECT_EQ(shorter.wait({}), std::nullopt);

  DownloadDigest missing(folder / "missing");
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
  EXPECT_EQ(digest.wait(stop.get_token()), std::nullopt);
  canceller.join();
  EXPECT_TRUE(stop.stop_requested());
}

}  // namespace
}  // namespace corvane::platform
