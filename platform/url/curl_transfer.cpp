#include "platform/url/curl_transfer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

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
                           UrlSessionDelegate& delegate)
    : task_(std::move(task)), delegate_(delegate) {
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
}

CurlTransfer::~CurlTransfer() = default;

void CurlTransfer::prepareFile(const SessionConfiguration& configuration) {
  TaskCore& task = core();
  if (task.resumePoint) {
    ResumePoint point = std::move(*task.resumePoint);
    task.resumePoint.reset();
    if (!point.folder) {
      throw UrlLoadingError(UrlErrorCode::unknown, "the resume data has been used already");
    }
    folder_ = std::move(point.folder);
    writer_ = std::make_unique<DownloadWriter>(folder_->file(), point.offset);
    // The kept part is on disk: it is read first.
    digest_ = std::make_shared<DownloadDigest>(folder_->file());
    resumeOffset_ = point.offset;
    resumeValidator_ = std::move(point.validator);
    resumeLength_ = point.resourceLength;
    return;
  }
  folder_ = DownloadFolder::create(downloadsParent(configuration));
  writer_ = std::make_unique<DownloadWriter>(folder_->file(), 0);
  digest_ = std::make_shared<DownloadDigest>(folder_->file());
}

void CurlTransfer::setOptions(const SessionConfiguration& configuration) {
  CURL* easy = easy_.get();
  const UrlRequest& request = core().request;

  UrlRequest sent = request;
  if (resumeOffset_ > 0) {
    sent.setValue("bytes=" + std::to_string(resumeOffset_) + "-", "Range");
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
  if (headComplete_) {
    return line.size();  // trailer fields after a chunked body
  }
  if (isStatusLine(line)) {
    head_ = ResponseHead();
    return line.size();
  }
  if (isEndOfHeader(line)) {
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {
      return line.size();  // an interim response; the final one follows
    }
    return completeHead(status) ? line.size() : CURL_WRITEFUNC_ERROR;
  }
  head_.add(line);
  return line.size();
}

bool CurlTransfer::completeHead(long status) {
  headComplete_ = true;
  status_ = status;
  UrlResponse response;
  response.isHttp = true;
  response.statusCode = status;
  char* effectiveUrl = nullptr;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &effectiveUrl) == CURLE_OK &&
      effectiveUrl != nullptr) {
    response.url = Url::parse(effectiveUrl);
  }
  const std::optional<std::int64_t> declared = head_.declaredLength();
  response.expectedContentLength = declared.value_or(-1);

  if (isDownload()) {
    if (resumeOffset_ > 0 && status == 206) {
      const auto range = parseContentRange(head_.contentRange);
      if (!range || range->first != resumeOffset_) {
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
    } else {
      if (resumeOffset_ > 0) {
        // The whole resource again (it changed, or the server ignores ranges), or an error page:
        // either way it replaces what was on disk.
        if (!writer_->restart()) {
          failure_ =
              Failure{UrlErrorCode::cannotWriteToFile, writeFailure(), writer_->errorNumber()};
          core().setResponse(std::move(response));
          return false;
        }
        digest_->restart();  // after the file was emptied, so no old byte counts
        resumeOffset_ = 0;
      }
      expectedTotal_ = declared.value_or(-1);
    }
  }

  core().setResponse(response);
  if (const auto& channel = core().channel) {
    std::lock_guard lock(channel->mutex);
    channel->head = response;
    channel->changed.notify_all();
  }
  if (status >= 300 && status < 400 && !head_.location.empty()) {
    if (const auto location = resolveLocation(response.url, head_.location)) {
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
  if (!writer_->append(data, size)) {
    failure_ = Failure{UrlErrorCode::cannotWriteToFile, writeFailure(), writer_->errorNumber()};
    return CURL_WRITEFUNC_ERROR;
  }
  digest_->advance();
  delegate_.didWriteData(static_cast<DownloadTask&>(*task_), static_cast<std::int64_t>(size),
                         writer_->size(), expectedTotal_);
  return task.cancelRequested.load(std::memory_order_relaxed) ? CURL_WRITEFUNC_ERROR : size;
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
    if (failure_->errorNumber != 0) {
      return std::make_exception_ptr(DownloadFileError(failure_->code, failure_->errorNumber,
                                                       withAddress(failure_->description)));
    }
    return std::make_exception_ptr(
        UrlLoadingError(failure_->code, withAddress(failure_->description)));
  }
  if (result != CURLE_OK) {
    return fail(urlErrorCode(result), withAddress(describe(result)));
  }
  if (!headComplete_) {
    return fail(UrlErrorCode::badServerResponse, withAddress("the server sent no response head"));
  }
  if (isDownload()) {
    if (!writer_->flush()) {
      return std::make_exception_ptr(DownloadFileError(
          UrlErrorCode::cannotWriteToFile, writer_->errorNumber(), withAddress(writeFailure())));
    }
    digest_->complete(writer_->size());
    writer_.reset();
    core().setLandedDigest(std::move(digest_));
    delegate_.didFinishDownloading(static_cast<DownloadTask&>(*task_), folder_->file());
  }
  return nullptr;
}

std::exception_ptr CurlTransfer::fail(UrlErrorCode code, const std::string& description) {
  std::shared_ptr<ResumeData> resumeData;
  if (isDownload() && code != UrlErrorCode::cancelled && !headComplete_ && resumeOffset_ > 0 &&
      folder_) {
    // A continuation that failed before the server answered (refused, unreachable, timed out)
    // changed nothing on disk: the same partial serves the next try, which asks for the same rest.
    writer_.reset();
    resumeData = std::make_shared<ResumeData>(core().request, resumeValidator_, resumeLength_,
                                              std::move(*folder_), resumeOffset_);
    folder_.reset();
    return std::make_exception_ptr(UrlLoadingError(code, description, std::move(resumeData)));
  }
  // Only the body of the resource itself can be continued: against a validator, or, when the
  // server sends none, against the resource's declared length (the range then goes alone, and
  // whoever knows what the resource should be checks the whole file in the end).
  if (isDownload() && code != UrlErrorCode::cancelled && headComplete_ &&
      (status_ == 200 || status_ == 206) && writer_ && writer_->flush() && writer_->size() > 0) {
    std::string validator = head_.validator();
    if (validator.empty() && status_ == 206) {
      validator = resumeValidator_;
    }
    if (!validator.empty() || expectedTotal_ > 0) {
      const std::int64_t onDisk = writer_->size();
      writer_.reset();
      resumeData = std::make_shared<ResumeData>(core().request, std::move(validator),
                                                expectedTotal_, std::move(*folder_), onDisk);
      folder_.reset();
    }
  }
  return std::make_exception_ptr(UrlLoadingError(code, description, std::move(resumeData)));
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
  if (curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &connectStatus) == CURLE_OK &&
      connectStatus >= 300) {
    return describeProxyFailure("refused the tunnel with status " + std::to_string(connectStatus),
                                reason, curl_easy_strerror(result));
  }
  if (result == CURLE_COULDNT_RESOLVE_PROXY) {
    return describeProxyFailure("cannot be found", reason, curl_easy_strerror(result));
  }
  return reason;
}

}  // namespace corvane::platform::detail
