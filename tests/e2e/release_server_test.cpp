// The release server harness itself: nginx serves a tree as the release service does (ranges,
// ETag, If-Range, the manifest as JSON), logs what it served, and is gone with the object.
#include "tests/support/release_server/release_server.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/https/certificate_authority.h"
#include "tests/support/https/curl_head.h"
#include "tests/support/temporary_directory.h"

namespace corvane::testing {
namespace {

// The inner block bounds the server's lifetime, so everything asked of it happens inside and the
// check that its process is gone comes after the closing brace. The order of the curl calls
// matters, because the request log is read by index at the end.
TEST(ReleaseServer, ServesTheTreeAsTheReleaseServiceDoes) {
  TemporaryDirectory folder;
  TestCertificateAuthority authority(folder / "tls");
  const auto credentials = authority.issueServerCertificate({"127.0.0.1"});
  writeFile(folder / "tree/api/desktop/install/v2/mac/arm64", "{\"protocolVersion\":2}\n");
  writeFile(folder / "tree/desktop/releases/1.0.0/mac/arm64/Corvane-arm64.zip",
            std::string(10000, 'z'));
  // Declared outside the block so the number outlives the server and can still be probed with
  // signal 0 afterwards.
  pid_t pid = -1;
  {
    ReleaseServer server(folder / "tree", credentials);
    pid = server.processIdentifier();
    const std::string manifest = server.origin() + "/api/desktop/install/v2/mac/arm64";
    const std::string archive =
        server.origin() + "/desktop/releases/1.0.0/mac/arm64/Corvane-arm64.zip";

    const std::string manifestHead = curlHead(authority, manifest);
    // Finding the text at position 0 is a test for a prefix, so the reason phrase after the status
    // code is left open.
    EXPECT_EQ(manifestHead.rfind("HTTP/1.1 200", 0), 0u) << manifestHead;
    EXPECT_EQ(headField(manifestHead, "content-type"), "application/json");

    const std::string whole = curlHead(authority, archive);
    EXPECT_EQ(whole.rfind("HTTP/1.1 200", 0), 0u) << whole;
    EXPECT_EQ(headField(whole, "accept-ranges"), "bytes");
    const std::string etag = headField(whole, "etag");
    // Fatal, because the tag goes into the If-Range header of the next request.
    ASSERT_FALSE(etag.empty()) << whole;

    const std::string resumed =
        curlHead(authority, archive, {"Range: bytes=4000-", "If-Range: " + etag});
    EXPECT_EQ(resumed.rfind("HTTP/1.1 206", 0), 0u) << resumed;
    // The last position counts from zero: of 10000 bytes, 4000 to 9999 are the remaining 6000.
    EXPECT_EQ(headField(resumed, "content-range"), "bytes 4000-9999/10000");

    // Another validator: the file has changed, so the whole of it comes again.
    const std::string changed =
        curlHead(authority, archive, {"Range: bytes=4000-", "If-Range: \"other\""});
    EXPECT_EQ(changed.rfind("HTTP/1.1 200", 0), 0u) << changed;

    const std::string missing =
        curlHead(authority, server.origin() + "/desktop/releases/9.9.9/x.zip");
    EXPECT_EQ(missing.rfind("HTTP/1.1 404", 0), 0u) << missing;

    // The entries follow the calls above: 0 the manifest, 1 the whole archive, 2 the resumed
    // range, 3 the range with another validator, 4 the missing path. A request added in between
    // shifts these indexes.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].uri, "/api/desktop/install/v2/mac/arm64");
    EXPECT_EQ(requests[2].status, 206);
    EXPECT_EQ(requests[2].range, "bytes=4000-");
    EXPECT_EQ(requests[2].ifRange, etag);
    EXPECT_EQ(requests[3].status, 200);
    EXPECT_EQ(requests[3].ifRange, "\"other\"");
    EXPECT_EQ(requests[1].range, "");
    EXPECT_EQ(requests[4].status, 404);
  }
  // Stopped and reaped: no such process is left.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ReleaseServer, TwoServersGetTwoPorts) {
  TemporaryDirectory folder;
  TestCertificateAuthority authority(folder / "tls");
  const auto credentials = authority.issueServerCertificate({"127.0.0.1"});
  std::filesystem::create_directories(folder / "tree");
  // Both servers are alive at once, which is what forces the ports to differ.
  ReleaseServer first(folder / "tree", credentials);
  ReleaseServer second(folder / "tree", credentials);
  EXPECT_NE(first.port(), second.port());
  // The tree is empty, so a 404 is enough to show that the second server answers on its own port.
  EXPECT_EQ(curlHead(authority, second.origin() + "/nothing").rfind("HTTP/1.1 404", 0), 0u);
}

TEST(ReleaseServer, ReportsWhyNginxDidNotStart) {
  TemporaryDirectory folder;
  std::filesystem::create_directories(folder / "tree");
  // Neither file is written, while the tree does exist, so the credentials are what stops the
  // start.
  const ServerCredentials missing{folder / "missing.pem", folder / "missing.key"};
  try {
    ReleaseServer server(folder / "tree", missing);
    // Without this line a constructor that returned normally would let the test pass.
    ADD_FAILURE() << "started without a certificate";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("missing.pem"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace corvane::testing
