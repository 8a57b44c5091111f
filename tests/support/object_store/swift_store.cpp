// OpenStack Swift on one node: an object, a container and an account server on rings of one
// replica, memcached for the tokens, and the proxy with the S3 interface (s3api) and tempauth.
// Swift speaks plain HTTP: one TLS front passes the S3 interface on unchanged, another maps the
// origin's root to the container's public read path (the container is readable by everyone).
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tests/support/object_store/real_object_store.h"
#include "tests/support/object_store/store_daemons.h"
#include "tests/support/object_store/store_files.h"
#include "tests/support/release_server/release_server.h"
#include "tests/support/temporary_directory.h"

namespace corvane::testing {
namespace {

constexpr const char* container = "releases";
// The account part is tempauth's default prefix AUTH_ and the account "test" of test:tester; the
// last part must be the container's name. The constructor creates the container at this path, and
// the read front puts it before each request.
constexpr const char* readPath = "/v1/AUTH_test/releases";
// tempauth's user test:tester; its S3 access key is the account and user, with the colon.
constexpr const char* swiftUser = "test:tester";
// Must equal the password in the user_test_tester line of proxy-server.conf. If they differ,
// token() stays empty and the constructor's wait for the container runs into its limit.
constexpr const char* swiftKey = "testing";

// Written as `user` into each Swift configuration, the account a server switches to when it
// starts. An effective user id without a passwd entry gives "root".
std::string currentUser() {
  const passwd* account = ::getpwuid(::geteuid());
  return account != nullptr ? account->pw_name : "root";
}

// The order of the members matters. The folder comes first because daemons_ puts its logs there,
// and the fronts come last, so on destruction they stop before the daemons they forward to, and
// the folder goes after both.
class SwiftStore final : public RealObjectStore {
 public:
  SwiftStore(const ServerCredentials& credentials, const std::filesystem::path& trustFile);

  // Needs both fronts, so it can be called only once the constructor is done. The bucket is named
  // for `endpoint`, whereas `publicOrigin` has the container at its root.
  ObjectStoreAccess access() const override {
    ObjectStoreAccess access;
    access.endpoint = s3Front_->origin();
    access.bucket = container;
    access.accessKeyId = swiftUser;
    access.secretAccessKey = swiftKey;
    access.trustFile = trustFile_;
    access.publicOrigin = readFront_->origin();
    return access;
  }
  FrontedUpstream publicReadPath() const override { return {proxyPort_, readPath}; }
  void replaceObject(const std::string& key, const std::string& body) override;
  std::vector<ServedRequest> publicRequests() const override { return readFront_->requests(); }
  double startSeconds() const override { return startSeconds_; }

 private:
  std::string proxy() const { return "http://127.0.0.1:" + std::to_string(proxyPort_); }
  // A token from tempauth, or empty while the proxy cannot give one.
  std::string token();
  // curl against the proxy's own API; the HTTP status, or 0.
  int swiftRequest(const std::vector<std::string>& arguments);

