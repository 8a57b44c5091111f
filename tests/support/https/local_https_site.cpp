/*
 * Members are built in declaration order, since the server's certificate is issued by an authority
 * that must already exist.
 */
#include "tests/support/https/local_https_site.h"

namespace corvane::testing {

LocalHttpsSite::LocalHttpsSite()
    : downloads_(folder_ / "downloads"),
      authority_(folder_ / "tls"),
      server_(authority_.issueServerCertificate()) {
  std::filesystem::create_directories(downloads_);
}

platform::SessionConfiguration LocalHttpsSite::configuration() const {
  auto configuration = platform::SessionConfiguration::ephemeral(authority_.certificateFile());
  configuration.temporaryDirectory = downloads_;
  return configuration;
}

// A missing path gives false, so it cannot pass for an empty folder.
bool isEmptyFolder(const std::filesystem::path& folder) {
  return std::filesystem::is_directory(folder) && std::filesystem::is_empty(folder);
}

}  // namespace corvane::testing
