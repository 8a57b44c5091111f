// The SHA-256 of a download, computed while the download lands: a thread of its own reads the
// file behind the writer, through a descriptor of its own, so that the digest is ready soon after
// the last byte instead of costing a second pass over the file. After a resume the kept part is
// read first; when the file is emptied for a whole new body, hashing starts again from its first
// byte. The descriptor follows the file through a rename.
//
// It either follows the file to its end, for one writer that appends, or only as far as the
// file's complete prefix that the writers announce: several connections fill one file at
// different places, and what lies beyond the prefix may still be a hole. What landed out of order
// is then read in one pass once the prefix reaches it.
//
// The writer of the file's first part can also hand over each block it has written in full, so
// that the bytes are hashed from memory instead of being read back. The queue of such blocks is
// short; a block it has no room for is read from the file later, as is everything else.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/unique_fd.h"

namespace corvane::platform {

class DownloadDigest {
 public:
  // Follows the file at `file`, which must exist. A file that cannot be opened gives no digest.
  explicit DownloadDigest(const std::filesystem::path& file);
  struct FollowPrefix {
    std::int64_t known = 0;  // bytes from the first on already in the file
  };
  // Reads only as far as advanceTo() allows.
  DownloadDigest(const std::filesystem::path& file, FollowPrefix prefix);
  // Stops the thread.
  ~DownloadDigest();
  DownloadDigest(const DownloadDigest&) = delete;
  DownloadDigest& operator=(const DownloadDigest&) = delete;

  // The writer, from its own thread: more bytes are on their way to the file.
  void advance();
  // From any thread: the file's first `prefix` bytes are in it (a smaller value than before
  // changes nothing).
  void advanceTo(std::int64_t prefix);
  // The first `size` bytes of `block`, which the writer has put into the file in full at
  // `offset`: true when they were taken (the block is no longer the writer's), false when the
  // queue is full. Every block handed over has the writer's block size.
  bool offer(std::int64_t offset, std::shared_ptr<char[]> block, std::size_t size);
  // A block handed over earlier that the digest is done with, for the writer to fill again;
  // null when there is none.
  std::shared_ptr<char[]> spareBlock();

  // The file was emptied; its content starts again at its first byte.
  void restart();
  // The file is complete with `size` bytes; nothing more is written to it.
  void complete(std::int64_t size);

  // The size given to complete(), or nothing before it.
  std::optional<std::int64_t> completedSize() const;
  // Waits for complete() and then for the digest (lower-case hexadecimal) of exactly the
  // completed bytes. Nothing when the file could not be read to that size, or when
  // `cancellation` was requested first.
  std::optional<std::string> wait(const std::stop_token& cancellation);

 private:
  struct Block {
    std::int64_t offset;
    std::shared_ptr<char[]> data;
    std::size_t size;
  };

  void follow();
  void followFile();
  // Keeps a block done with for spareBlock(). Call with `mutex_` held.
  void recycle(Block block);

  UniqueFd file_;
  mutable std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  std::uint64_t generation_ = 0;  // raised by every restart()
  std::int64_t completedSize_ = -1;
  std::int64_t prefix_ = -1;  // how far the file may be read; -1: to its end
  bool finished_ = false;     // the thread has ended: `digest_` holds the result
  std::optional<std::string> digest_;
  bool stopping_ = false;
  std::deque<Block> blocks_;  // handed over, in the order written
  std::vector<std::shared_ptr<char[]>> spares_;
  std::atomic<bool> readerWaits_{false};  // the reader has caught up with the writer
  std::thread follower_;                  // last: started once the rest is ready
};

}  // namespace corvane::platform
