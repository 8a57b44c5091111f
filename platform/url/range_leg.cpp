/*
 * Fetches one byte range of a resource over a libcurl handle of its own and writes it into the
 * download's file. The constructor prepares the handle. libcurl then feeds lines to header until
 * acceptHead either moves the leg from asking to receiving or ends the transfer, and body writes
 * each chunk and advances reached_. ended or stop settles the final state, and a reason recorded
 * by a callback stands unless flushing the file fails.
 */
#include "platform/url/range_leg.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/url/url_loading_error.h"

namespace corvane::platform::detail {
namespace {

// Range fields of the original request are left out because the leg adds its own, and the two
// would contradict each other.
bool namesRangeField(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "range" || lower == "if-range";
}

// Throws from the constructor, so no leg comes to exist with only some of its options set.
void require(CURLcode result, const char* option) {
  if (result != CURLE_OK) {
    throw UrlLoadingError(UrlErrorCode::unknown, std::string("libcurl refused ") + option + ": " +
                                                     curl_easy_strerror(result));
  }
}

// The window's end is exclusive and HTTP's last byte is inclusive: a window from 1000 to 2000
// gives "bytes 1000-1999", or "bytes 1000-" when open-ended.
std::string rangeText(const RangeLeg::Ask& ask) {
  return "bytes " + std::to_string(ask.window.first) + "-" +
         (ask.openEnded ? std::string() : std::to_string(ask.window.end - 1));
}

}  // namespace

RangeLeg::RangeLeg(CURL* primary, const UrlRequest& request, const std::filesystem::path& file,
                   std::shared_ptr<LandedExtents> landed, Ask ask, Written written,
                   Clock::duration idleTimeout)
    : ask_(std::move(ask)),
      written_(std::move(written)),
      idleTimeout_(idleTimeout),
      reached_(ask_.window.first),
      lastActivity_(Clock::now()) {
  // The copy carries over the primary's options, callbacks and their data pointers included, until
  // the options set below point them at this leg.
  easy_.reset(curl_easy_duphandle(primary));
  if (!easy_) {
    throw UrlLoadingError(UrlErrorCode::unknown, "libcurl cannot make another connection");
  }
  writer_ = std::make_unique<DownloadWriter>(file, DownloadWriter::Opening::keep, ask_.window.first,
                                             std::move(landed));
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.headerFields) {
    if (!namesRangeField(name)) {
      // libcurl sends a field with an empty value only when it is written "Name;". "Name:" would
      // remove the field instead.
      lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
  }
  lines.push_back("Range: bytes=" + std::to_string(ask_.window.first) + "-" +
                  (ask_.openEnded ? std::string() : std::to_string(ask_.window.end - 1)));
  lines.push_back("If-Range: " + ask_.validator);
  for (const std::string& line : lines) {
    curl_slist* extended = curl_slist_append(headerList_.get(), line.c_str());
    if (extended == nullptr) {
      throw UrlLoadingError(UrlErrorCode::unknown, "out of memory for header fields");
    }
    // curl_slist_append returns the head of the list it extended, so the old owner must let go
    // before reset, or reset would free the list just extended. On failure the old list is still
    // owned and gets freed.
    headerList_.release();
    headerList_.reset(extended);
  }
  CURL* easy = easy_.get();
  // The private pointer stays the transfer's: the session hands every end to it.
  require(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_), "ERRORBUFFER");
  // libcurl keeps this pointer and makes no copy, so the list has to live as long as the transfer.
  require(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_.get()), "HTTPHEADER");
  require(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &RangeLeg::onHeader), "HEADERFUNCTION");
  require(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this), "HEADERDATA");
  require(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &RangeLeg::onBody), "WRITEFUNCTION");
  require(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this), "WRITEDATA");
}

RangeLeg::~RangeLeg() = default;

std::size_t RangeLeg::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<RangeLeg*>(self)->header(std::string_view(data, size * count));
}

std::size_t RangeLeg::onBody(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<RangeLeg*>(self)->body(data, size * count);
}

std::size_t RangeLeg::header(std::string_view line) {
  lastActivity_ = Clock::now();
  // Once the head is settled, later lines such as trailers only count as activity.
  if (state_ != State::asking ||
      headFraming_.take(line, easy_.get()) != ResponseHeadFraming::Line::endOfFinalHead) {
    return line.size();
  }
  // Returning anything but the line's size makes libcurl end the transfer.
  return acceptHead(headFraming_.status()) ? line.size() : CURL_WRITEFUNC_ERROR;
}

