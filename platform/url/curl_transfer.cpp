#include "platform/url/curl_transfer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "foundation/out_of_space.h"
#include "platform/url/curl_errors.h"
#include "platform/url/download_file_error.h"
#include "platform/url/proxy_environment.h"
#include "platform/url/resume_data.h"
#include "platform/url/url_loading_error.h"

namespace corvane::platform::detail {
namespace {

// Downloads read in large blocks; a streamed body stays at libcurl's default so that a reader's
// bound is never far exceeded by what waits for it.
constexpr long downloadBufferSize = 512 * 1024;
// However the build is set up, no server sees more connections from one download than this.
constexpr int maximumConnections = 8;

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::filesystem::path downloadsParent(const SessionConfiguration& configuration) {
  if (!configuration.temporaryDirectory.empty()) {
    return configuration.temporaryDirectory;
  }
  std::error_code error;
  auto path = std::filesystem::temp_directory_path(error);
  if (error) {
    throw UrlLoadingError(UrlErrorCode::cannotCreateFile,
                          "no temporary directory: " + error.message());
  }
  return path;
}

std::chrono::milliseconds idleTimeout(const SessionConfiguration& configuration,
                                      const UrlRequest& request) {
  auto timeout = configuration.timeoutIntervalForRequest;
  if (request.timeoutInterval.count() > 0 &&
      (timeout.count() <= 0 || request.timeoutInterval < timeout)) {
    timeout = request.timeoutInterval;
  }
  return timeout.count() > 0 ? timeout : std::chrono::milliseconds::max() / 2;
}

// The address a Location field names, resolved against the response's own address. (libcurl works
// it out itself only after the head has ended.)
std::optional<Url> resolveLocation(const std::optional<Url>& base, const std::string& location) {
  if (!base) {
    return std::nullopt;
  }
  struct UrlFree {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
  };
  struct TextFree {
    void operator()(char* text) const { curl_free(text); }
  };
  std::unique_ptr<CURLU, UrlFree> handle(curl_url());
  char* resolved = nullptr;
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, base->absoluteString().c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK ||
      curl_url_get(handle.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::unique_ptr<char, TextFree> owned(resolved);
  return Url::parse(owned.get());
}

void require(CURLcode result, const char* option) {
  if (result != CURLE_OK) {
    throw UrlLoadingError(UrlErrorCode::unknown, std::string("libcurl refused ") + option + ": " +
                                                     curl_easy_strerror(result));
  }
}

}  // namespace

CurlTransfer::CurlTransfer(std::shared_ptr<UrlTask> task, const SessionConfiguration& configuration,
                           UrlSessionDelegate& delegate, CURLM* multi)
    : task_(std::move(task)),
      delegate_(delegate),
      multi_(multi),
      connections_(std::clamp(configuration.downloadConnections, 1, maximumConnections)),
      parallelMinimum_(configuration.parallelDownloadMinimumBytes) {
  const UrlRequest& request = core().request;
  if (lowercase(request.url.scheme()) != "https") {
    throw UrlLoadingError(UrlErrorCode::unsupportedURL,
                          "only https is allowed: " + request.url.absoluteString());
  }
  idleTimeout_ = idleTimeout(configuration, request);
  lastActivity_ = Clock::now();
  easy_.reset(curl_easy_init());
  if (!easy_) {
    throw UrlLoadingError(UrlErrorCode::unknown, "libcurl cannot make a transfer");
  }
  if (isDownload()) {
    prepareFile(configuration);
  }
  setOptions(configuration);
  if (configuration.proxy) {
    proxy_ = configuration.proxy;
    require(useProxy(proxy_->current()) ? CURLE_OK : CURLE_OUT_OF_MEMORY, "PROXY");
  }
}

CurlTransfer::~CurlTransfer() {
  for (const auto& leg : legs_) {
    curl_multi_remove_handle(multi_, leg->handle());
  }
}

void CurlTransfer::prepareFile(const SessionConfiguration& configuration) {
  TaskCore& task = core();
  DownloadWriter::Opening opening = DownloadWriter::Opening::create;
  if (task.resumePoint) {
    ResumePoint point = std::move(*task.resumePoint);
    task.resumePoint.reset();
    if (!point.folder) {
      throw UrlLoadingError(UrlErrorCode::unknown, "the resume data has been used already");
    }
    folder_ = std::move(point.folder);
    opening = DownloadWriter::Opening::keep;
    resumeOffset_ = point.offset;
    resumeCompleted_ = std::move(point.completed);
    resumeCompleted_.add({0, point.offset});
    oneConnection_ = point.oneConnection || connections_ < 2;
    resumeValidator_ = std::move(point.validator);
    resumeLength_ = point.resourceLength;
    if (resumeLength_ > 0) {
      const auto gaps = resumeCompleted_.missing(resumeOffset_, resumeLength_);
      if (oneConnection_) {
        skip_ = resumeCompleted_;  // one connection brings the rest and passes over the parts
      } else if (!gaps.empty() && gaps.front().end < resumeLength_ &&
                 resumeValidator_.rfind('"', 0) == 0) {
        resumeEnd_ = gaps.front().end;  // the first gap; legs bring the others
      }
    }
    streamAt_ = takenTo_ = resumeOffset_;
    totalWritten_ = resumeCompleted_.total();
  } else {
    folder_ = DownloadFolder::create(downloadsParent(configuration));
  }
  // The file first, for the digest to open.
  if (opening == DownloadWriter::Opening::create) {
    DownloadWriter(folder_->file(), opening, 0, nullptr);
  }
  // The kept part is on disk: it is read first. The first connection's blocks are handed to it
  // as they are written; what other connections write is read as the prefix reaches it.
  digest_ = std::make_shared<DownloadDigest>(folder_->file(),
                                             DownloadDigest::FollowPrefix{resumeOffset_});
  landed_ = std::make_shared<LandedExtents>(resumeCompleted_);
  landed_->setListener([digest = digest_](std::int64_t prefix) { digest->advanceTo(prefix); });
  writer_ = std::make_unique<DownloadWriter>(folder_->file(), DownloadWriter::Opening::keep,
                                             resumeOffset_, landed_, digest_);
}

bool CurlTransfer::continuing() const {
  return !resumeCompleted_.empty();
}

void CurlTransfer::setOptions(const SessionConfiguration& configuration) {
  CURL* easy = easy_.get();
  const UrlRequest& request = core().request;

  UrlRequest sent = request;
  if (continuing()) {
    // Up to the end of the first gap when legs bring the others; otherwise all the rest.
    sent.setValue("bytes=" + std::to_string(resumeOffset_) + "-" +
                      (resumeEnd_ > 0 ? std::to_string(resumeEnd_ - 1) : std::string()),
                  "Range");
    // Without a validator the range goes alone; what comes back must then prove itself (below).
    if (!resumeValidator_.empty()) {
      sent.setValue(resumeValidator_, "If-Range");
    }
  }
  for (const auto& [name, value] : sent.headerFields) {
    // "Name;" is libcurl's way of sending a field with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* extended = curl_slist_append(headerList_.get(), line.c_str());
    if (extended == nullptr) {
      throw UrlLoadingError(UrlErrorCode::unknown, "out of memory for header fields");
    }
    headerList_.release();
    headerList_.reset(extended);
  }

  require(curl_easy_setopt(easy, CURLOPT_URL, request.url.absoluteString().c_str()), "URL");
  require(curl_easy_setopt(easy, CURLOPT_PRIVATE, this), "PRIVATE");
  require(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_), "ERRORBUFFER");
  require(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L), "NOSIGNAL");
  require(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https"), "PROTOCOLS_STR");
  require(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"), "REDIR_PROTOCOLS_STR");
  require(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L), "FOLLOWLOCATION");
  require(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L), "SSL_VERIFYPEER");
  require(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L), "SSL_VERIFYHOST");
  if (!configuration.extraTrustFile.empty()) {
    // libcurl keeps its system certificate directory besides this file.
    require(curl_easy_setopt(easy, CURLOPT_CAINFO, configuration.extraTrustFile.c_str()), "CAINFO");
  }
  require(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L), "HTTPGET");
  require(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_.get()), "HTTPHEADER");
  // A proxy's answer to CONNECT is not the server's response head.
  require(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L), "SUPPRESS_CONNECT_HEADERS");
  require(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader),
          "HEADERFUNCTION");
  require(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this), "HEADERDATA");
  require(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody), "WRITEFUNCTION");
  require(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this), "WRITEDATA");
  if (configuration.timeoutIntervalForResource.count() > 0) {
    require(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(configuration.timeoutIntervalForResource.count())),
            "TIMEOUT_MS");
  }
  if (isDownload()) {
    require(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, downloadBufferSize), "BUFFERSIZE");
  }
  // A cancelled transfer must not wait for a name resolution still running.
  require(curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L), "QUICK_EXIT");
}

