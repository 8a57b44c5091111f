// Ceph's radosgw on a one-node cluster: one monitor, one manager, one OSD on memstore (nothing
// touches a disk), pools of size 1, no authentication between the daemons, and radosgw's beast
// front end serving the S3 interface over TLS itself and plainly on a second port for the TLS
// front of the public read path.
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "tests/support/object_store/real_object_store.h"
#include "tests/support/object_store/store_daemons.h"
#include "tests/support/object_store/store_files.h"
#include "tests/support/object_store/store_requests.h"
#include "tests/support/release_server/release_server.h"
#include "tests/support/temporary_directory.h"

namespace corvane::testing {
namespace {

constexpr const char* bucket = "releases";
constexpr const char* accessKey = "AKIDRADOSGW00001";
constexpr const char* secretKey = "radosgw/secret+key=";

// The constructor does the whole start, so an object that exists has its daemons up, its bucket
// created and its public front running. A step that throws leaves no object, and the members made
// so far are destroyed.
class RadosgwStore final : public RealObjectStore {
 public:
  RadosgwStore(const ServerCredentials& credentials, const std::filesystem::path& trustFile);

  ObjectStoreAccess access() const override {
    ObjectStoreAccess access;
    access.endpoint = "https://127.0.0.1:" + std::to_string(tlsPort_);
    access.bucket = bucket;
    access.accessKeyId = accessKey;
    access.secretAccessKey = secretKey;
    access.trustFile = trustFile_;
    // The constructor calls access() to create the bucket before front_ exists, so the public
    // origin is still empty then.
    access.publicOrigin = front_ ? front_->origin() : std::string();
    return access;
  }
  // The bucket path is part of the upstream, so key "a/b" at the front's root is "/releases/a/b"
  // on radosgw's plain port.
  FrontedUpstream publicReadPath() const override {
    return {plainPort_, std::string("/") + bucket};
  }
  void replaceObject(const std::string& key, const std::string& body) override {
    putSignedObject(access(), key, body, state_ / "replacement");
  }
  // No null check is needed: front_ is set before the constructor returns.
  std::vector<ServedRequest> publicRequests() const override { return front_->requests(); }
  double startSeconds() const override { return startSeconds_; }

 private:
  std::string ceph(const std::vector<std::string>& arguments);

