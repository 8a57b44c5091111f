// The usual set-up of a network test: a private folder, a certificate authority made for the
// test, an HTTPS test server with a certificate for 127.0.0.1 and localhost, and the session
// configuration that trusts that authority (and keeps partial downloads in the folder).
#pragma once

#include <filesystem>

#include "platform/url/session_configuration.h"
#include "tests/support/https/certificate_authority.h"
#include "tests/support/https/https_test_server.h"
#include "tests/support/temporary_directory.h"

namespace corvane::testing {

class LocalHttpsSite {
 public:
  LocalHttpsSite();

  HttpsTestServer& server() { return server_; }
  const TestCertificateAuthority& authority() const { return authority_; }
  const TemporaryDirectory& folder() const { return folder_; }
  // Where the sessions of `configuration()` keep partial downloads; empty after every transfer
  // unless resume data holds a file.
  const std::filesystem::path& downloadsFolder() const { return downloads_; }
  // The installer's configuration, trusting the test authority.
  platform::SessionConfiguration configuration() const;

 private:
  TemporaryDirectory folder_;  // first: the others write into it
  std::filesystem::path downloads_;
  TestCertificateAuthority authority_;
  HttpsTestServer server_;
};

// Whether a folder holds nothing at all.
bool isEmptyFolder(const std::filesystem::path& folder);

}  // namespace corvane::testing