bool RangeLeg::acceptHead(long status) {
  const std::string asked = rangeText(ask_);
  const std::string etag = head().strongEtag();
  // Another validator in any answer: the resource is no longer the one the other parts are of.
  if ((status == 200 || status == 206) && !head().etag.empty() && head().etag != ask_.validator) {
    state_ = State::changed;
    problem_ = "the resource changed while its parts were fetched (" + asked + " came with ETag " +
               head().etag + " instead of " + ask_.validator + ")";
    return false;
  }
  if (status != 206) {
    state_ = State::refused;
    problem_ = "the server answered " + asked + " with status " + std::to_string(status);
    return false;
  }
  const auto range = parseContentRange(head().contentRange);
  // An open-ended request is answered up to the resource's last byte: with a length of 5000 the
  // answer must end at 4999.
  const std::int64_t last = ask_.openEnded ? ask_.resourceLength - 1 : ask_.window.end - 1;
  const auto declared = head().declaredLength();
  // A total of "*" is refused as well, since it cannot confirm the length. A declared body length
  // must fit the range: 1000-1999 needs 1000.
  if (!range || range->first != ask_.window.first || range->last != last || !range->total ||
      *range->total != ask_.resourceLength ||
      (declared && *declared != range->last - range->first + 1)) {
    state_ = State::refused;
    problem_ = "the server answered " + asked + " with the range \"" + head().contentRange + "\"";
    return false;
  }
  // An ETag that got this far equals the validator asked for. A missing or weak one cannot tie
  // these bytes to the other parts.
  if (etag.empty()) {
    state_ = State::refused;
    problem_ = "the server answered " + asked + " without the resource's validator";
    return false;
  }
  state_ = State::receiving;
  return true;
}

std::size_t RangeLeg::body(const char* data, std::size_t size) {
  lastActivity_ = Clock::now();
  if (state_ != State::receiving) {
    return CURL_WRITEFUNC_ERROR;
  }
  const std::int64_t at = reached_;
  const std::int64_t end = at + static_cast<std::int64_t>(size);
  // Checked before writing, so a chunk that runs past the window is refused whole and none of it
  // reaches the file.
  if (end > ask_.window.end) {
    state_ = State::broken;
    problem_ = "the server sent more than " + rangeText(ask_);
    return CURL_WRITEFUNC_ERROR;
  }
  std::int64_t taken = 0;
  if (!writer_->place(at, data, size, ask_.skip, taken)) {
    writeFailed();
    return CURL_WRITEFUNC_ERROR;
  }
  // Moves by the whole chunk, skipped bytes included, because it is a position in the resource;
  // written_ gets only `taken`. If written_ returns false the state stays receiving, and ended
  // turns it into broken.
  reached_ = end;
  return written_(taken) ? size : CURL_WRITEFUNC_ERROR;
}

void RangeLeg::writeFailed() {
  state_ = State::failed;
  errorNumber_ = writer_->errorNumber();
  problem_ = "cannot write the download's file: " + std::string(std::strerror(errorNumber_));
}

void RangeLeg::ended(CURLcode result) {
  result_ = result;
  const bool wasReceiving = state_ == State::receiving;
  // Flushed before any verdict, because complete promises that every byte is in the file.
  if (writer_ && !writer_->flush() && state_ != State::failed) {
    writeFailed();
    return;
  }
  if (!isRunning()) {
    return;  // refused, changed, broken or failed already
  }
  // A clean end from libcurl is not enough: with a window up to 2000 and reached_ at 1500 the leg
  // is broken.
  if (wasReceiving && result == CURLE_OK && reached_ == ask_.window.end) {
    state_ = State::complete;
    return;
  }
  // The error buffer has the more detailed text, but it stays empty when libcurl wrote nothing
  // there.
  const std::string reason = errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(result);
  if (wasReceiving) {
    state_ = State::broken;
    problem_ = rangeText(ask_) + " ended at byte " + std::to_string(reached_) + ": " +
               (result == CURLE_OK ? std::string("the answer was short") : reason);
  } else {
    state_ = State::refused;
    problem_ = rangeText(ask_) + " got no answer: " + reason;
  }
}

void RangeLeg::stop() {
  // A leg that has already ended keeps its state here unless the flush fails, which marks even a
  // complete one as failed.
  if (writer_ && !writer_->flush()) {
    writeFailed();
    return;
  }
  if (isRunning()) {
    state_ = State::broken;
    problem_ = rangeText(ask_) + " was stopped at byte " + std::to_string(reached_);
  }
}

}  // namespace corvane::platform::detail