  TemporaryDirectory state_;
  std::filesystem::path trustFile_;
  // The ports are settled before the constructor's body runs, because the rings record the three
  // storage ports and the configuration files repeat them.
  std::uint16_t objectPort_ = freeLoopbackPort();
  std::uint16_t containerPort_ = freeLoopbackPort();
  std::uint16_t accountPort_ = freeLoopbackPort();
  std::uint16_t proxyPort_ = freeLoopbackPort();
  std::uint16_t memcachedPort_ = freeLoopbackPort();
  StoreDaemons daemons_{state_ / "logs"};
  std::unique_ptr<StoreFront> s3Front_;
  std::unique_ptr<StoreFront> readFront_;
  double startSeconds_ = 0;
};

// -i puts the response's header fields into the output, where the token is cut out. If the field
// starts at offset 20 and its line ends at 43, the 14 characters of the name, colon and space are
// skipped and 43 - 20 - 14 = 9 characters remain.
std::string SwiftStore::token() {
  const ProgramRun run = runProgram(
      "/usr/bin/curl", {"-sS", "-i", "-H", std::string("X-Auth-User: ") + swiftUser, "-H",
                        std::string("X-Auth-Key: ") + swiftKey, proxy() + "/auth/v1.0"});
  const std::string field = "X-Auth-Token: ";
  const auto at = run.output.find(field);
  if (run.status != 0 || at == std::string::npos) {
    return {};
  }
  const auto end = run.output.find_first_of("\r\n", at);
  return run.output.substr(at + field.size(), end - at - field.size());
}

// Each call fetches a token of its own. While the proxy is still starting there is none and the
// result is 0, which lets the constructor poll with this method. `arguments` must bring the URL.
int SwiftStore::swiftRequest(const std::vector<std::string>& arguments) {
  const std::string authorisation = token();
  if (authorisation.empty()) {
    return 0;
  }
  std::vector<std::string> command = {
      "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-H", "X-Auth-Token: " + authorisation};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const ProgramRun run = runProgram("/usr/bin/curl", command);
  try {
    return run.status == 0 ? std::stoi(run.output) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// Goes straight to the proxy's port with Swift's own API, past both fronts, so the PUT does not
// appear in publicRequests(). Swift answers a stored object with 201, whether or not the key
// existed.
void SwiftStore::replaceObject(const std::string& key, const std::string& body) {
  const auto file = state_ / "replacement";
  writeStoreFile(file, body);
  const int status =
      swiftRequest({"-T", file.string(), proxy() + std::string(readPath) + "/" + key});
  if (status != 201) {
    throw std::runtime_error("Swift answered the PUT of " + key + " with " +
                             std::to_string(status));
  }
}

SwiftStore::SwiftStore(const ServerCredentials& credentials, const std::filesystem::path& trustFile)
    : trustFile_(std::filesystem::absolute(trustFile)) {
  const auto started = std::chrono::steady_clock::now();
  const std::string state = state_.path().string();
  // The servers look for a device as a folder below `devices`, so "d1" must match the name given
  // to the ring builder. mount_check = false below lets a plain folder stand in for a mounted
  // disk.
  std::filesystem::create_directories(state_ / "devices" / "d1");
  const struct {
    const char* kind;
    std::uint16_t port;
  } servers[] = {{"object", objectPort_}, {"container", containerPort_}, {"account", accountPort_}};
  // "4 1 1" means 2^4 = 16 partitions, one replica and at least one hour between moves of a
  // partition. With a single device all 16 land on d1, whatever its weight. The rebalance writes
  // the ring file that the servers load from swift_dir, which is why the builders lie in the state
  // folder.
  for (const auto& server : servers) {
    const std::string builder = (state_ / (std::string(server.kind) + ".builder")).string();
    daemons_.run("swift-ring-builder create",
                 {"/usr/bin/swift-ring-builder", builder, "create", "4", "1", "1"});
    daemons_.run("swift-ring-builder add",
                 {"/usr/bin/swift-ring-builder", builder, "add",
                  "r1z1-127.0.0.1:" + std::to_string(server.port) + "/d1", "100"});
    daemons_.run("swift-ring-builder rebalance",
                 {"/usr/bin/swift-ring-builder", builder, "rebalance"});
  }
  const std::string common = "[DEFAULT]\nbind_ip = 127.0.0.1\nswift_dir = " + state +
                             "\nuser = " + currentUser() + "\nworkers = 1\n";
  for (const auto& server : servers) {
    const std::string kind = server.kind;
    writeStoreFile(state_ / (kind + "-server.conf"),
                   common + "bind_port = " + std::to_string(server.port) + "\ndevices = " + state +
                       "/devices\nmount_check = false\n[pipeline:main]\npipeline = " + kind +
                       "-server\n[app:" + kind + "-server]\nuse = egg:swift#" + kind + "\n");
  }
  // A request passes the pipeline from left to right. cache stands before tempauth, which keeps
  // its tokens in memcached, and s3api before tempauth, so that S3 requests are translated before
  // the user is checked. account_autocreate is needed because nothing here creates the account
  // before the container is put into it.
  writeStoreFile(state_ / "proxy-server.conf",
                 common + "bind_port = " + std::to_string(proxyPort_) +
                     "\n[pipeline:main]\n"
                     "pipeline = catch_errors proxy-logging cache listing_formats s3api tempauth "
                     "copy proxy-logging proxy-server\n"
                     "[app:proxy-server]\nuse = egg:swift#proxy\naccount_autocreate = true\n"
                     "[filter:catch_errors]\nuse = egg:swift#catch_errors\n"
                     "[filter:proxy-logging]\nuse = egg:swift#proxy_logging\n"
                     "[filter:cache]\nuse = egg:swift#memcache\nmemcache_servers = 127.0.0.1:" +
                     std::to_string(memcachedPort_) +
                     "\n[filter:listing_formats]\nuse = egg:swift#listing_formats\n"
                     "[filter:s3api]\nuse = egg:swift#s3api\n"
                     "[filter:tempauth]\nuse = egg:swift#tempauth\nuser_test_tester = testing "
                     ".admin\n"
                     "[filter:copy]\nuse = egg:swift#copy\n");
  std::vector<std::string> memcached = {"/usr/bin/memcached",           "-l", "127.0.0.1", "-p",
                                        std::to_string(memcachedPort_), "-U", "0"};
  // memcached refuses to run as root unless a user is named.
  if (::geteuid() == 0) {
    memcached.insert(memcached.end(), {"-u", "root"});
  }
  daemons_.start("memcached", memcached);
  for (const auto& server : servers) {
    const std::string kind = server.kind;
    daemons_.start(kind + "-server", {"/usr/bin/swift-" + kind + "-server",
                                      (state_ / (kind + "-server.conf")).string()});
  }
  daemons_.start("proxy-server",
                 {"/usr/bin/swift-proxy-server", (state_ / "proxy-server.conf").string()});
  // The container, readable by everyone without a token.
  daemons_.waitUntil("Swift's container", [&] {
    // Repeated until it succeeds, which is harmless: Swift answers 201 when it creates the
    // container and 202 when it is already there, so a retry after a lost answer still ends the
    // wait.
    const int status = swiftRequest(
        {"-X", "PUT", "-H", "X-Container-Read: .r:*", proxy() + std::string(readPath)});
    return status == 201 || status == 202;
  });
  // The empty prefix leaves signed requests' URIs untouched. The second front maps /a.zip to
  // /v1/AUTH_test/releases/a.zip.
  s3Front_ = std::make_unique<StoreFront>(credentials, FrontedUpstream{proxyPort_, ""});
  readFront_ = std::make_unique<StoreFront>(credentials, publicReadPath());
  // Covers everything from the ring files to both fronts.
  startSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

// Returns once the container exists and both fronts run. If the constructor throws, the members
// already built are destroyed, which stops the daemons started so far.
std::unique_ptr<RealObjectStore> startSwiftStore(const ServerCredentials& credentials,
                                                 const std::filesystem::path& trustFile) {
  return std::make_unique<SwiftStore>(credentials, trustFile);
}

}  // namespace corvane::testing
