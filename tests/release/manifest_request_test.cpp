// The manifest request against a real TLS server: the address it asks, the answers it accepts,
// the two ways of saying "outdated", and the body bound.
#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "foundation/plain_main_loop.h"
#include "platform/url/url_loading_error.h"
#include "platform/url/url_session.h"
#include "release/manifest_request.h"
#include "release/manifest_session.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/https/local_https_site.h"
#include "tests/support/https/recording_delegate.h"
#include "tests/support/outcome/outcome.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ServedResponse;

// Asks a local TLS server for the installer manifest and reduces each result to a short string
// that a test can compare. The fixture's outcome() makes a session, runs readManifest on the
// installer's actor and brings the string back; a table of served answers then fixes which status
// and body lead to which string. The remaining tests cover a refused connection, an untrusted
// certificate and cancellation from another thread, the last both through a bare session and
// through ManifestSession, which report it differently.
const std::string digest(64, 'c');

// The family goes into arch and twice into the address, so for arm64 the address ends in
// /3.1.4/mac/arm64/Corvane-arm64.zip. The digest has 64 hex digits, the length of a SHA-256 value.
std::string manifestJson(const std::string& family) {
  return R"({"protocolVersion":2,"version":"3.1.4","platform":"mac","arch":")" + family +
         R"(","url":"https://localhost/desktop/releases/3.1.4/mac/)" + family + "/Corvane-" +
         family + R"(.zip","sizeBytes":52428800,"sha256":")" + digest + R"("})";
}

// A valid manifest followed by white space up to `size` bytes.
std::string padded(const std::string& json, std::size_t size) {
  // JSON allows white space after the value, so only the length changes. size must not be less
  // than json.size(): the unsigned subtraction would wrap and the string constructor would throw.
  return json + std::string(size - json.size(), ' ');
}

const std::string refusal = R"({"errorKey":"INSTALLER_OUTDATED"})";

class ManifestRequestTest : public ::testing::Test {
 protected:
  ManifestRequestTest() : installer(*Url::parse(site.server().origin()), environment) {}

  // What readManifest gave: "ok", an installer failure's key, "json" or "url-loading:<code>".
  // The outcome is worked out on the actor, so no exception has to cross to the test thread.
  std::string outcome(MacInstaller& asking, MacArchitecture architecture,
                      const platform::SessionConfiguration& configuration) {
    // The manifest session as the pipeline makes it.
    platform::UrlSession session(configuration, std::make_shared<ManifestSessionDelegate>());
    // The string comes back from the actor, so the work is over by then and the test may read
    // manifest. When readManifest throws, the assignment is not reached and manifest keeps its
    // earlier value.
    return asking.onActor([&] {
      return testing::outcomeOf([&] {
        manifest = readManifest(asking.origin(), architecture, session,
                                asking.environment().settings.storageBaseUrl);
      });
    });
  }
  std::string outcome(MacArchitecture architecture = MacArchitecture::arm64) {
    return outcome(installer, architecture, site.configuration());
  }

  // The order of these members matters: environment is built from root and mainLoop, and installer
  // from the site's origin and environment. Destruction runs in reverse, so the installer goes
  // before what it was built from.
  testing::LocalHttpsSite site;
  testing::TemporaryDirectory root;
  PlainMainLoop mainLoop;
  InstallerEnvironment environment = testing::makeTestEnvironment(root, mainLoop);
  MacInstaller installer;
  InstallerManifest manifest;
};