std::size_t CurlTransfer::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<CurlTransfer*>(self)->header(std::string_view(data, size * count));
}

std::size_t CurlTransfer::onBody(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<CurlTransfer*>(self)->body(data, size * count);
}

std::size_t CurlTransfer::header(std::string_view line) {
  lastActivity_ = Clock::now();
  if (core().cancelRequested.load(std::memory_order_relaxed)) {
    return CURL_WRITEFUNC_ERROR;
  }
  if (headFraming_.take(line, easy_.get()) != ResponseHeadFraming::Line::endOfFinalHead) {
    return line.size();
  }
  return completeHead(headFraming_.status()) ? line.size() : CURL_WRITEFUNC_ERROR;
}

bool CurlTransfer::completeHead(long status) {
  status_ = status;
  UrlResponse response;
  response.isHttp = true;
  response.statusCode = status;
  char* effectiveUrl = nullptr;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &effectiveUrl) == CURLE_OK &&
      effectiveUrl != nullptr) {
    response.url = Url::parse(effectiveUrl);
  }
  const std::optional<std::int64_t> declared = head().declaredLength();
  response.expectedContentLength = declared.value_or(-1);
  response.strongEntityTag = head().strongEtag();
  if (const auto range = parseContentRange(head().contentRange)) {
    response.contentRange = AnsweredRange{range->first, range->last, range->total};
  }

  if (isDownload()) {
    if (continuing() && status == 206) {
      const auto range = parseContentRange(head().contentRange);
      if (!range || range->first != resumeOffset_ ||
          (resumeEnd_ > 0 && range->last != resumeEnd_ - 1)) {
        failure_ = Failure{UrlErrorCode::badServerResponse,
                           "the server did not continue at byte " + std::to_string(resumeOffset_)};
        core().setResponse(std::move(response));
        return false;
      }
      // No validator vouches for the rest: at least it must belong to a resource of the length
      // the first answer declared.
      if (resumeValidator_.empty() && (!range->total || *range->total != resumeLength_)) {
        failure_ = Failure{UrlErrorCode::badServerResponse,
                           "the server continued a resource of another length than " +
                               std::to_string(resumeLength_) + " bytes"};
        core().setResponse(std::move(response));
        return false;
      }
      expectedTotal_ = range->total ? *range->total : declared ? resumeOffset_ + *declared : -1;
      windowEnd_ = resumeEnd_;
    } else {
      if (continuing()) {
        // The whole resource again (it changed, or the server ignores ranges), or an error page:
        // either way it replaces what was on disk.
        if (!writer_->restart()) {
          failure_ =
              Failure{UrlErrorCode::cannotWriteToFile, writeFailure(), writer_->errorNumber()};
          core().setResponse(std::move(response));
          return false;
        }
        landed_->reset();
        digest_->restart();  // after the file was emptied, so no old byte counts
        resumeOffset_ = 0;
        resumeCompleted_ = ByteExtents();
        resumeEnd_ = -1;
        skip_ = ByteExtents();
        streamAt_ = takenTo_ = 0;
        totalWritten_ = 0;
      }
      expectedTotal_ = declared.value_or(-1);
    }
    planRanges(status);
  }

  core().setResponse(response);
  if (const auto& channel = core().channel) {
    std::lock_guard lock(channel->mutex);
    channel->head = response;
    channel->changed.notify_all();
  }
  if (status >= 300 && status < 400 && !head().location.empty()) {
    if (const auto location = resolveLocation(response.url, head().location)) {
      delegate_.willPerformHttpRedirection(*task_, response, *location);
    }
  }
  return true;
}

