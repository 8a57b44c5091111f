// corvane-release publish from its command line: a release tree copied to a folder or an
// S3-compatible store (the in-process store of tests/support/object_store, which checks every
// signature), archives first, then statements, then manifests; an archive already there with
// the same bytes not sent again, one with other bytes refused before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/crypto/sha256.h"
#include "platform/system/current_architecture.h"
#include "release/release_layout.h"
#include "tests/support/https/certificate_authority.h"
#include "tests/support/object_store/s3_test_server.h"
#include "tests/support/process/spawned_program.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tools/run_program.h"
#include "tools/release/release_package.h"
#include "tools/release/release_tree.h"

namespace corvane::release_tool {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// Bytes that do not compress, so that an archive holding them is at least that large.
std::string noise(std::size_t size) {
  // The fixed seed makes the bytes the same in each run, so an archive built from them keeps its
  // size from one run to the next.
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    byte = static_cast<char>(generator());
  }
  return bytes;
}

// The files of a tree by path, dot-files left out.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
  // Keys are paths relative to the root with forward slashes, so trees under different roots
  // compare equal when their names and contents agree.
  std::map<std::string, std::string> files;
  // A missing root gives an empty map; the directory iterator would throw on it.
  if (!fs::exists(root)) {
    return files;
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(root).generic_string()] = readFile(entry.path());
    }
  }
  return files;
}

// Splits at newlines without making an empty last line: "a\nb\n" gives "a" and "b", and an empty
// text gives nothing.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    // On a last line without a newline, end is npos and the length becomes huge; substr cuts it to
    // what is left.
    result.push_back(text.substr(start, end - start));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return result;
}

// The kind word of each "put KIND ..." or "keep KIND ..." line, in order.
std::vector<std::string> kindsInOrder(const std::string& output) {
  std::vector<std::string> kinds;
  for (const std::string& line : lines(output)) {
    const auto space = line.find(' ');
    // For "put archive x" the spaces are at 3 and 11, so the second word has 11 - 3 - 1 = 7
    // characters. Each output line adds one element, so an unexpected line on standard output
    // makes the comparisons in the tests fail.
    kinds.push_back(line.substr(0, space) + " " +
                    line.substr(space + 1, line.find(' ', space + 1) - space - 1));
  }
  return kinds;
}

// Each test gets its own temporary folder and signing keys. release() fills a tree by calling the
// packaging code directly, and publish() then runs the built program on that tree as a separate
// process, so the tests judge it by exit status, output and the files it leaves.
class Publish : public ::testing::Test {
 protected:
  // Packs a signed bundle of `version` into `tree` with its statement; `payload` goes into the
  // bundle as a file, so that two packs of one version can differ.
  PublishedRelease release(const std::string& version, const std::string& payload = "",
                           const fs::path& into = {}) {
    // The counter gives each pack its own build folder (build-1, build-2), so a second bundle is
    // never laid over an earlier one.
    const fs::path app = folder / ("build-" + std::to_string(++builds)) / "Corvane.app";
    testing::makeBundle(app, [&](testing::BundleContents& bundle) {
      bundle.version = bundle.shortVersion = version;
      bundle.files["Contents/Resources/payload"] = payload;
    });
    // Signing comes after the contents are final, since a code signature covers the bundle's
    // resources and a later change would break it.
    testing::signBundle(app, pki);
    PackageRequest request;
    request.app = app;
    request.version = version;
    // The architecture is that of the machine running the test, so the tests compute expected
    // paths with currentArchitecture() instead of spelling them out.
    request.arch = std::string(platform::currentArchitecture().rawValue());
    request.storage = "https://releases.example.test";
    // Without a folder of its own a release joins the fixture's shared tree, which is how several
    // versions end up side by side.
    request.out = into.empty() ? tree() : into;
    request.anchorPem = pki.rootPem;
    request.teamIdentifier = "TESTTEAM01";
    return packageRelease(
        request,
        StatementSigning{
            std::make_shared<const codesign::SigningIdentity>(testing::statementSigner(pki)), {}});
  }

