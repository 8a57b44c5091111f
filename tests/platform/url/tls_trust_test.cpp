// TLS verification is always on: only a certificate from a trusted authority, for the host that
// was asked for, is accepted.
#include <gtest/gtest.h>

#include <ostream>

#include "platform/url/url_loading_error.h"
#include "platform/url/url_session.h"
#include "tests/support/https/https_test_server.h"
#include "tests/support/https/local_https_site.h"
#include "tests/support/https/recording_delegate.h"

namespace corvane {
namespace {

using testing::RecordingDelegate;
using testing::ServedResponse;

// Downloads one file from TLS servers whose certificates differ in signer and in host name, and
// checks both ends of the connection. A table row says which authority signs and which names the
// certificate carries; the parameterised test builds the server from it, gives the session only
// the trusted authority's file, waits for the completion and then reads the delegate's events, the
// server's request count and the downloads folder. The last test is the counterpart with a
// matching certificate, without which a client that refused every server would pass.
struct TrustCase {
  const char* name;
  bool signedByTrustedAuthority;
  std::vector<std::string> certificateNames;
  friend void PrintTo(const TrustCase& row, std::ostream* out) { *out << row.name; }
};

class TlsTrustTest : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TlsTrustTest, UntrustedServerFailsWithTheUrlLoadingErrorAndNothingIsWritten) {
  testing::TemporaryDirectory folder;
  const testing::TestCertificateAuthority trusted(folder / "trusted");
  const testing::TestCertificateAuthority stranger(folder / "stranger");
  // The session below gets trusted's certificate file in both rows. With unknownAuthority the
  // names fit and the signer does not; with wrongHostName it is the reverse, so each row breaks
  // one condition.
  const auto& issuer = GetParam().signedByTrustedAuthority ? trusted : stranger;
  testing::HttpsTestServer server(issuer.issueServerCertificate(GetParam().certificateNames));
  server.route("/file", ServedResponse{.body = "secret"});
  std::filesystem::create_directories(folder / "downloads");
  auto configuration = platform::SessionConfiguration::ephemeral(trusted.certificateFile());
  configuration.temporaryDirectory = folder / "downloads";
  auto delegate = std::make_shared<RecordingDelegate>();
  platform::UrlSession session(configuration, delegate);

  session.downloadTask(platform::UrlRequest(server.url("/file")))->resume();
  const auto error = testing::urlErrorOf(delegate->waitForCompletion());
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->urlCode() == platform::UrlErrorCode::serverCertificateUntrusted ||
              error->urlCode() == platform::UrlErrorCode::secureConnectionFailed)
      << error->what();
  EXPECT_EQ(delegate->count(RecordingDelegate::Kind::written), 0u);
  EXPECT_EQ(delegate->count(RecordingDelegate::Kind::finished), 0u);
  // Counted on the server's side: zero means the connection ended before a request for the file
  // reached it.
  EXPECT_EQ(server.requestCount("/file"), 0u);
  EXPECT_TRUE(testing::isEmptyFolder(folder / "downloads"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TlsTrustTest,
    ::testing::Values(TrustCase{"unknownAuthority", false, {"localhost", "127.0.0.1"}},
                      TrustCase{"wrongHostName", true, {"other.example"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TlsTrust, TrustedAuthorityAndMatchingNameAreAccepted) {
  testing::LocalHttpsSite site;
  site.server().route("/file", ServedResponse{.body = "fine"});
  auto delegate = std::make_shared<RecordingDelegate>();
  platform::UrlSession session(site.configuration(), delegate);
  session.downloadTask(platform::UrlRequest(site.server().url("/file")))->resume();
  EXPECT_EQ(delegate->waitForCompletion(), nullptr);
}

}  // namespace
}  // namespace corvane