TEST_F(ManifestRequestTest, AsksTheOriginForTheProcessorFamilyAndValidatesTheManifest) {
  for (const MacArchitecture architecture : {MacArchitecture::arm64, MacArchitecture::x64}) {
    const std::string family(architecture.rawValue());
    const std::string path = "/api/desktop/install/v2/mac/" + family;
    site.server().route(path, ServedResponse{.body = manifestJson(family)});

    EXPECT_EQ(outcome(architecture), "ok") << family;
    EXPECT_EQ(manifest, InstallerManifest::decode(manifestJson(family)));
    const auto requests = site.server().requests(path);
    // The path differs in each round, so a repeated request would show up here as 2.
    ASSERT_EQ(requests.size(), 1u);
    // The installer sets no header of its own.
    EXPECT_EQ(requests[0].header("Accept-Encoding"), std::nullopt);
    EXPECT_EQ(requests[0].header("Cache-Control"), std::nullopt);
    EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
  }
  // The manifest session's delegate never got a finish event: its destination is still there.
  EXPECT_TRUE(std::filesystem::is_directory(environment.settings.applicationsFolder));
}

// One served answer and the string outcome() must give for it. The strings failed and outdated are
// keys of installer failures, while json stands for a body that could not be decoded.
struct AnswerCase {
  const char* name;
  ServedResponse served;
  const char* outcome;
  friend void PrintTo(const AnswerCase& row, std::ostream* out) { *out << row.name; }
};

class ManifestAnswerTest : public ManifestRequestTest,
                           public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ManifestAnswerTest, AnswerDecidesTheOutcome) {
  site.server().route("/api/desktop/install/v2/mac/arm64", GetParam().served);
  // Holds a valid manifest, so a followed redirect would turn the expected failure into ok.
  site.server().route("/elsewhere", ServedResponse{.body = manifestJson("arm64")});
  EXPECT_EQ(outcome(), GetParam().outcome);
  EXPECT_EQ(site.server().requestCount("/elsewhere"), 0u);
}

