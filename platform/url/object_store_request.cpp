/*
 * Performs one blocking HTTPS exchange with libcurl and turns it into a status, header fields and
 * a body. The sending function checks the scheme, opens any upload file, builds the header list,
 * sets the options and runs the transfer on the calling thread. During the transfer three C
 * callbacks work on one Exchange on that function's stack: header lines set the status, the status
 * decides where body blocks go, and failures are parked there. They are raised as exceptions once
 * libcurl has returned.
 */
#include "platform/url/object_store_request.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/files/unique_fd.h"
#include "platform/url/curl_errors.h"
#include "platform/url/curl_global.h"
#include "platform/url/url_loading_error.h"

namespace corvane::platform {
namespace {

// Bounds the memory an answer can take when no sink receives it; onBody drops what lies beyond.
constexpr std::size_t keptBodyLimit = 64 * 1024;

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string lowercase(std::string text) {
  for (char& c : text) {
    // The cast matters: tolower is undefined for a negative char, which bytes above 127 become
    // where char is signed.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text of nothing but blanks, or no text, ends here, so the subtraction below works on real
  // positions. For " text/plain\r\n" first is 1 and last is 10, which keeps 10 characters.
  if (first == std::string_view::npos) {
    return "";
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// What the callbacks share with the request.
struct Exchange {
  ObjectStoreResponse response;
  // Points at the caller's function, which may itself be empty; onBody tests the function, not the
  // pointer.
  const std::function<void(std::string_view)>* sink = nullptr;
  int bodyFd = -1;
  // The errno of a failed read of the upload file; 0 means none failed.
  int readError = 0;
  // Holds what the sink threw, since an exception must not unwind through libcurl's C frames.
  std::exception_ptr sinkError;
};

// libcurl calls this once per header line, line ending included and without a terminating null.
// The blank line that closes a head has no colon and so adds nothing.
size_t onHeader(char* data, size_t size, size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response head (after a 100 Continue, say): only the last one counts. Its status is
    // needed before the body arrives, to tell a body for the sink from an error document.
    exchange.response.headers.clear();
    // In "HTTP/1.1 404 Not Found" the space is at 8, so the three characters from 9 give 404. The
    // copy into a string supplies the terminator atol needs.
    const auto space = line.find(' ');
    exchange.response.status = space == std::string_view::npos
                                   ? 0
                                   : std::atol(std::string(line.substr(space + 1, 3)).c_str());
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Only the first colon splits the line, so a value such as a time keeps its own. Repeated
    // fields stay separate entries, in the order received.
    exchange.response.headers.emplace_back(lowercase(std::string(line.substr(0, colon))),
                                           trimmed(line.substr(colon + 1)));
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  const std::string_view block(data, size * count);
  const long status = exchange.response.status;
  if (*exchange.sink && status >= 200 && status < 300) {
    try {
      (*exchange.sink)(block);
    } catch (...) {
      exchange.sinkError = std::current_exception();
      // A count other than the block's size makes libcurl end the transfer with a write error.
      return 0;
    }
    return block.size();
  }
  // The kept body never exceeds the limit, so this cannot wrap. With 60 KiB kept, a 10 KiB block
  // adds 4 KiB, yet the full 10 KiB is reported as consumed so that the transfer goes on.
  const std::size_t room = keptBodyLimit - exchange.response.body.size();
  exchange.response.body.append(block.substr(0, std::min(room, block.size())));
  return block.size();
}

// Feeds the upload from the file's current position. A short read is fine, as libcurl asks again;
// 0 at the end of the file tells it that the body is over.
size_t onRead(char* buffer, size_t size, size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  for (;;) {
    const ssize_t got = ::read(exchange.bodyFd, buffer, size * count);
    if (got >= 0) {
      return static_cast<size_t>(got);
    }
    if (errno != EINTR) {
      exchange.readError = errno;
      return CURL_READFUNC_ABORT;
    }
  }
}

void require(CURLcode result, const char* option) {
  if (result != CURLE_OK) {
    throw UrlLoadingError(UrlErrorCode::unknown, std::string("libcurl refused ") + option + ": " +
                                                     curl_easy_strerror(result));
  }
}

}  // namespace

// Compares exactly, so a name with capitals finds nothing. Of repeated fields the first one wins.
std::optional<std::string> ObjectStoreResponse::header(std::string_view lowerCaseName) const {
  for (const auto& [name, value] : headers) {
    if (name == lowerCaseName) {
      return value;
    }
  }
  return std::nullopt;
}

ObjectStoreResponse sendObjectStoreRequest(const ObjectStoreRequest& request,
                                           const ObjectStoreCredentials& credentials,
                                           const std::function<void(std::string_view)>& sink) {
  const std::string address = request.url.absoluteString();
  // Checked before any file is opened or connection made; lower-casing lets "HTTPS" pass too.
  if (lowercase(request.url.scheme()) != "https") {
    throw UrlLoadingError(UrlErrorCode::unsupportedURL, "only https is allowed: " + address);
  }
  detail::ensureCurlInitialized();
  std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  if (!easy) {
    throw UrlLoadingError(UrlErrorCode::unknown, "libcurl cannot make a transfer");
  }
  Exchange exchange;
  exchange.sink = &sink;

  UniqueFd body;
  curl_off_t bodySize = 0;
  if (request.body) {
    // Owned by this function's scope, so the descriptor stays open while onRead uses it.
    body = UniqueFd(::open(request.body->c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!body || ::fstat(body.get(), &status) != 0) {
      throw UrlLoadingError(UrlErrorCode::cannotCreateFile,
                            "cannot read " + request.body->string() + ": " + std::strerror(errno));
    }
    bodySize = status.st_size;
    exchange.bodyFd = body.get();
  }

  std::unique_ptr<curl_slist, ListFree> headers;
  const auto append = [&headers](const std::string& line) {
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (extended == nullptr) {
      throw UrlLoadingError(UrlErrorCode::unknown, "out of memory for header fields");
    }
    // The extended list contains the old one, usually under the same head pointer. Letting go
    // first keeps reset from freeing nodes still in use; on failure above, the old list is still
    // owned and gets freed.
    headers.release();
    headers.reset(extended);
  };
  for (const auto& [name, value] : request.headers) {
    append(name + ": " + value);
  }
  append("x-amz-content-sha256: " +
         (request.body ? request.bodySha256 : std::string(emptyPayloadSha256)));
  if (!credentials.sessionToken.empty()) {
    append("x-amz-security-token: " + credentials.sessionToken);
  }

  CURL* handle = easy.get();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // For the region "us-east-1" this gives "aws:amz:us-east-1:s3".
  const std::string signing = "aws:amz:" + request.region + ":s3";
  require(curl_easy_setopt(handle, CURLOPT_URL, address.c_str()), "URL");
  require(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer), "ERRORBUFFER");
  // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
  require(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L), "NOSIGNAL");
  require(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"), "PROTOCOLS_STR");
  // A 3xx answer therefore reaches the caller as a plain status.
  require(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L), "FOLLOWLOCATION");
  require(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L), "SSL_VERIFYPEER");
  require(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L), "SSL_VERIFYHOST");
  if (!request.trustFile.empty()) {
    require(curl_easy_setopt(handle, CURLOPT_CAINFO, request.trustFile.c_str()), "CAINFO");
  }
  require(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L), "CONNECTTIMEOUT");
  // Together with the next option: under 1 byte per second for 60 seconds ends the transfer. There
  // is no limit on total time, so a large file may take as long as it needs.
  require(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L), "LOW_SPEED_LIMIT");
  require(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L), "LOW_SPEED_TIME");
  require(curl_easy_setopt(handle, CURLOPT_AWS_SIGV4, signing.c_str()), "AWS_SIGV4");
  require(curl_easy_setopt(handle, CURLOPT_USERNAME, credentials.accessKeyId.c_str()), "USERNAME");
  require(curl_easy_setopt(handle, CURLOPT_PASSWORD, credentials.secretAccessKey.c_str()),
          "PASSWORD");
  // libcurl keeps the pointer and does not copy the list, so it must outlive the transfer.
  require(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()), "HTTPHEADER");
  require(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader), "HEADERFUNCTION");
  require(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange), "HEADERDATA");
  require(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody), "WRITEFUNCTION");
  require(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange), "WRITEDATA");
  if (request.method == "PUT") {
    require(curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L), "UPLOAD");
    // A size known beforehand is announced as the content length.
    require(curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, bodySize), "INFILESIZE_LARGE");
    require(curl_easy_setopt(handle, CURLOPT_READFUNCTION, onRead), "READFUNCTION");
    require(curl_easy_setopt(handle, CURLOPT_READDATA, &exchange), "READDATA");
  } else if (request.method == "HEAD") {
    require(curl_easy_setopt(handle, CURLOPT_NOBODY, 1L), "NOBODY");
  } else if (request.method != "GET") {
    throw UrlLoadingError(UrlErrorCode::unknown, "not an object store method: " + request.method);
  }

  const CURLcode result = curl_easy_perform(handle);
  // The parked failures come before libcurl's result, which would only say that a callback stopped
  // the transfer. The caller gets the sink's own exception back.
  if (exchange.sinkError) {
    std::rethrow_exception(exchange.sinkError);
  }
  if (exchange.readError != 0) {
    throw UrlLoadingError(
        UrlErrorCode::cannotCreateFile,
        "cannot read " + request.body->string() + ": " + std::strerror(exchange.readError));
  }
  if (result != CURLE_OK) {
    // The buffer starts zeroed and is filled only when libcurl has details; otherwise the general
    // text for the code serves.
    const std::string detail = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result);
    throw UrlLoadingError(detail::urlErrorCode(result),
                          request.method + " " + address + ": " + detail);
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &exchange.response.status);
  // A member is not moved implicitly on return; without the move, headers and body would be
  // copied.
  return std::move(exchange.response);
}

}  // namespace corvane::platform