  testing::ProgramRun publish(std::vector<std::string> arguments, const fs::path& from = {}) const {
    // The subcommand and the tree go in front, so the caller's arguments stay last; a lone "--to"
    // then really ends the command line without a value. The vector is taken by value, so the
    // caller's list does not change.
    arguments.insert(arguments.begin(),
                     {"publish", "--tree", (from.empty() ? tree() : from).string()});
    return testing::runProgram(CORVANE_RELEASE_PROGRAM, arguments);
  }

  // A subfolder rather than the temporary folder itself, so build folders and destinations beside
  // it are not taken for part of the tree.
  fs::path tree() const { return folder / "tree"; }

  // As a base class member this exists before the members of PublishToStore, whose constructor
  // already uses it for the TLS files.
  testing::TemporaryDirectory folder;
  const codesign::DevelopmentPki pki = testing::makeTestPki();
  int builds = 0;
};

// Archives and statements are kept per version, but the manifest's path depends only on the
// architecture, so the second release replaces the first one's manifest. Two releases therefore
// make five files and not six.
TEST_F(Publish, ToAFolderCopiesTheTreeInOrderAndMakesTheFolder) {
  release("1.0.0");
  release("2.0.0");
  // None of these nested folders exists yet, so the program has to make the parents as well.
  const fs::path served = folder / "server/srv/corvane/tree";
  const auto first = publish({"--to", served.string()});
  ASSERT_EQ(first.status, 0) << first.error;
  EXPECT_EQ(filesBelow(served), filesBelow(tree()));
  // Two archives, the two statements (the first release's stays for whoever holds its
  // manifest), one manifest; nothing left under a temporary name.
  EXPECT_EQ(kindsInOrder(first.output),
            (std::vector<std::string>{"put archive", "put archive", "put statement",
                                      "put statement", "put manifest"}))
      << first.output;
  for (const auto& entry : fs::recursive_directory_iterator(served)) {
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    if (entry.is_regular_file()) {
      // Only the read bit for others is looked at; a web server running as another user needs it
      // to serve the file.
      EXPECT_EQ(entry.status().permissions() & fs::perms::others_read, fs::perms::others_read);
    }
  }

  // Again: the archives are there with the same bytes and stay untouched.
  const fs::path archive = served / archiveLocation("2.0.0", platform::currentArchitecture());
  struct stat before {};
  ASSERT_EQ(::stat(archive.c_str(), &before), 0);
  const auto second = publish({"--to", served.string()});
  ASSERT_EQ(second.status, 0) << second.error;
  EXPECT_EQ(kindsInOrder(second.output),
            (std::vector<std::string>{"keep archive", "keep archive", "put statement",
                                      "put statement", "put manifest"}))
      << second.output;
  struct stat after {};
  ASSERT_EQ(::stat(archive.c_str(), &after), 0);
  // Equal contents alone could not tell a kept archive from one written again. A file replaced
  // through a rename gets a new inode number, so the same number shows that the archive was not
  // swapped for a copy.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(filesBelow(served), filesBelow(tree()));
}

TEST_F(Publish, AnArchiveThereWithOtherBytesIsRefusedBeforeAnythingIsWritten) {
  release("1.0.0", "first build");
  const fs::path served = folder / "served";
  ASSERT_EQ(publish({"--to", served.string()}).status, 0);
  // A snapshot of paths and contents, compared again after the refused run.
  const auto published = filesBelow(served);

  // Another build published under the same version, and a new release beside it.
  const fs::path other = folder / "other-tree";
  // The same version with another payload gives an archive with the same path but other bytes.
  release("1.0.0", "second build", other);
  // This release has no clash of its own. It is there to show that one refused archive holds back
  // the whole run and not just its own release.
  release("1.1.0", "", other);
  const auto refused = publish({"--to", served.string()}, other);
  EXPECT_EQ(refused.status, 1);
  const std::string archive =
      (served / archiveLocation("1.0.0", platform::currentArchitecture())).string();
  EXPECT_NE(refused.error.find("already published with other bytes: " + archive), std::string::npos)
      << refused.error;
  EXPECT_NE(refused.error.find("Nothing was sent"), std::string::npos) << refused.error;
  // No "put" line was printed either, so the refusal comes before the first file is reported as
  // sent.
  EXPECT_EQ(refused.output, "");
  EXPECT_EQ(filesBelow(served), published);
}

