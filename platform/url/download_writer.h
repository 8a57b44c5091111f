// Writes a download's body to its temporary file in large blocks on a helper thread of its own,
// so that the transfer thread spends its time on the network and TLS while the previous block
// goes to disk. Two blocks at most are in memory, whatever the file's size. Each writer writes
// at its own place in the file, so several connections can fill one file between them; every
// block that reached the file is added to the file's landed extents, and, for the writer of the
// file's first part, handed to the digest so that it need not read the block back. Used by the
// session's
// worker thread only; the helper never touches anything else. Internal to platform/url.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/url/byte_extents.h"
#include "platform/url/download_digest.h"

namespace corvane::platform::detail {

class DownloadWriter {
 public:
  static constexpr std::size_t blockSize = 512 * 1024;

  enum class Opening {
    create,  // the file must not exist yet
    keep,    // the file exists; nothing in it is cut
  };

  // Writes from byte `offset` on. Throws DownloadFileError `cannotCreateFile`. `landed` hears of
  // every block that reached the file; `digest`, if any, is offered each one.
  DownloadWriter(const std::filesystem::path& file, Opening opening, std::int64_t offset,
                 std::shared_ptr<LandedExtents> landed,
                 std::shared_ptr<DownloadDigest> digest = nullptr);
  // Waits for the block being written, then closes the file.
  ~DownloadWriter();
  DownloadWriter(const DownloadWriter&) = delete;
  DownloadWriter& operator=(const DownloadWriter&) = delete;

  // False, with `errorNumber()` set, when the file did not take earlier bytes or cannot take these.
  bool append(const char* data, std::size_t size);
  // Goes on at `offset`: the bytes appended so far go out first.
  bool seek(std::int64_t offset);
  // Writes the bytes of [at, at + size) that `skip` does not hold, each at its place; `taken`
  // gets how many were written.
  bool place(std::int64_t at, const char* data, std::size_t size, const ByteExtents& skip,
             std::int64_t& taken);
  // Puts every byte appended so far into the file and waits until it is there.
  bool flush();
  // Empties the file and goes on at its first byte, for a server that sends the whole resource
  // again.
  bool restart();
  // Cuts the file after `size` bytes (its end, once everything is in).
  bool truncate(std::int64_t size);

  // Where the next appended byte goes.
  std::int64_t position() const { return position_; }
  int errorNumber() const;

 private:
  // Hands the filled block to the helper, once it is done with the previous one.
  bool handOver();
  // Waits until the helper has nothing left to write; false when a write failed.
  bool waitUntilWritten(std::unique_lock<std::mutex>& lock);
  // Writes one block at its offset; the errno on failure, else 0.
  int writeBlock(const char* data, std::size_t size, std::int64_t offset);
  // After a block went into the file in full: the digest may take it. Call with `mutex_` held.
  void handToDigest(std::shared_ptr<char[]>& block, std::size_t size, std::int64_t offset);
  void writeBlocks();

  int fd_ = -1;
  const std::shared_ptr<LandedExtents> landed_;
  const std::shared_ptr<DownloadDigest> digest_;
  std::int64_t position_ = 0;

  // The block the transfer thread fills, and where in the file it goes.
  std::shared_ptr<char[]> filling_;
  std::size_t filled_ = 0;
  std::int64_t fillingOffset_ = 0;

  mutable std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  std::shared_ptr<char[]> writing_;  // the block the helper writes, or a free one
  std::size_t toWrite_ = 0;          // bytes of `writing_` still to go; 0: the helper is idle
  std::int64_t writingOffset_ = 0;
  int errorNumber_ = 0;
  bool stopping_ = false;
  std::thread helper_;  // started with the first full block
};

}  // namespace corvane::platform::detail
