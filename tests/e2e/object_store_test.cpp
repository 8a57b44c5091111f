// Releases published with corvane-release publish --to s3://... and installed from the store, as
// a publisher who hosts on an object store does: the store here is the in-process S3-compatible
// one (tests/support/object_store), which keeps objects private unless they are put public.
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/plain_main_loop.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/object_store/s3_test_server.h"
#include "tests/support/outcome/outcome.h"

namespace corvane::testing {
namespace {

class ObjectStoreInstall : public ::testing::Test {
 protected:
  ObjectStoreInstall() : store(world.credentials(), world.authority().certificateFile()) {}

  std::exception_ptr install() {
    MacInstaller installer(*Url::parse(store.access().publicOrigin),
                           world.environment(loop, store.access().publicOrigin));
    AttemptRecorder recorder;
    return recorder.run(installer, loop);
  }

  ReleaseWorld world;
  S3TestServer store;
  PlainMainLoop loop;
};

TEST_F(ObjectStoreInstall, APublishedReleaseInstallsFromTheStore) {
  world.publish("1.0.0", store.access().publicOrigin);
  world.publish("2.0.0", store.access().publicOrigin);
  const auto published =
      publishToStore(CORVANE_RELEASE_PROGRAM, store.access(), world.tree(), {"--public-read"});
  ASSERT_EQ(published.status, 0) << published.error;

  const auto error = install();
  ASSERT_EQ(error, nullptr) << describeCause(error);
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
}

TEST_F(ObjectStoreInstall, WithoutPublicReadAPrivateStoreServesNothing) {
  world.publish("2.0.0", store.access().publicOrigin);
  const auto published = publishToStore(CORVANE_RELEASE_PROGRAM, store.access(), world.tree());
  ASSERT_EQ(published.status, 0) << published.error;

  // The store refuses anonymous readers its private objects: the manifest's 403 fails the attempt.
  const auto error = install();
  EXPECT_EQ(windowKeyOf(error), "failed");
  EXPECT_NE(describeCause(error).find("403"), std::string::npos) << describeCause(error);
  EXPECT_EQ(bundleVersion(world.destination()).value_or("none"), "none");
}

}  // namespace
}  // namespace corvane::testing