// The listing must name the same steps in the same order as a real run, and the notice that
// nothing was sent goes to standard error, apart from the listing.
TEST_F(Publish, ADryRunLooksAndPrintsButWritesNothing) {
  release("1.0.0");
  const fs::path served = folder / "not-yet";
  const auto dry = publish({"--to", served.string(), "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.error;
  EXPECT_EQ(kindsInOrder(dry.output),
            (std::vector<std::string>{"put archive", "put statement", "put manifest"}))
      << dry.output;
  // An archive's path holds its version and other bytes are refused there, so caches may keep it
  // for a year: 365 * 86400 = 31536000 seconds.
  EXPECT_NE(dry.output.find("(application/zip; public, max-age=31536000, immutable)"),
            std::string::npos)
      << dry.output;
  // Statements are sent again on each publish, so caches may hold them for only 300 seconds, five
  // minutes.
  EXPECT_NE(dry.output.find("(application/pkcs7-mime; public, max-age=300)"), std::string::npos);
  // The manifest sits at one fixed path that a new release overwrites, so a cache has to ask the
  // server before using its copy.
  EXPECT_NE(dry.output.find("(application/json; no-cache)"), std::string::npos);
  EXPECT_NE(dry.error.find("dry run, nothing sent"), std::string::npos) << dry.error;
  // Not even the empty destination folder may be left behind.
  EXPECT_FALSE(fs::exists(served));
}

// A tree that is not releases as package writes them is refused whole.
TEST_F(Publish, RefusesATreeThatIsNotWholeReleases) {
  struct Case {
    const char* name;
    // Gets the paths of the packed files and the root of the tree, and changes the tree in place
    // before it is published.
    std::function<void(const PublishedRelease&, const fs::path& tree)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"a stray file",
       [](const PublishedRelease&, const fs::path& tree) {
         writeFile(tree / "api/desktop/notes.txt", "hello");
       },
       "is not part of a release"},
      {"a manifest without its statement",
       [](const PublishedRelease& published, const fs::path&) {
         fs::remove(published.statementFile);
       },
       "has no statement in the tree"},
      {"an archive that is not the manifest's",
       [](const PublishedRelease& published, const fs::path&) {
         // One byte more leaves the file at its expected path but changes its size and digest, so
         // only a check against the manifest can notice it.
         writeFile(published.archiveFile, readFile(published.archiveFile) + "x");
       },
       "is not the archive"},
      {"a manifest without its archive",
       [](const PublishedRelease& published, const fs::path&) {
         fs::remove(published.archiveFile);
       },
       "which is not in the tree"},
      {"a link",
       [](const PublishedRelease& published, const fs::path& tree) {
         // The link points to a real archive of the same tree, so the refusal is about the link
         // and not about a missing target.
         fs::create_symlink(published.archiveFile, tree / "desktop/link.zip");
       },
       "is a symbolic link"},
  };
  int index = 0;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const fs::path source = folder / ("tree-" + std::to_string(++index));
    const auto published = release("1.0.0", "", source);
    row.spoil(published, source);
    const fs::path served = folder / ("served-" + std::to_string(index));
    const auto refused = publish({"--to", served.string()}, source);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.error.find(row.message), std::string::npos) << refused.error;
    EXPECT_FALSE(fs::exists(served));
  }
}

