// One transfer of a URL session, as its creator and the session's delegate see it. Tasks are
// made by UrlSession and start when resumed; every member may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/url/url_response.h"

namespace corvane::platform {

class DownloadDigest;

namespace detail {
struct TaskCore;
}

class UrlTask : public std::enable_shared_from_this<UrlTask> {
 public:
  virtual ~UrlTask();
  UrlTask(const UrlTask&) = delete;
  UrlTask& operator=(const UrlTask&) = delete;

  // Unique within the process.
  std::uint64_t taskIdentifier() const;
  // Starts the transfer; later calls do nothing.
  void resume();
  // Ends the transfer at once, even while it connects or waits for data; its completion event
  // then carries the URL-loading error `cancelled`. Does nothing once the task has completed.
  void cancel();
  // The final response, once its head has arrived.
  std::optional<UrlResponse> response() const;

  const std::shared_ptr<detail::TaskCore>& core() const { return core_; }

 protected:
  explicit UrlTask(std::shared_ptr<detail::TaskCore> core);

 private:
  std::shared_ptr<detail::TaskCore> core_;
};

// Streams its body into a temporary file.
class DownloadTask final : public UrlTask {
 public:
  explicit DownloadTask(std::shared_ptr<detail::TaskCore> core) : UrlTask(std::move(core)) {}

  // From the finish event on: the SHA-256 of the finished file, computed while it landed and
  // completed in the background (download_digest.h).
  std::shared_ptr<DownloadDigest> landedDigest() const;
};

// Hands its body to the reader of a ByteStream.
class DataTask final : public UrlTask {
 public:
  explicit DataTask(std::shared_ptr<detail::TaskCore> core) : UrlTask(std::move(core)) {}
};

}  // namespace corvane::platform
