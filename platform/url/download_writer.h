// Writes a download's body to its temporary file in large blocks on a helper thread of its own,
// so that the transfer thread spends its time on the network and TLS while the previous block
// goes to disk. Two blocks at most are in memory, whatever the file's size. Used by the session's
// worker thread only; the helper never touches anything else. Internal to platform/url.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace corvane::platform::detail {

class DownloadWriter {
 public:
  static constexpr std::size_t blockSize = 512 * 1024;

  // Creates `file` (it must not exist yet), or with `keepBytes` opens the existing file and
  // continues after its first `keepBytes` bytes. Throws DownloadFileError `cannotCreateFile`.
  DownloadWriter(const std::filesystem::path& file, std::int64_t keepBytes);
  // Waits for the block being written, then closes the file.
  ~DownloadWriter();
  DownloadWriter(const DownloadWriter&) = delete;
  DownloadWriter& operator=(const DownloadWriter&) = delete;

  // False, with `errorNumber()` set, when the file did not take earlier bytes or cannot take these.
  bool append(const char* data, std::size_t size);
  // Puts every byte appended so far into the file and waits until it is there.
  bool flush();
  // Empties the file, for a server that sends the whole resource again.
  bool restart();

  // Bytes of the body taken so far, on disk or on their way there.
  std::int64_t size() const { return taken_; }
  int errorNumber() const;

 private:
  // Hands the filled block to the helper, once it is done with the previous one.
  bool handOver();
  // Waits until the helper has nothing left to write; false when a write failed.
  bool waitUntilWritten(std::unique_lock<std::mutex>& lock);
  void writeBlocks();

  int fd_ = -1;
  std::int64_t taken_ = 0;

  // The block the transfer thread fills.
  std::unique_ptr<char[]> filling_;
  std::size_t filled_ = 0;

  mutable std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  std::unique_ptr<char[]> writing_;  // the block the helper writes, or a free one
  std::size_t toWrite_ = 0;          // bytes of `writing_` still to go; 0: the helper is idle
  int errorNumber_ = 0;
  bool stopping_ = false;
  std::thread helper_;  // started with the first full block
};

}  // namespace corvane::platform::detail