// Status 2 stands for a command line that cannot be used, apart from status 1 for a run that was
// refused or failed. The tree holds a good release, so the arguments alone are to blame.
TEST_F(Publish, RefusesACommandLineItCannotUse) {
  release("1.0.0");
  // Store options do not go with a folder, and a store needs an endpoint over https. The other
  // rows hold a bucket name with capitals and underscores, a prefix that climbs with "..", a
  // region with a space, and an option without its value.
  const std::vector<std::vector<std::string>> wrong = {
      {"--to", (folder / "x").string(), "--endpoint", "https://s3.example.test"},
      {"--to", (folder / "x").string(), "--public-read"},
      {"--to", "s3://releases"},
      {"--to", "s3://Not_A_Bucket", "--endpoint", "https://s3.example.test"},
      {"--to", "s3://releases/../up", "--endpoint", "https://s3.example.test"},
      {"--to", "s3://releases", "--endpoint", "http://s3.example.test"},
      {"--to", "s3://releases", "--endpoint", "https://s3.example.test", "--region", "Bad Region"},
      {"--to"},
  };
  for (const auto& arguments : wrong) {
    const auto run = publish(arguments);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(arguments) << run.error;
  }
  const auto help = testing::runProgram(CORVANE_RELEASE_PROGRAM, {"publish", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("publish: copies the tree DIR"), std::string::npos) << help.output;
}

// Adds an S3 store served over TLS by the test process itself. The tests look at both ends: what
// the program printed, and what the store received and now holds.
class PublishToStore : public Publish {
 protected:
  PublishToStore()
      : authority(folder / "tls"),
        store(authority.issueServerCertificate({"127.0.0.1"}), authority.certificateFile()) {}

  // An empty prefix puts the keys at the top of the bucket, so an object's key is then its path in
  // the tree.
  testing::ProgramRun publishToStore(const std::vector<std::string>& extra = {},
                                     const std::string& prefix = "") const {
    return testing::publishToStore(CORVANE_RELEASE_PROGRAM, store.access(), tree(), extra, prefix);
  }

  // The store's PUTs, in order, by key.
  std::vector<testing::StoreRequest> puts() const {
    // Returns copies of the requests since the server started, chosen by method alone; a test that
    // publishes twice has to compare with an earlier count.
    std::vector<testing::StoreRequest> found;
    for (const auto& request : store.requests()) {
      if (request.method == "PUT") {
        found.push_back(request);
      }
    }
    return found;
  }

  // Must stay declared before the store: members are initialised in declaration order, and the
  // store's certificate is issued by this authority.
  testing::TestCertificateAuthority authority;
  testing::S3TestServer store;
};

TEST_F(PublishToStore, PutsEveryObjectSignedInOrderWithItsHeaders) {
  // Only this release carries the 3 MiB of noise; the other archive stays small, so one run covers
  // a large and a small upload.
  const auto first = release("1.0.0", noise(3 << 20));  // an archive of more than 1 MiB
  const auto second = release("2.0.0");
  const auto run = publishToStore({"--public-read"}, "corvane/site");
  ASSERT_EQ(run.status, 0) << run.error;
  // The secret must show up in neither stream, not even on a successful run.
  EXPECT_EQ(run.output.find(store.access().secretAccessKey), std::string::npos);
  EXPECT_EQ(run.error.find(store.access().secretAccessKey), std::string::npos);

  // The local name hides the fixture's tree() from here on, hence the explicit this.
  const auto tree = filesBelow(this->tree());
  const auto sent = puts();
  ASSERT_EQ(sent.size(), tree.size());
  std::vector<std::string> kinds;
  for (const auto& put : sent) {
    SCOPED_TRACE(put.path);
    EXPECT_EQ(put.status, 200) << put.refusal;
    EXPECT_TRUE(put.signatureValid) << put.refusal;
    const std::string prefix = "/releases/corvane/site/";
    // rfind with position 0 matches only at the start, so this is a prefix test. The path is the
    // bucket, then the prefix given to the program, then the key.
    ASSERT_EQ(put.path.rfind(prefix, 0), 0u);
    const std::string key = put.path.substr(prefix.size());
    ASSERT_EQ(tree.count(key), 1u);
    EXPECT_EQ(put.header("x-amz-content-sha256"), platform::sha256Hex(tree.at(key)));
    EXPECT_EQ(put.header("x-amz-acl"), "public-read");
    const auto stored = store.object("corvane/site/" + key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->body, tree.at(key));
    // The digest is stored with the object, which lets a later run recognise the archive without
    // downloading it.
    EXPECT_EQ(stored->metadata.at("x-amz-meta-sha256"), platform::sha256Hex(tree.at(key)));
    // The kind is worked out from the key alone, independently of what the program printed, and
    // then decides which headers are expected.
    const std::string kind = key.rfind("desktop/", 0) == 0                   ? "archive"
                             : key.find(".statements/") != std::string::npos ? "statement"
                                                                             : "manifest";
    kinds.push_back(kind);
    const std::pair<const char*, const char*> expected =
        kind == "archive"     ? std::pair{"application/zip", "public, max-age=31536000, immutable"}
        : kind == "statement" ? std::pair{"application/pkcs7-mime", "public, max-age=300"}
                              : std::pair{"application/json", "no-cache"};
    EXPECT_EQ(stored->contentType, expected.first);
    EXPECT_EQ(stored->cacheControl, expected.second);
    // A body of more than 1 MiB goes after the store's 100 Continue; the field is libcurl's own,
    // not a blanked one that would be signed but never sent.
    if (key == archiveLocation("1.0.0", platform::currentArchitecture())) {
      // Confirms the premise of the next check: the body really is over 1048576 bytes.
      EXPECT_GT(tree.at(key).size(), std::size_t{1} << 20);
      EXPECT_EQ(put.header("Expect"), "100-continue");
    }
  }
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"archive", "archive", "statement", "statement", "manifest"}));
  // Both releases share one manifest path, so the store must hold the manifest of the release
  // packed last.
  EXPECT_EQ(
      readFile(second.manifestFile),
      store.object("corvane/site/" + manifestEndpoint(platform::currentArchitecture()))->body);
  (void)first;

  // Again: the archives are known by their digests and not sent; the rest is.
  const auto again = publishToStore({"--public-read"}, "corvane/site");
  ASSERT_EQ(again.status, 0) << again.error;
  // Two statements and one manifest are sent again, so the count goes from 5 to 8.
  EXPECT_EQ(puts().size(), sent.size() + 3);
  EXPECT_EQ(kindsInOrder(again.output),
            (std::vector<std::string>{"keep archive", "keep archive", "put statement",
                                      "put statement", "put manifest"}))
      << again.output;
}