// The rows fix this precedence: 410 means outdated whatever the body; the exact refusal key means
// outdated under the other statuses tried, even a redirect; any other status tried except 200
// means failed, even 201 with a valid manifest. With 200, a body that is no manifest gives json,
// but a well-formed one for the other family gives failed. The bound is inclusive: 16384 bytes
// pass and 16385 fail. The 4 MiB row is chunked and so declares no length, which means the bound
// has to hold while the body is being read.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestAnswerTest,
    ::testing::Values(
        AnswerCase{"manifest", {.body = manifestJson("arm64")}, "ok"},
        AnswerCase{"exactlyTheBound", {.body = padded(manifestJson("arm64"), 16384)}, "ok"},
        AnswerCase{"oneByteOverTheBound", {.body = padded(manifestJson("arm64"), 16385)}, "failed"},
        AnswerCase{"farOverTheBound",
                   {.body = padded(manifestJson("arm64"), 4 << 20), .chunked = true},
                   "failed"},
        AnswerCase{"otherFamily", {.body = manifestJson("x64")}, "failed"},
        // 410 is judged on the head alone: a body that never comes is not waited for.
        AnswerCase{
            "gone", {.status = 410, .body = manifestJson("arm64"), .stallAfter = 0}, "outdated"},
        AnswerCase{"refusalWith200", {.body = refusal}, "outdated"},
        AnswerCase{"refusalWith403", {.status = 403, .body = refusal}, "outdated"},
        AnswerCase{"refusalWith503", {.status = 503, .body = refusal}, "outdated"},
        AnswerCase{"refusalWithExtraMembers",
                   {.status = 403, .body = R"({"message":"old","errorKey":"INSTALLER_OUTDATED"})"},
                   "outdated"},
        AnswerCase{
            "otherErrorKeyWith403", {.status = 403, .body = R"({"errorKey":"BUSY"})"}, "failed"},
        AnswerCase{"otherBodyWith503", {.status = 503, .body = "unavailable"}, "failed"},
        AnswerCase{"otherErrorKeyWith200", {.body = R"({"errorKey":"BUSY"})"}, "json"},
        AnswerCase{
            "refusalKeyInOtherCase", {.body = R"({"errorKey":"installer_outdated"})"}, "json"},
        AnswerCase{
            "redirect",
            {.status = 301, .body = manifestJson("arm64"), .headers = {{"Location", "/elsewhere"}}},
            "failed"},
        AnswerCase{"redirectWithRefusal",
                   {.status = 302, .body = refusal, .headers = {{"Location", "/elsewhere"}}},
                   "outdated"},
        AnswerCase{"noContent", {.status = 204}, "failed"},
        AnswerCase{"emptyWith200", {.body = ""}, "json"},
        AnswerCase{"notJson", {.body = "<html>"}, "json"},
        AnswerCase{"manifestWith201", {.status = 201, .body = manifestJson("arm64")}, "failed"},
        AnswerCase{
            "cutBody", {.body = manifestJson("arm64"), .cutAfter = 20}, "url-loading:-1005"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ManifestRequestTest, NetworkErrorsPassUnchanged) {
  // A second installer with its own origin; outcome() takes the address from the installer it is
  // given, not from the fixture's.
  MacInstaller refused(*Url::parse("https://127.0.0.1:1"), environment);  // nothing listens there
  EXPECT_EQ(outcome(refused, MacArchitecture::arm64, site.configuration()), "url-loading:-1004");
}

TEST_F(ManifestRequestTest, UntrustedServerFailsWithTheUrlLoadingError) {
  auto configuration = site.configuration();
  // Only this copy of the configuration loses the test authority; the server and its certificate
  // stay as in the other tests.
  configuration.extraTrustFile.clear();  // the system store knows nothing of the test authority
  site.server().route("/api/desktop/install/v2/mac/arm64",
                      ServedResponse{.body = manifestJson("arm64")});
  const std::string result = outcome(installer, MacArchitecture::arm64, configuration);
  EXPECT_TRUE(result == "url-loading:-1202" || result == "url-loading:-1200") << result;
  EXPECT_EQ(site.server().requestCount("/api/desktop/install/v2/mac/arm64"), 0u);
}

TEST_F(ManifestRequestTest, InvalidatingTheSessionEndsAWaitingRequestWithTheCancellation) {
  site.server().route("/api/desktop/install/v2/mac/arm64",
                      ServedResponse{.body = manifestJson("arm64"), .stallAfter = 10});
  platform::UrlSession session(site.configuration(), std::make_shared<ManifestSessionDelegate>());
  // Ten bytes served is where the server stalls, so the session is invalidated while readManifest
  // is waiting for the rest of the body. The thread is declared after the session and joins on
  // destruction, so it cannot outlive the session it uses.
  std::jthread canceller([&] {
    while (site.server().bytesServed("/api/desktop/install/v2/mac/arm64") < 10) {
      std::this_thread::sleep_for(5ms);
    }
    session.invalidateAndCancel();
  });
  const std::string result = installer.onActor([&] {
    return testing::outcomeOf([&] {
      readManifest(installer.origin(), MacArchitecture::arm64, session,
                   installer.environment().settings.storageBaseUrl);
    });
  });
  EXPECT_EQ(result,
            "url-loading:" + std::to_string(static_cast<long>(platform::UrlErrorCode::cancelled)));
}

TEST_F(ManifestRequestTest, TheAttemptsSessionEndsAWaitingRequestOnCancellationWithOneShape) {
  site.server().route("/api/desktop/install/v2/mac/arm64",
                      ServedResponse{.body = manifestJson("arm64"), .stallAfter = 10});
  std::stop_source stop;
  std::jthread canceller([&] {
    while (site.server().bytesServed("/api/desktop/install/v2/mac/arm64") < 10) {
      std::this_thread::sleep_for(5ms);
    }
    // The stop request comes from a third thread, since the test thread is waiting for the actor
    // and the actor is busy in fetch.
    stop.request_stop();
  });
  const std::string result = installer.onActor([&] {
    // Made and destroyed on the actor, within the one call that uses it.
    ManifestSession session(site.configuration());
    return testing::outcomeOf([&] {
      session.fetch(installer.origin(), MacArchitecture::arm64,
                    installer.environment().settings.storageBaseUrl, stop.get_token());
    });
  });
  // The same stall as in the test above, but ManifestSession reports a requested stop as the plain
  // cancellation, not as a URL loading code.
  EXPECT_EQ(result, "cancelled");
}

}  // namespace
}  // namespace corvane