  // The order of the members matters. daemons_ takes its log folder from state_, so state_ must
  // come first. Destruction runs backwards: the front goes before the daemons it forwards to, and
  // the folder goes after the daemons that write into it.
  TemporaryDirectory state_;
  std::filesystem::path trustFile_;
  // The three ports are picked before the constructor's body runs, because the configuration file
  // and the monitor's address are written from them.
  std::uint16_t monitorPort_ = freeLoopbackPort();
  std::uint16_t plainPort_ = freeLoopbackPort();
  std::uint16_t tlsPort_ = freeLoopbackPort();
  StoreDaemons daemons_{state_ / "logs"};
  std::unique_ptr<StoreFront> front_;
  double startSeconds_ = 0;
};

// Returns the command's output and ignores its exit status. Callers look for a word in the text,
// so a call that fails while a daemon is still starting counts as "not yet" in a wait. The connect
// timeout bounds each try, so that the wait can ask again.
std::string RadosgwStore::ceph(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"/usr/bin/ceph", "-c", (state_ / "ceph.conf").string(),
                                      "--connect-timeout", "10"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runProgram(command.front(), {command.begin() + 1, command.end()}).output;
}

RadosgwStore::RadosgwStore(const ServerCredentials& credentials,
                           const std::filesystem::path& trustFile)
    : trustFile_(std::filesystem::absolute(trustFile)) {
  const auto started = std::chrono::steady_clock::now();
  const std::string state = state_.path().string();
  for (const char* folder : {"mon", "mgr", "osd", "rgw", "run"}) {
    std::filesystem::create_directories(state_ / folder);
  }
  // The last group of a UUID has twelve digits. Adding the port to 100000000000 keeps that length
  // for any 16-bit port: 40000 gives 100000040000. Clusters with different monitor ports so get
  // different ids.
  const std::string fsid = "8c6b2f4e-6d0a-4a55-9a2e-" + std::to_string(100000000000 + monitorPort_);
  const std::string monitor = "127.0.0.1:" + std::to_string(monitorPort_);
  // The $name in the socket and log paths is left for Ceph to expand, so each daemon gets files of
  // its own. The other paths lead into state_, apart from the certificate, its key and the
  // keyring.
  writeStoreFile(
      state_ / "ceph.conf",
      "[global]\n"
      "fsid = " +
          fsid + "\n" + "mon host = " + monitor + "\n" +
          "auth cluster required = none\nauth service required = none\n"
          "auth client required = none\n"
          // Without it, radosgw with no authentication waits 300 s for its monitor session.
          "ms mon client mode = crc secure\n"
          "osd pool default size = 1\nosd pool default min size = 1\n"
          "mon allow pool size one = true\nmon warn on pool no redundancy = false\n"
          // The monitor refuses to start on a volume with less than 5 % free; the test's store is
          // in memory, so the volume's fill says nothing about it.
          "mon data avail crit = 0\nmon data avail warn = 0\n"
          "osd objectstore = memstore\nmemstore device bytes = 536870912\n"
          "osd crush chooseleaf type = 0\n"
          "keyring = /dev/null\n"
          "run dir = " +
          state + "/run\n" + "admin socket = " + state + "/run/$name.asok\n" +
          "log file = " + state + "/logs/$name.log\n" + "mon data = " + state +
          "/mon\nmgr data = " + state + "/mgr\nosd data = " + state +
          "/osd\n"
          "[client.rgw]\n"
          "rgw data = " +
          state + "/rgw\n" + "rgw frontends = beast port=" + std::to_string(plainPort_) +
          " ssl_port=" + std::to_string(tlsPort_) +
          " ssl_certificate=" + std::filesystem::absolute(credentials.certificate).string() +
          " ssl_private_key=" + std::filesystem::absolute(credentials.privateKey).string() + "\n" +
          "rgw dns name = 127.0.0.1\n");
  const std::string config = (state_ / "ceph.conf").string();

  // The monitor map holds the address of monitor "a", and --mkfs writes the monitor's store from
  // it. Both must finish before the daemon starts on that store.
  daemons_.run("monmaptool", {"/usr/bin/monmaptool", "--create", "--add", "a", monitor, "--fsid",
                              fsid, (state_ / "monmap").string()});
  daemons_.run("ceph-mon --mkfs", {"/usr/bin/ceph-mon", "-c", config, "--mkfs", "-i", "a",
                                   "--monmap", (state_ / "monmap").string()});
  // -f keeps a daemon in the foreground, so the started process is the daemon itself and not a
  // parent that forks and exits.
  daemons_.start("ceph-mon", {"/usr/bin/ceph-mon", "-c", config, "-i", "a", "-f"});
  // The cluster commands below are answered by the monitor, which needs a quorum first, here of
  // itself alone.
  daemons_.waitUntil("the monitor's quorum", [&] {
    return ceph({"mon", "stat"}).find("quorum") != std::string::npos;
  });
  daemons_.start("ceph-mgr", {"/usr/bin/ceph-mgr", "-c", config, "-i", "x", "-f"});
  const std::string osd = ceph({"osd", "create"});
  // A new cluster hands out id 0 first, and the steps below start the OSD with "-i 0". Testing
  // just the start of the text allows the line end that follows the number.
  if (osd.rfind("0", 0) != 0) {
    throw std::runtime_error("ceph osd create gave " + osd + "\n" + daemons_.logs());
  }
  daemons_.run("ceph-osd --mkfs", {"/usr/bin/ceph-osd", "-c", config, "-i", "0", "--mkfs"});
  daemons_.start("ceph-osd", {"/usr/bin/ceph-osd", "-c", config, "-i", "0", "-f"});
  // radosgw keeps its data in pools, which need a running OSD, so it is started after this wait.
  daemons_.waitUntil("the OSD", [&] {
    return ceph({"osd", "stat"}).find("1 up") != std::string::npos;
  });
  daemons_.start("radosgw", {"/usr/bin/radosgw", "-c", config, "-n", "client.rgw", "-f"});
  // The user must exist before the wait below, whose bucket request is signed with this key pair.
  daemons_.run("radosgw-admin user create",
               {"/usr/bin/radosgw-admin", "-c", config, "-n", "client.rgw", "user", "create",
                "--uid=publisher", "--display-name=Publisher",
                std::string("--access-key=") + accessKey, std::string("--secret=") + secretKey});
  // The port is tried first, so no signed request is sent until something listens there. The
  // request that ends the wait also creates the bucket; any answer but 200 means another try.
  daemons_.waitUntil("radosgw's S3 interface", [&] {
    return acceptsLoopbackConnections(tlsPort_) &&
           createSignedBucket(access(), state_ / "bucket-request") == 200;
  });
  // The front is started last, when the bucket it leads to exists; from here on access() has a
  // public origin.
  front_ = std::make_unique<StoreFront>(credentials, publicReadPath());
  // Measured on the steady clock, which changes of the system time do not move.
  startSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

// Outside the unnamed namespace, because real_object_store.cpp declares this function itself and
// links to it.
std::unique_ptr<RealObjectStore> startRadosgwStore(const ServerCredentials& credentials,
                                                   const std::filesystem::path& trustFile) {
  return std::make_unique<RadosgwStore>(credentials, trustFile);
}

}  // namespace corvane::testing