TEST_F(PublishToStore, TellsTheArchivesThereByTheirBytes) {
  const auto published = release("1.0.0");
  const std::string key = archiveLocation("1.0.0", platform::currentArchitecture());

  // Put there by another tool, without the digest field: read back and hashed, and kept.
  store.putDirectly(key, {readFile(published.archiveFile), "application/zip", "", "", {}});
  // The archive carries no digest metadata here, so it can only be recognised by its contents.
  const auto same = publishToStore();
  ASSERT_EQ(same.status, 0) << same.error;
  EXPECT_EQ(kindsInOrder(same.output),
            (std::vector<std::string>{"keep archive", "put statement", "put manifest"}));

  // Other bytes under the version's key: refused before anything is sent.
  store.putDirectly(key, {"other bytes", "application/zip", "", "", {}});
  // Counted after the object was placed directly, so the later comparison sees only what the
  // program sends.
  const std::size_t putsBefore = puts().size();
  const auto refused = publishToStore();
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.error.find("already published with other bytes: s3://releases/" + key),
            std::string::npos)
      << refused.error;
  EXPECT_EQ(puts().size(), putsBefore);
  EXPECT_EQ(store.object(key)->body, "other bytes");
}

TEST_F(PublishToStore, AFailedPutStopsBeforeTheManifest) {
  const auto published = release("1.0.0");
  // Published without a prefix, the statement's key is its path relative to the tree.
  const std::string statementKey =
      published.statementFile.lexically_relative(tree()).generic_string();
  store.failNextPut(statementKey, 500);
  const auto failed = publishToStore();
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.error.find("the store answered PUT s3://releases/" + statementKey +
                              " with 500 InternalError"),
            std::string::npos)
      << failed.error;
  // This is what the order is for: had the manifest gone up before the failure, clients would be
  // pointed to a release whose statement is missing.
  EXPECT_FALSE(store.object(manifestEndpoint(platform::currentArchitecture())));
  // What was sent before the failure stays in the store; a failed run takes nothing back.
  EXPECT_TRUE(store.object(archiveLocation("1.0.0", platform::currentArchitecture())));
  // Private unless asked: no ACL was sent.
  for (const auto& put : puts()) {
    // nullopt means the header was absent, which is not the same as present with an empty value.
    EXPECT_EQ(put.header("x-amz-acl"), std::nullopt);
  }
}

