// What a task handle shares with its session's worker thread. Internal to platform/url.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/url/byte_extents.h"
#include "platform/url/download_digest.h"
#include "platform/url/download_folder.h"
#include "platform/url/url_request.h"
#include "platform/url/url_response.h"

namespace corvane::platform::detail {

class SessionWorker;

// Where a resumed download continues. Without a folder the token had been used already.
struct ResumePoint {
  std::optional<DownloadFolder> folder;
  std::string validator;             // empty: the server sent none
  std::int64_t resourceLength = -1;  // the whole resource, as first declared
  std::int64_t offset = 0;           // the complete first bytes
  ByteExtents completed;             // everything the file holds, the first bytes included
  bool oneConnection = false;        // the server refused more than one
};

// The hand-over between a data task's transfer (on the worker) and the one reader of its stream.
struct StreamChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<UrlResponse> head;
  std::string chunk;
  bool hasChunk = false;
  bool paused = false;  // the transfer holds back until the reader takes `chunk`
  bool ended = false;
  std::exception_ptr error;
};

struct TaskCore {
  enum class Kind { download, data };

  TaskCore(std::uint64_t taskIdentifier, Kind taskKind, std::weak_ptr<SessionWorker> owner,
           UrlRequest asked)
      : identifier(taskIdentifier),
        kind(taskKind),
        worker(std::move(owner)),
        request(std::move(asked)) {}

  // Fixed at creation; the worker reads them after the task was handed to it.
  const std::uint64_t identifier;
  const Kind kind;
  const std::weak_ptr<SessionWorker> worker;
  const UrlRequest request;                // as made, without the range of a resumed download
  std::optional<ResumePoint> resumePoint;  // taken by the worker when the task starts
  std::shared_ptr<StreamChannel> channel;  // data tasks only

  // Seen by the transfer's callbacks, so that a cancellation stops them at the next byte.
  std::atomic<bool> cancelRequested{false};

  std::optional<UrlResponse> response() const {
    std::lock_guard lock(mutex);
    return response_;
  }
  void setResponse(UrlResponse response) {
    std::lock_guard lock(mutex);
    response_ = std::move(response);
  }
  std::shared_ptr<DownloadDigest> landedDigest() const {
    std::lock_guard lock(mutex);
    return landedDigest_;
  }
  void setLandedDigest(std::shared_ptr<DownloadDigest> digest) {
    std::lock_guard lock(mutex);
    landedDigest_ = std::move(digest);
  }

 private:
  mutable std::mutex mutex;
  std::optional<UrlResponse> response_;
  std::shared_ptr<DownloadDigest> landedDigest_;  // a download's, from its finish event on
};

}  // namespace corvane::platform::detail
