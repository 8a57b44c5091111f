// A large download over HTTP/2 from nginx as publishers run it: each range of the download comes
// on a TCP connection of its own, not as one more stream on the first answer's connection, so that
// a lossy long path carries them side by side. The server's log names the connection of each
// request.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "platform/crypto/sha256.h"
#include "platform/url/url_session.h"
#include "tests/support/https/certificate_authority.h"
#include "tests/support/https/recording_delegate.h"
#include "tests/support/polling/eventually.h"
#include "tests/support/release_server/web_server.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

using testing::RecordingDelegate;

constexpr const char* archivePath = "/desktop/releases/1.0.0/mac/x64/Corvane-x64.zip";

// Incompressible enough that nothing on the way could shrink it, and different at every offset.
std::string archiveBytes() {
  std::string bytes(8 * 1024 * 1024 + 4321, '\0');
  std::uint32_t state = 0x9e3779b9u;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string describe(const std::vector<testing::ConnectionRequest>& requests) {
  std::string text;
  for (const auto& request : requests) {
    text += request.connection + " " + request.protocol + " " + request.uri + " [" + request.range +
            "]\n";
  }
  return text;
}

TEST(RangeConnections, EachRangeOverHttp2ComesOnAConnectionOfItsOwn) {
  testing::TemporaryDirectory folder;
  const testing::TestCertificateAuthority authority(folder / "tls");
  const testing::ServerCredentials credentials = authority.issueServerCertificate({"127.0.0.1"});
  const std::string content = archiveBytes();
  testing::writeFile(folder / "tree" / std::string(archivePath).substr(1), content);
  std::filesystem::create_directories(folder / "downloads");
  testing::makeReadableByServers(folder.path());
  testing::WebServer server(testing::WebServerKind::nginx, folder / "tree", credentials);

  constexpr int connections = 4;
  auto configuration = platform::SessionConfiguration::ephemeral(authority.certificateFile());
  configuration.temporaryDirectory = folder / "downloads";
  configuration.downloadConnections = connections;
  configuration.parallelDownloadMinimumBytes = 2 * 1024 * 1024;
  const auto delegate = std::make_shared<RecordingDelegate>();
  {
    platform::UrlSession session(configuration, delegate);
    const auto task =
        session.downloadTask(platform::UrlRequest(*Url::parse(server.origin() + archivePath)));
    task->resume();
    ASSERT_EQ(delegate->waitForCompletion(), nullptr);
  }
  std::string delivered;
  for (const auto& event : delegate->events()) {
    if (event.kind == RecordingDelegate::Kind::finished) {
      delivered = event.text;
    }
  }
  EXPECT_EQ(platform::sha256Hex(delivered), platform::sha256Hex(content));

  // nginx logs a request when it ends. The first answer, stopped by the client at the end of its
  // part, may end only when its connection does: when the session has gone.
  std::vector<testing::ConnectionRequest> archiveRequests;
  testing::eventually([&] {
    archiveRequests.clear();
    for (const auto& served : server.connectionLog()) {
      if (served.uri == archivePath) {
        archiveRequests.push_back(served);
      }
    }
    return archiveRequests.size() >= static_cast<std::size_t>(connections);
  });
  // The first answer and a range for each further connection, every one of them over HTTP/2.
  ASSERT_EQ(archiveRequests.size(), static_cast<std::size_t>(connections))
      << describe(archiveRequests);
  std::set<std::string> distinct;
  int ranges = 0;
  for (const auto& served : archiveRequests) {
    EXPECT_EQ(served.protocol, "HTTP/2.0") << describe(archiveRequests);
    distinct.insert(served.connection);
    ranges += served.range.empty() ? 0 : 1;
  }
  EXPECT_EQ(ranges, connections - 1) << describe(archiveRequests);
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(connections))
      << "requests shared a connection:\n"
      << describe(archiveRequests);
}

}  // namespace
}  // namespace corvane