TEST_F(PublishToStore, CredentialsComeFromTheEnvironmentOrAPrivateFileOnly) {
  release("1.0.0");
  // A copy, so the wrong secret set below does not touch the store's own credentials.
  auto access = store.access();

  // A wrong secret: the store's refusal (a HEAD's carries no error document), with a hint, and
  // never the secret.
  access.secretAccessKey = "wrong-secret";
  const auto refused = testing::publishToStore(CORVANE_RELEASE_PROGRAM, access, tree(), {}, "");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.error.find("with 403"), std::string::npos) << refused.error;
  EXPECT_NE(refused.error.find("check the access key"), std::string::npos);
  EXPECT_EQ(refused.error.find("wrong-secret"), std::string::npos);
  ASSERT_FALSE(store.requests().empty());
  // Shows that the refusal came from the signature check and not from some other cause of a 403.
  EXPECT_EQ(store.requests().back().refusal, "a signature that does not match");

  // None at all.
  const std::vector<std::string> storeFlags = {
      "publish",      "--tree",        tree().string(),
      "--to",         "s3://releases", "--endpoint",
      store.origin(), "--ca",          authority.certificateFile().string()};
  // Both variables are taken out of the environment, so credentials set on the developer's machine
  // cannot make the run succeed.
  const auto environment =
      testing::environmentWith({}, {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"});
  const auto none = testing::runProgram(CORVANE_RELEASE_PROGRAM, storeFlags, environment);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.error.find("set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY"), std::string::npos)
      << none.error;

  // A credentials file: the store's secret holds a colon, and works as given.
  const fs::path file = folder / "credentials";
  // The [other] section comes first on purpose: a reader that ignored sections and took the first
  // key id would pick the wrong one.
  writeFile(file, "[other]\naws_access_key_id = NOTTHISONE\n[default]\naws_access_key_id = " +
                      store.access().accessKeyId +
                      "\naws_secret_access_key = " + store.access().secretAccessKey + "\n");
  // Guards the premise: without a colon in the secret, this run would not show that one is read as
  // given.
  ASSERT_NE(store.access().secretAccessKey.find(':'), std::string::npos);
  std::vector<std::string> withFile = storeFlags;
  withFile.insert(withFile.end(), {"--credentials", file.string()});
  ::chmod(file.c_str(), 0644);
  const auto shared = testing::runProgram(CORVANE_RELEASE_PROGRAM, withFile, environment);
  EXPECT_EQ(shared.status, 1);
  EXPECT_NE(shared.error.find("chmod 600"), std::string::npos) << shared.error;
  ::chmod(file.c_str(), 0600);
  // The same file and arguments as the refused run; only the file's mode has changed.
  const auto own = testing::runProgram(CORVANE_RELEASE_PROGRAM, withFile, environment);
  EXPECT_EQ(own.status, 0) << own.error;
  for (const auto& put : puts()) {
    EXPECT_TRUE(put.signatureValid) << put.refusal;
  }
  // One archive, one statement and one manifest: the three runs refused before this one sent no
  // PUT at all.
  EXPECT_EQ(puts().size(), 3u);
}

}  // namespace
}  // namespace corvane::release_tool