std::size_t CurlTransfer::body(const char* data, std::size_t size) {
  lastActivity_ = Clock::now();
  TaskCore& task = core();
  if (task.cancelRequested.load(std::memory_order_relaxed)) {
    return CURL_WRITEFUNC_ERROR;
  }
  if (!isDownload()) {
    StreamChannel& channel = *task.channel;
    std::lock_guard lock(channel.mutex);
    if (channel.hasChunk) {
      channel.paused = true;
      paused_ = true;
      return CURL_WRITEFUNC_PAUSE;  // libcurl keeps these bytes and hands them over again
    }
    channel.chunk.assign(data, size);
    channel.hasChunk = true;
    channel.changed.notify_all();
    return size;
  }
  return downloadBody(data, size);
}

std::size_t CurlTransfer::downloadBody(const char* data, std::size_t size) {
  const std::int64_t at = streamAt_;
  const std::int64_t end = at + static_cast<std::int64_t>(size);
  const std::int64_t stop = windowEnd_ >= 0 ? windowEnd_ : std::numeric_limits<std::int64_t>::max();
  // Bytes held back at the part's end come again after a pause: those below `takenTo_` are in.
  const std::int64_t from = std::max(at, takenTo_);
  const std::int64_t to = std::min(end, stop);
  std::int64_t taken = 0;
  if (to > from) {
    if (!writer_->place(from, data + (from - at), static_cast<std::size_t>(to - from), skip_,
                        taken)) {
      failure_ = Failure{UrlErrorCode::cannotWriteToFile, writeFailure(), writer_->errorNumber()};
      return CURL_WRITEFUNC_ERROR;
    }
    takenTo_ = to;
  }
  if (!counted(taken)) {
    return CURL_WRITEFUNC_ERROR;
  }
  if (end > stop) {
    // This connection's part is complete. It ends, unless a leg has not answered yet: should the
    // server refuse that leg, this connection brings the rest after all.
    if (legsAnswered()) {
      primaryStopped_ = true;
      return CURL_WRITEFUNC_ERROR;
    }
    heldAtEnd_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  streamAt_ = end;
  return size;
}

bool CurlTransfer::counted(std::int64_t bytes) {
  totalWritten_ += bytes;
  delegate_.didWriteData(static_cast<DownloadTask&>(*task_), bytes, totalWritten_, expectedTotal_);
  return !core().cancelRequested.load(std::memory_order_relaxed);
}

void CurlTransfer::unpause() {
  if (!paused_) {
    return;
  }
  paused_ = false;
  lastActivity_ = Clock::now();
  // May hand the held bytes to onBody before it returns.
  curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
}

std::exception_ptr CurlTransfer::conclude(CURLcode result) {
  if (failure_) {
    return recordedFailure();
  }
  if (result != CURLE_OK) {
    return fail(urlErrorCode(result), withAddress(describe(result)));
  }
  if (!headFraming_.complete()) {
    return fail(UrlErrorCode::badServerResponse, withAddress("the server sent no response head"));
  }
  if (isDownload()) {
    return finishFile(expectedTotal_ > 0 && continuing() ? expectedTotal_ : takenTo_);
  }
  return nullptr;
}

std::exception_ptr CurlTransfer::finishFile(std::int64_t size) {
  // Whatever lies beyond the resource's end (from before a continuation) goes.
  if (!writer_->truncate(size)) {
    return std::make_exception_ptr(DownloadFileError(
        UrlErrorCode::cannotWriteToFile, writer_->errorNumber(), withAddress(writeFailure())));
  }
  if (landed_->snapshot().prefix() < size) {
    oneConnection_ = true;  // the next try brings the gaps over one connection
    return fail(UrlErrorCode::badServerResponse,
                withAddress("the parts fetched leave a gap before byte " + std::to_string(size)));
  }
  digest_->complete(size);
  writer_.reset();
  core().setLandedDigest(std::move(digest_));
  delegate_.didFinishDownloading(static_cast<DownloadTask&>(*task_), folder_->file());
  return nullptr;
}

std::exception_ptr CurlTransfer::fail(UrlErrorCode code, const std::string& description) {
  std::shared_ptr<ResumeData> resumeData;
  if (isDownload() && code != UrlErrorCode::cancelled && !headFraming_.complete() && continuing() &&
      folder_) {
    // A continuation that failed before the server answered (refused, unreachable, timed out)
    // changed nothing on disk: the same partial serves the next try, which asks for the same rest.
    writer_.reset();
    resumeData =
        std::make_shared<ResumeData>(core().request, resumeValidator_, resumeLength_,
                                     std::move(*folder_), resumeCompleted_, oneConnection_);
    folder_.reset();
    return std::make_exception_ptr(UrlLoadingError(code, description, std::move(resumeData)));
  }
  // Only the body of the resource itself can be continued: against a validator, or, when the
  // server sends none, against the resource's declared length (the range then goes alone, and
  // whoever knows what the resource should be checks the whole file in the end).
  if (isDownload() && code != UrlErrorCode::cancelled && headFraming_.complete() &&
      (status_ == 200 || status_ == 206) && writer_) {
    resumeData = keptForResume(continuationValidator());
  }
  return std::make_exception_ptr(UrlLoadingError(code, description, std::move(resumeData)));
}

std::string CurlTransfer::continuationValidator() const {
  std::string validator = head().validator();
  if (validator.empty() && status_ == 206) {
    validator = resumeValidator_;
  }
  return validator;
}

std::exception_ptr CurlTransfer::recordedFailure() {
  const std::string description = withAddress(failure_->description);
  if (failure_->errorNumber == 0) {
    return std::make_exception_ptr(UrlLoadingError(failure_->code, description));
  }
  std::shared_ptr<ResumeData> resumeData;
  const bool outOfSpace = corvane::isOutOfSpace(failure_->errorNumber);
  if (outOfSpace && isDownload() && headFraming_.complete() && (status_ == 200 || status_ == 206) &&
      folder_) {
    std::string validator = continuationValidator();
    if (!validator.empty() || expectedTotal_ > 0) {
      // The writers go first: they wait for their last block, and only blocks that reached the
      // file count as landed. The block the volume refused is simply asked for again.
      for (const auto& leg : legs_) {
        curl_multi_remove_handle(multi_, leg->handle());
      }
      legs_.clear();
      writer_.reset();
      const ByteExtents kept = landed_->snapshot();
      if (!kept.empty()) {
        resumeData =
            std::make_shared<ResumeData>(core().request, std::move(validator), expectedTotal_,
                                         std::move(*folder_), kept, oneConnection_);
        folder_.reset();
      }
    }
  }
  return std::make_exception_ptr(
      DownloadFileError(failure_->code, failure_->errorNumber, description, std::move(resumeData)));
}

std::shared_ptr<ResumeData> CurlTransfer::keptForResume(std::string validator) {
  if (!folder_ || (validator.empty() && expectedTotal_ <= 0)) {
    return nullptr;
  }
  bool flushed = !writer_ || writer_->flush();
  for (const auto& leg : legs_) {
    leg->stop();
    flushed = flushed && leg->state() != RangeLeg::State::failed;
  }
  const ByteExtents kept = landed_->snapshot();
  if (!flushed || kept.empty()) {
    return nullptr;
  }
  for (const auto& leg : legs_) {
    curl_multi_remove_handle(multi_, leg->handle());
  }
  legs_.clear();
  writer_.reset();
  auto resumeData =
      std::make_shared<ResumeData>(core().request, std::move(validator), expectedTotal_,
                                   std::move(*folder_), kept, oneConnection_);
  folder_.reset();
  return resumeData;
}

void CurlTransfer::planRanges(long status) {
  if (connections_ < 2 || oneConnection_ || (status != 200 && status != 206)) {
    return;
  }
  const std::int64_t length = expectedTotal_;
  const std::string validator = head().strongEtag();
  // Parts of one resource need a strong validator that every answer must repeat, and the
  // server's word that it answers ranges (a 206 is that word).
  if (length <= 0 || validator.empty() || (status == 200 && !head().acceptsByteRanges()) ||
      (status == 206 && validator != resumeValidator_)) {
    return;
  }
  const std::vector<ByteExtent> gaps = resumeCompleted_.missing(streamAt_, length);
  if (gaps.empty()) {
    return;
  }
  std::vector<ByteExtent> parts;
  if (gaps.size() == 1 && windowEnd_ < 0) {
    // All the rest in one stretch: worth splitting only when it is large.
    const ByteExtent rest = gaps.front();
    if (rest.size() < parallelMinimum_) {
      return;
    }
    const std::int64_t share = rest.size() / connections_;
    for (int part = 0; part < connections_; ++part) {
      const std::int64_t first = rest.first + share * part;
      parts.push_back({first, part + 1 == connections_ ? rest.end : first + share});
    }
  } else {
    parts = gaps;  // the gaps a continued download left; the first is this connection's
  }
  if (parts.size() < 2) {
    return;
  }
  windowEnd_ = parts.front().end;
  pending_.assign(parts.begin() + 1, parts.end());
  validator_ = validator;
  parallel_ = true;
  legsWanted_ = true;
}

bool CurlTransfer::legsAnswered() const {
  return !legsWanted_ && std::none_of(legs_.begin(), legs_.end(), [](const auto& leg) {
    return leg->state() == RangeLeg::State::asking;
  });
}

void CurlTransfer::startLegs() {
  legsWanted_ = false;
  const auto running = [this] {
    return std::count_if(legs_.begin(), legs_.end(),
                         [](const auto& leg) { return leg->isRunning(); });
  };
  while (!fellBack_ && !failure_ && !pending_.empty() && running() < connections_ - 1) {
    const ByteExtent part = pending_.front();
    pending_.erase(pending_.begin());
    startLeg(RangeLeg::Ask{part, false, {}, validator_, expectedTotal_});
  }
}

void CurlTransfer::startLeg(RangeLeg::Ask ask) {
  std::unique_ptr<RangeLeg> leg;
  try {
    leg = std::make_unique<RangeLeg>(
        easy_.get(), core().request, folder_->file(), landed_, std::move(ask),
        [this](std::int64_t bytes) { return counted(bytes); }, idleTimeout_);
  } catch (const UrlLoadingError& error) {
    if (!broken_) {
      broken_ = Failure{error.urlCode(), error.what()};
    }
    fallBackWanted_ = !fellBack_;
    return;
  }
  const CURLMcode added = curl_multi_add_handle(multi_, leg->handle());
  if (added != CURLM_OK) {
    if (!broken_) {
      broken_ = Failure{UrlErrorCode::unknown, std::string("libcurl cannot start a connection: ") +
                                                   curl_multi_strerror(added)};
    }
    fallBackWanted_ = !fellBack_;
    return;
  }
  legs_.push_back(std::move(leg));
}

void CurlTransfer::fallBack() {
  fallBackWanted_ = false;
  if (fellBack_) {
    return;
  }
  fellBack_ = true;
  oneConnection_ = true;
  pending_.clear();
  for (const auto& leg : legs_) {
    curl_multi_remove_handle(multi_, leg->handle());
    leg->stop();
    if (leg->state() == RangeLeg::State::failed && !failure_) {
      failure_ = Failure{UrlErrorCode::cannotWriteToFile, leg->problem(), leg->errorNumber()};
    }
  }
  legs_.clear();
  if (failure_) {
    return;
  }
  const ByteExtents have = landed_->snapshot();
  if (primaryRunning_ && resumeEnd_ < 0) {
    // The first connection asked for everything from its start: it brings the rest, passing
    // over what the legs put into the file.
    windowEnd_ = -1;
    skip_ = have;
    if (heldAtEnd_) {
      heldAtEnd_ = false;
      curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
    }
    return;
  }
  // One more connection brings everything from the first missing byte on; what the file holds,
  // and what the first connection still brings, it passes over.
  ByteExtents passOver = have;
  if (primaryRunning_) {
    passOver.add({takenTo_, windowEnd_});
  }
  const auto gaps = passOver.missing(0, expectedTotal_);
  if (gaps.empty()) {
    return;
  }
  startLeg(RangeLeg::Ask{
      {gaps.front().first, expectedTotal_}, true, passOver, validator_, expectedTotal_});
  if (legs_.empty() && !broken_) {
    broken_ = Failure{UrlErrorCode::unknown, "no connection could bring the rest"};
  }
}

void CurlTransfer::primaryEnded(CURLcode result) {
  primaryRunning_ = false;
  heldAtEnd_ = false;
  if (failure_) {
    return;
  }
  if (!writer_->flush()) {
    failure_ = Failure{UrlErrorCode::cannotWriteToFile, writeFailure(), writer_->errorNumber()};
    return;
  }
  const std::int64_t end = windowEnd_ >= 0 ? windowEnd_ : expectedTotal_;
  if ((primaryStopped_ || result == CURLE_OK) && takenTo_ >= end) {
    return;  // its part is in
  }
  if (!broken_) {
    broken_ =
        Failure{result == CURLE_OK ? UrlErrorCode::networkConnectionLost : urlErrorCode(result),
                "the first part ended at byte " + std::to_string(takenTo_) + ": " +
                    (result == CURLE_OK ? std::string("the answer was short") : describe(result))};
  }
}

void CurlTransfer::legEnded(RangeLeg& leg, CURLcode result) {
  leg.ended(result);
  switch (leg.state()) {
    case RangeLeg::State::complete:
    case RangeLeg::State::asking:
    case RangeLeg::State::receiving:
      break;
    case RangeLeg::State::failed:
      if (!failure_) {
        failure_ = Failure{UrlErrorCode::cannotWriteToFile, leg.problem(), leg.errorNumber()};
      }
      break;
    case RangeLeg::State::changed:
      // The parts would be of two versions: nothing of the file can be kept.
      if (!failure_) {
        failure_ = Failure{UrlErrorCode::networkConnectionLost, leg.problem()};
      }
      break;
    case RangeLeg::State::refused:
      if (fellBack_) {
        if (!broken_) {
          broken_ = Failure{UrlErrorCode::badServerResponse, leg.problem()};
        }
      } else {
        fallBackWanted_ = true;
      }
      break;
    case RangeLeg::State::broken:
      if (!broken_) {
        broken_ = Failure{urlErrorCode(leg.result()), leg.problem()};
      }
      break;
  }
  const bool refused = leg.state() == RangeLeg::State::refused;
  legs_.erase(std::remove_if(legs_.begin(), legs_.end(),
                             [&leg](const auto& known) { return known.get() == &leg; }),
              legs_.end());
  if (refused && fallBackWanted_) {
    fallBack();
  }
  startLegs();
}

std::optional<std::exception_ptr> CurlTransfer::settle() {
  if (failure_) {
    // Nothing of this is worth waiting for: the file did not take the bytes, or they are of
    // another version of the resource.
    for (const auto& leg : legs_) {
      curl_multi_remove_handle(multi_, leg->handle());
    }
    legs_.clear();
    return recordedFailure();
  }
  const bool running =
      primaryRunning_ || !pending_.empty() ||
      std::any_of(legs_.begin(), legs_.end(), [](const auto& leg) { return leg->isRunning(); });
  if (running) {
    return std::nullopt;
  }
  if (broken_) {
    // What every connection brought is kept; the next try asks only for the gaps.
    return std::make_exception_ptr(UrlLoadingError(broken_->code, withAddress(broken_->description),
                                                   keptForResume(validator_)));
  }
  legs_.clear();
  return finishFile(expectedTotal_);
}

bool CurlTransfer::useProxy(std::size_t index) {
  proxyIndex_ = index;
  return curl_easy_setopt(easy_.get(), CURLOPT_PROXY, proxy_->proxies()[index].c_str()) == CURLE_OK;
}

bool CurlTransfer::retriedThroughNextProxy(CURLcode result) {
  if (!proxy_ || parallel_ || headFraming_.complete() || failure_ || totalWritten_ != 0) {
    return false;
  }
  // Only a connection that was never made moves on: a TLS failure, a refusal by the server or a
  // connection lost midway are answers, and another proxy would not change them.
  long connectStatus = 0;
  const bool tunnelRefused =
      curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &connectStatus) == CURLE_OK &&
      connectStatus >= 300;
  const bool notMade = result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_PROXY ||
                       result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_PROXY ||
                       tunnelRefused;
  if (!notMade || !proxy_->moveOn(proxyIndex_)) {
    return false;
  }
  if (!useProxy(proxy_->current())) {
    return false;
  }
  headFraming_ = ResponseHeadFraming();  // nothing of the server's came through the failed one
  errorBuffer_[0] = '\0';
  lastActivity_ = Clock::now();
  return curl_multi_add_handle(multi_, easy_.get()) == CURLM_OK;
}

