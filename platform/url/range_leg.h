// One more connection of a download that fetches a large resource over several: it asks the
// same address for one range of the resource, with If-Range and the resource's validator, checks
// that the answer is exactly that range of that same resource, and writes it at its place in the
// download's file. It lives on the session's worker thread, inside the transfer that made it.
// Internal to platform/url.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/url/byte_extents.h"
#include "platform/url/download_writer.h"
#include "platform/url/response_head.h"
#include "platform/url/url_request.h"

namespace corvane::platform::detail {

class RangeLeg {
 public:
  using Clock = std::chrono::steady_clock;

  enum class State {
    asking,     // no answer yet
    receiving,  // the server answers with the range asked
    complete,   // every byte of the range is in the file
    refused,    // no answer with the range asked: another status, another range, no connection
    changed,    // the answer belongs to another version of the resource
    broken,     // the range ended early, after a good start
    failed,     // the file did not take the bytes
  };

  struct Ask {
    ByteExtent window;       // the bytes it brings
    bool openEnded = false;  // asks for everything from the window's first byte on
    ByteExtents skip;        // bytes the file holds already: passed over, not written again
    std::string validator;   // the resource's strong ETag
    std::int64_t resourceLength = 0;
  };

  // Counts the bytes a leg put into the file towards the whole download; false stops the leg
  // (the download was cancelled or went past its limit).
  using Written = std::function<bool(std::int64_t bytes)>;

  // Takes the address, TLS, proxy and time-out settings of `primary`. Throws UrlLoadingError.
  RangeLeg(CURL* primary, const UrlRequest& request, const std::filesystem::path& file,
           std::shared_ptr<LandedExtents> landed, Ask ask, Written written,
           Clock::duration idleTimeout);
  ~RangeLeg();
  RangeLeg(const RangeLeg&) = delete;
  RangeLeg& operator=(const RangeLeg&) = delete;

  CURL* handle() const { return easy_.get(); }
  State state() const { return state_; }
  const Ask& ask() const { return ask_; }
  bool isRunning() const { return state_ == State::asking || state_ == State::receiving; }
  Clock::time_point idleDeadline() const { return lastActivity_ + idleTimeout_; }
  // Where the bytes still to come start.
  std::int64_t reached() const { return reached_; }

  // libcurl ended the leg (or the session did, with a time-out of its own).
  void ended(CURLcode result);
  // Stops the leg from outside; what it wrote so far stays in the file.
  void stop();

  // Why it was refused, broken or failed, for the log; the errno of a failed write.
  const std::string& problem() const { return problem_; }
  int errorNumber() const { return errorNumber_; }
  CURLcode result() const { return result_; }

 private:
  struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t header(std::string_view line);
  std::size_t body(const char* data, std::size_t size);
  // Whether the head is the answer asked for; otherwise the state says why not.
  bool acceptHead(long status);
  void writeFailed();

  const Ask ask_;
  const Written written_;
  const Clock::duration idleTimeout_;
  std::unique_ptr<CURL, EasyCleanup> easy_;
  std::unique_ptr<curl_slist, ListFree> headerList_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::unique_ptr<DownloadWriter> writer_;

  ResponseHeadFraming headFraming_;
  const ResponseHead& head() const { return headFraming_.head(); }
  State state_ = State::asking;
  std::int64_t reached_;  // the resource offset of the next body byte
  std::string problem_;
  int errorNumber_ = 0;
  CURLcode result_ = CURLE_OK;
  Clock::time_point lastActivity_;
};

}  // namespace corvane::platform::detail
