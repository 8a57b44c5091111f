// The response of a streaming GET, read by one thread: its head first, then its body in chunks.
// Dropping the stream cancels the request.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "platform/url/url_response.h"
#include "platform/url/url_task.h"

namespace corvane::platform {

namespace detail {
struct StreamChannel;
}

class ByteStream {
 public:
  ByteStream(std::shared_ptr<DataTask> task, std::shared_ptr<detail::StreamChannel> channel);
  ~ByteStream();
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Waits for the response head; throws the transfer's error unchanged.
  UrlResponse response();
  // Waits for the next chunk of the body and puts it into `chunk`; false at the end of the body.
  // Throws the transfer's error unchanged. The transfer holds back while a chunk waits here, so
  // the stream never keeps more than one chunk of the body.
  bool nextChunk(std::string& chunk);

  DataTask& task() { return *task_; }

 private:
  void takeError(std::unique_lock<std::mutex>& locked);

  std::shared_ptr<DataTask> task_;
  std::shared_ptr<detail::StreamChannel> channel_;
  std::exception_ptr error_;  // the transfer's error, once taken from the channel
};

}  // namespace corvane::platform