std::optional<std::exception_ptr> CurlTransfer::connectionEnded(CURL* easy, CURLcode result) {
  if (easy == easy_.get() && retriedThroughNextProxy(result)) {
    return std::nullopt;
  }
  if (!parallel_) {
    return conclude(result);
  }
  if (easy == easy_.get()) {
    primaryEnded(result);
  } else {
    for (const auto& leg : legs_) {
      if (leg->handle() == easy) {
        legEnded(*leg, result);
        break;
      }
    }
  }
  if (fallBackWanted_) {
    fallBack();
  }
  return settle();
}

CurlTransfer::Clock::time_point CurlTransfer::idleDeadline() const {
  auto deadline = Clock::time_point::max();
  if (primaryRunning_ && !heldAtEnd_) {
    deadline = lastActivity_ + idleTimeout_;
  }
  for (const auto& leg : legs_) {
    if (leg->isRunning()) {
      deadline = std::min(deadline, leg->idleDeadline());
    }
  }
  return deadline;
}

std::optional<std::exception_ptr> CurlTransfer::expireIdle(Clock::time_point now) {
  if (!parallel_) {
    if (paused_ || lastActivity_ + idleTimeout_ > now) {
      return std::nullopt;
    }
    curl_multi_remove_handle(multi_, easy_.get());
    return fail(UrlErrorCode::timedOut, "the server sent no data in time");
  }
  std::vector<RangeLeg*> expired;
  for (const auto& leg : legs_) {
    if (leg->isRunning() && leg->idleDeadline() <= now) {
      expired.push_back(leg.get());
    }
  }
  for (RangeLeg* leg : expired) {
    curl_multi_remove_handle(multi_, leg->handle());
    legEnded(*leg, CURLE_OPERATION_TIMEDOUT);
  }
  if (primaryRunning_ && !heldAtEnd_ && lastActivity_ + idleTimeout_ <= now) {
    curl_multi_remove_handle(multi_, easy_.get());
    primaryEnded(CURLE_OPERATION_TIMEDOUT);
  }
  if (fallBackWanted_) {
    fallBack();
  }
  return settle();
}

