// Parts of the release archive, asked of the storage host by range on one URL session, whose
// connections stay open from one request to the next; several threads may ask at once, each on a
// connection of its own. The first answer's strong ETag ties every later range to the same
// archive: each carries it as If-Range, and an answer that is not exactly the range asked of that
// archive is refused. Servers that ignore If-Range exist (object stores): what the ranges bring
// must still be proven by its digests; If-Range only ends the work early.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "foundation/url.h"
#include "platform/url/session_configuration.h"
#include "platform/url/url_session.h"

namespace corvane {

class ArchiveRanges {
 public:
  // Takes the fetched part of the answer's body as it arrives.
  using Sink = std::function<void(std::string_view)>;

  // The archive at `archive`, of exactly `archiveBytes` bytes (the manifest's sizeBytes).
  ArchiveRanges(Url archive, std::int64_t archiveBytes,
                const platform::SessionConfiguration& configuration, std::stop_token cancellation);
  ~ArchiveRanges();
  ArchiveRanges(const ArchiveRanges&) = delete;
  ArchiveRanges& operator=(const ArchiveRanges&) = delete;

  // The last `bytes` of the archive (all of it when it is smaller), asked without If-Range; the
  // answer's strong ETag becomes the validator of every later range. Refused with `failed` as
  // fetch() is, and when the answer has no strong ETag.
  std::string fetchTail(std::int64_t bytes);

  // The `length` bytes from `offset`, handed to `sink` as they come, asked with If-Range. Refused
  // with `failed`, the reason naming the range and what came instead: an answer other than 206
  // (a 200 is the whole archive: the server ignores ranges, or the archive changed), a
  // Content-Range other than the range asked of an archive of `archiveBytes` bytes, an ETag
  // other than the validator, more or fewer bytes than asked. A cancellation ends it at once with
  // CancellationError; the URL-loading layer's errors pass unchanged.
  void fetch(std::int64_t offset, std::int64_t length, const Sink& sink);
  // The same, collected.
  std::string fetchBytes(std::int64_t offset, std::int64_t length);

  // The strong ETag the tail came with; empty before.
  std::string validator() const;
  // Body bytes received so far over every request, and the requests made.
  std::int64_t bytesFetched() const { return bytesFetched_.load(); }
  int requests() const { return requests_.load(); }
  std::int64_t archiveBytes() const { return archiveBytes_; }

  // Called with bytesFetched() after each piece of a body, from the thread that fetches it.
  void onFetched(std::function<void(std::int64_t)> observer) { observer_ = std::move(observer); }

 private:
  void ask(std::int64_t offset, std::int64_t length, bool withValidator, const Sink& sink);

  const Url archive_;
  const std::int64_t archiveBytes_;
  const std::stop_token cancellation_;
  std::unique_ptr<platform::UrlSession> session_;
  mutable std::mutex mutex_;  // guards validator_
  std::string validator_;
  std::atomic<std::int64_t> bytesFetched_{0};
  std::atomic<int> requests_{0};
  std::function<void(std::int64_t)> observer_;
};

}  // namespace corvane
