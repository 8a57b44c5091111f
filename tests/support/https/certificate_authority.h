// A certificate authority made when the tests run, and the server certificates it issues, written
// as PEM files into a folder of the test. Clients trust its ca.pem; TLS verification stays on.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvane::testing {

// When a certificate is valid, in seconds from the moment it is made.
struct CertificateValidity {
  long notBefore = -3600;
  long notAfter = 7 * 24 * 3600;
};

struct ServerCredentials {
  std::filesystem::path certificate;  // PEM, the server's certificate
  std::filesystem::path privateKey;   // PEM, its key (mode 0600)
};

class TestCertificateAuthority {
 public:
  // A new P-256 key and a self-signed CA certificate, written to `folder`/ca.pem.
  explicit TestCertificateAuthority(const std::filesystem::path& folder,
                                    const std::string& commonName = "Corvane Test CA");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::filesystem::path& certificateFile() const { return certificateFile_; }

  // A server certificate for `hostNames` (IP addresses become IP entries, the rest DNS entries),
  // signed by this authority and written to `folder`/`name`.pem and `name`.key.
  ServerCredentials issueServerCertificate(
      const std::vector<std::string>& hostNames = {"localhost", "127.0.0.1"},
      const std::string& name = "server", const CertificateValidity& validity = {}) const;

 private:
  struct Keys;
  std::filesystem::path folder_;
  std::filesystem::path certificateFile_;
  std::unique_ptr<Keys> keys_;
};

}  // namespace corvane::testing