std::optional<std::exception_ptr> CurlTransfer::service() {
  if (!parallel_) {
    return std::nullopt;
  }
  if (legsWanted_) {
    startLegs();
  }
  if (fallBackWanted_) {
    fallBack();
  }
  if (heldAtEnd_ && !fellBack_ && legsAnswered()) {
    // Every leg has its answer: the first connection's part is done.
    heldAtEnd_ = false;
    primaryStopped_ = true;
    curl_multi_remove_handle(multi_, easy_.get());
    primaryEnded(CURLE_OK);
  }
  return settle();
}

std::string CurlTransfer::writeFailure() const {
  return "cannot write " + folder_->file().string() + ": " + std::strerror(writer_->errorNumber());
}

std::string CurlTransfer::withAddress(const std::string& description) const {
  return core().request.url.absoluteString() + ": " + description;
}

std::string CurlTransfer::describe(CURLcode result) const {
  const std::string reason = errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(result);
  // A proxy that answered CONNECT with a refusal stood between the installer and the server:
  // whoever reads the failure must learn which proxy it was.
  long connectStatus = 0;
  const bool tunnelRefused =
      curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &connectStatus) == CURLE_OK &&
      connectStatus >= 300;
  if (proxy_) {
    const std::string& through = proxy_->proxies()[proxyIndex_];
    if (through.empty()) {
      return reason;
    }
    if (tunnelRefused) {
      return describeProxyFailure(*proxy_, through,
                                  "refused the tunnel with status " + std::to_string(connectStatus),
                                  reason);
    }
    switch (result) {
      case CURLE_COULDNT_RESOLVE_PROXY:
        return describeProxyFailure(*proxy_, through, "cannot be found", reason);
      case CURLE_COULDNT_CONNECT:
        return describeProxyFailure(*proxy_, through, "cannot be reached", reason);
      case CURLE_PROXY:
        return describeProxyFailure(*proxy_, through, "failed its handshake", reason);
      default:
        return reason;
    }
  }
  if (tunnelRefused) {
    return describeProxyFailure("refused the tunnel with status " + std::to_string(connectStatus),
                                reason, curl_easy_strerror(result));
  }
  if (result == CURLE_COULDNT_RESOLVE_PROXY) {
    return describeProxyFailure("cannot be found", reason, curl_easy_strerror(result));
  }
  return reason;
}

}  // namespace corvane::platform::detail
