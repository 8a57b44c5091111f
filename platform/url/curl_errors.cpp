/*
 * Reduces libcurl's many results to the loader's smaller set of error codes with one stateless
 * switch, whose outcome the transfer code puts into the errors it reports.
 */
#include "platform/url/curl_errors.h"
#include "platform/url/url_loading_error.h"

namespace corvane::platform::detail {

UrlErrorCode urlErrorCode(CURLcode result) {
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      return UrlErrorCode::timedOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return UrlErrorCode::unsupportedURL;
    case CURLE_URL_MALFORMAT:
      return UrlErrorCode::badURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return UrlErrorCode::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return UrlErrorCode::cannotConnectToHost;
    // The server's certificate was checked and rejected; the next group holds other TLS failures,
    // including local ones such as an unreadable CA file.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return UrlErrorCode::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return UrlErrorCode::secureConnectionFailed;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    // The connection closed before the declared length arrived, so it counts as lost, not as a bad
    // answer.
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
      return UrlErrorCode::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_RANGE_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_TOO_MANY_REDIRECTS:
      return UrlErrorCode::badServerResponse;
    // libcurl gives this whenever a write callback refuses its bytes; CurlTransfer therefore
    // consults its own recorded failure first.
    case CURLE_WRITE_ERROR:
      return UrlErrorCode::cannotWriteToFile;
    // CurlTransfer::fail keeps no resume data for this code, so moving a result into this group
    // stops its download from being continued.
    case CURLE_ABORTED_BY_CALLBACK:
      return UrlErrorCode::cancelled;
    // CURLE_OK lands here too, so callers must test for success first.
    default:
      return UrlErrorCode::unknown;
  }
}

}  // namespace corvane::platform::detail
