// The two ways the release service says the installer is too old, through the headless driver:
// the attempt ends with `outdated` before anything is downloaded, and no further attempt is made
// (the window's Retry opens the download page instead).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system/current_architecture.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/https/https_test_server.h"
#include "tools/release/release_tree.h"

namespace corvane::testing {
namespace {

TEST(Outdated, ByStatusOrByRefusalBody) {
  const std::string refusal = R"({"errorKey":"INSTALLER_OUTDATED"})";
  struct Case {
    const char* name;
    int status;
    bool refusalBody;
    std::string expected;
  };
  const Case cases[] = {
      {"410 with a manifest", 410, false, "result outdated"},
      {"200 with the refusal", 200, true, "result outdated"},
      {"403 with the refusal", 403, true, "result outdated"},
      {"503 with the refusal", 503, true, "result outdated"},
      {"403 with another body", 403, false, "result failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseWorld world;
    HttpsTestServer server(world.credentials());
    const auto release = world.publish("2.0.0", server.origin());
    const std::string manifest = "/" + manifestEndpoint(platform::currentArchitecture());
    server.route(manifest,
                 ServedResponse{c.status, c.refusalBody ? refusal : release.manifestJson});

    std::vector<std::string> arguments = world.headlessArguments(server.origin());
    arguments.insert(arguments.end(), {"--attempts", "3"});
    HeadlessProcess process({arguments, world.temporary(), {}});
    EXPECT_EQ(process.wait(), 1) << process.errorOutput();
    const auto lines = process.lines();
    const bool outdated = c.expected == "result outdated";
    const std::vector<std::string> oneAttempt = {"checking", c.expected};
    if (outdated) {
      EXPECT_EQ(lines, oneAttempt) << process.errorOutput();
      EXPECT_EQ(server.requestCount(manifest), 1u);
    } else {
      // Any other failure is retried, as Retry would.
      std::vector<std::string> threeAttempts;
      for (int attempt = 0; attempt < 3; ++attempt) {
        threeAttempts.insert(threeAttempts.end(), oneAttempt.begin(), oneAttempt.end());
      }
      EXPECT_EQ(lines, threeAttempts) << process.errorOutput();
      EXPECT_EQ(server.requestCount(manifest), 3u);
    }
    const std::string archive = "/" + archiveLocation("2.0.0", platform::currentArchitecture());
    EXPECT_EQ(server.requestCount(archive), 0u);
    EXPECT_TRUE(stagingDirectories(world.applications()).empty());
  }
}

}  // namespace
}  // namespace corvane::testing
