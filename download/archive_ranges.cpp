/*
 * Fetches byte ranges of one archive and refuses an answer that does not fit the request.
 * fetchTail has to run first: its answer supplies the ETag that fetch and fetchBytes then depend
 * on. Both ways end in ask, which checks the bounds, sends the request, checks status, ETag and
 * Content-Range in that order, and only then streams the body to the sink. Threads share the
 * validator under the mutex and the counters as atomics; the observer has no guard, so it must be
 * set before fetching starts.
 */
#include "download/archive_ranges.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "foundation/cancellation.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/url/byte_stream.h"
#include "platform/url/url_loading_error.h"
#include "platform/url/url_request.h"
#include "platform/url/url_session_delegate.h"

namespace corvane {
namespace {

// The range session writes no file and follows no redirect: a redirect's answer is refused by
// its status like any other that is not 206.
class RangeSessionDelegate final : public platform::UrlSessionDelegate {};

// The last position is inclusive: offset 100 and length 50 give "bytes 100-149". This text serves
// the error messages; the Range header has its own form with "=".
std::string rangeText(std::int64_t offset, std::int64_t length) {
  return "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
}

}  // namespace

ArchiveRanges::ArchiveRanges(Url archive, std::int64_t archiveBytes,
                             const platform::SessionConfiguration& configuration,
                             std::stop_token cancellation)
    : archive_(std::move(archive)),
      archiveBytes_(archiveBytes),
      cancellation_(std::move(cancellation)),
      session_(std::make_unique<platform::UrlSession>(configuration,
                                                      std::make_shared<RangeSessionDelegate>())) {}

ArchiveRanges::~ArchiveRanges() {
  session_->invalidateAndCancel();
}

std::string ArchiveRanges::validator() const {
  std::lock_guard lock(mutex_);
  return validator_;
}

std::string ArchiveRanges::fetchTail(std::int64_t bytes) {
  // With an archive of 1000 bytes and 4096 asked, the length is 1000 and the offset 0.
  const std::int64_t length = std::min(bytes, archiveBytes_);
  std::string tail;
  ask(archiveBytes_ - length, length, false, [&tail](std::string_view piece) { tail += piece; });
  return tail;
}

void ArchiveRanges::fetch(std::int64_t offset, std::int64_t length, const Sink& sink) {
  if (validator().empty()) {
    throwFailure(InstallerFailure::failed,
                 "no validator ties the archive's ranges together: the tail comes first");
  }
  ask(offset, length, true, sink);
}

std::string ArchiveRanges::fetchBytes(std::int64_t offset, std::int64_t length) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(length));
  fetch(offset, length, [&bytes](std::string_view piece) { bytes += piece; });
  return bytes;
}

void ArchiveRanges::ask(std::int64_t offset, std::int64_t length, bool withValidator,
                        const Sink& sink) {
  checkCancellation(cancellation_);
  const std::string asked = rangeText(offset, length);
  const std::string where = " for " + asked + " of " + archive_.absoluteString();
  // An empty range has no first-last form: length 0 at offset 10 would read 10-9.
  if (length < 1 || offset < 0 || offset + length > archiveBytes_) {
    throwFailure(InstallerFailure::failed, "a range outside the archive's " +
                                               std::to_string(archiveBytes_) + " bytes" + where);
  }
  platform::UrlRequest request(archive_);
  request.timeoutInterval = std::chrono::seconds(60);
  // A compressed body would no longer match the archive's offsets and lengths.
  request.setValue("identity", "Accept-Encoding");
  request.setValue("bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1),
                   "Range");
  // Read once, so the header sent and the tag compared below are the same even if another thread
  // fetches the tail again meanwhile.
  const std::string expectedValidator = withValidator ? validator() : std::string();
  if (withValidator) {
    request.setValue(expectedValidator, "If-Range");
  }
  ++requests_;
  try {
    const std::unique_ptr<platform::ByteStream> stream = session_->bytes(request);
    // Declared after the stream and so destroyed before it, which also waits for a callback
    // running on another thread: cancel never touches a stream that is gone.
    const std::stop_callback cancelRequest(cancellation_, [&stream] { stream->task().cancel(); });
    const platform::UrlResponse response = stream->response();
    if (response.statusCode == 200) {
      throwFailure(InstallerFailure::failed,
                   "the storage host answered a range with the whole archive (status 200)" + where +
                       (withValidator ? ": it ignores ranges or the archive changed"
                                      : ": it ignores ranges"));
    }
    if (response.statusCode != 206) {
      throwFailure(InstallerFailure::failed, "the storage host answered status " +
                                                 std::to_string(response.statusCode) + where);
    }
    if (withValidator) {
      // A server that ignores If-Range can answer 206 from a changed archive; this comparison
      // catches it.
      if (response.strongEntityTag != expectedValidator) {
        throwFailure(InstallerFailure::failed,
                     "the archive changed: ETag " +
                         (response.strongEntityTag.empty() ? std::string("none")
                                                           : response.strongEntityTag) +
                         " instead of " + expectedValidator + where);
      }
    } else {
      if (response.strongEntityTag.empty()) {
        throwFailure(InstallerFailure::failed,
                     "the storage host sent no strong ETag" + where +
                         ", so nothing ties later ranges to the same archive");
      }
      std::lock_guard lock(mutex_);
      validator_ = response.strongEntityTag;
    }
    const platform::AnsweredRange expectedRange{offset, offset + length - 1, archiveBytes_};
    if (response.contentRange != expectedRange) {
      const std::string seen =
          response.contentRange
              ? "bytes " + std::to_string(response.contentRange->first) + "-" +
                    std::to_string(response.contentRange->last) + "/" +
                    (response.contentRange->total ? std::to_string(*response.contentRange->total)
                                                  : std::string("*"))
              : std::string("none");
      throwFailure(InstallerFailure::failed, "the storage host answered Content-Range " + seen +
                                                 where + " of " + std::to_string(archiveBytes_) +
                                                 " bytes");
    }
    std::int64_t received = 0;
    std::string chunk;
    while (stream->nextChunk(chunk)) {
      // Tested before the sink is called, so the sink never gets more than was asked.
      if (received + static_cast<std::int64_t>(chunk.size()) > length) {
        throwFailure(InstallerFailure::failed, "the storage host sent more than" + where);
      }
      received += static_cast<std::int64_t>(chunk.size());
      sink(chunk);
      // The addition returns the total as of this piece; with several threads, the observer may
      // still see totals out of order.
      const std::int64_t total = bytesFetched_ += static_cast<std::int64_t>(chunk.size());
      if (observer_) {
        observer_(total);
      }
    }
    // A body can end early without a transport error. The sink already has the partial bytes, so
    // its owner must discard them on failure.
    if (received != length) {
      throwFailure(InstallerFailure::failed,
                   "the storage host sent " + std::to_string(received) + " bytes" + where);
    }
  } catch (const platform::UrlLoadingError& error) {
    // The stop callback's cancel surfaces here as a cancelled request; the check turns it into
    // CancellationError, while a cancellation from elsewhere is rethrown as it came.
    if (error.urlCode() == platform::UrlErrorCode::cancelled) {
      checkCancellation(cancellation_);
    }
    throw;
  }
  // A stop requested while the last bytes arrived still ends the call with CancellationError,
  // though the range is complete.
  checkCancellation(cancellation_);
}

}  // namespace corvane
