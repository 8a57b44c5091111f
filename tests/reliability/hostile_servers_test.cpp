// Servers that misbehave on purpose, each case one row: what the server does, the failure key the
// window would show, what the log's cause says, and whether the working area (the working
// directory with what the download left in it) survives the attempt for the next one.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/installer.h"
#include "foundation/plain_main_loop.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/apps/sample_apps.h"
#include "tests/support/engine/installer_test_access.h"
#include "tests/support/https/https_test_server.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/release_server/served_paths.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// A gzip stream of `data` with deflate's stored blocks: always a little longer than the data, so
// an installer that does not decode it sees more bytes than the manifest allows.
std::string gzipStored(const std::string& data) {
  // Value-initialised because deflateInit2 reads zalloc, zfree and opaque: null there selects
  // zlib's own allocator, garbage would be called.
  z_stream stream{};
  // Adding 16 to the window bits (15, a 32 KiB window) asks for a gzip header and trailer instead
  // of zlib's. Level 0 stores the data: 1000 bytes become 10 of header, 5 for the block, the 1000
  // and 8 of trailer, 1023 in all.
  if (deflateInit2(&stream, Z_NO_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound comes after the init because it takes the stream's level and wrapper into
  // account. With that much room a single Z_FINISH call can take all the input.
  std::string out(deflateBound(&stream, data.size()), '\0');
  // zlib's input pointer is not const by default; deflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  // uInt is 32 bits wide, so this works for data below 4 GiB.
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  // The bound was an upper limit; total_out is what was really written.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // Checked after deflateEnd, so the stream's memory is released on the throwing path too.
  // Z_STREAM_END alone means that the trailer was written; Z_OK would mean that the output ran out
  // of room.
  if (result != Z_STREAM_END) {
    throw std::runtime_error("deflate");
  }
  return out;
}

// What the server answers, given the release it serves.
struct Script {
  // Answers in the order of the requests, as the row with three different refusals relies on.
  std::vector<ServedResponse> manifest;
  // Left empty by the two rows that fail at the manifest; the test then sets no archive route from
  // the script.
  std::vector<ServedResponse> archive;
};

struct HostileCase {
  const char* name;
  // Called inside the test body, because the release and the bytes of its archive exist only once
  // the test has published them.
  std::function<Script(const release_tool::PublishedRelease&, const std::string& archive)> serve;
  // Also picks the checks: "ok" expects no logged failure, every other key expects a cause and no
  // installed app.
  const char* key;
  const char* cause;  // the log's cause contains it; empty for a success, which logs no failure
  // False only for the rows that fail at the manifest, before any archive is asked for; true for
  // the successes as well.
  bool workingAreaKept;
  friend void PrintTo(const HostileCase& row, std::ostream* out) { *out << row.name; }
};

// The body must be exactly release.manifestJson: the statement's path is derived from those same
// bytes.
ServedResponse manifestOf(const release_tool::PublishedRelease& release) {
  return ServedResponse{200, release.manifestJson};
}

// The well-behaved archive answer, which rows alter in one respect. The ETag and the range support
// together let a client fetch the rest of an archive it holds in part; the quotes belong to the
// ETag's syntax.
ServedResponse archiveOf(const std::string& archive) {
  ServedResponse response{200, archive};
  response.etag = "\"release-2.0.0\"";
  response.honourRange = true;
  return response;
}

// Each row runs twice: with one connection, and with the archive's rest in parallel ranges (the
// archive counts as large whatever its size).
struct Connections {
  const char* name;
  int count;
  friend void PrintTo(const Connections& connections, std::ostream* out) {
    *out << connections.name;
  }
};

// Combine crosses the 13 rows with the 2 connection settings, which makes 26 tests, each with a
// world and a server of its own.
class HostileServer : public ::testing::TestWithParam<std::tuple<HostileCase, Connections>> {};

TEST_P(HostileServer, FailsAsTheTableSays) {
  const HostileCase& row = std::get<0>(GetParam());
  const Connections& connections = std::get<1>(GetParam());
  ReleaseWorld world;
  HttpsTestServer server(world.credentials());
  // The server has to exist first, since its origin goes into the release; the script in turn is
  // built from the published release.
  const auto release = world.publish("2.0.0", server.origin());
  const Script script = row.serve(release, readFile(release.archiveFile));
  server.route(manifestPath(), script.manifest);
  // The statement is the genuine one in every row, so a failure comes from the manifest or the
  // archive answers.
  server.route(statementPath(release.manifestJson), ServedResponse{200, release.statement});
  if (!script.archive.empty()) {
    server.route(archivePath("2.0.0"), script.archive);
  }
  // The redirect's target answers 200, so that following a redirect would succeed and show up in
  // the request count below.
  server.route("/elsewhere", ServedResponse{200, "somewhere else"});

  PlainMainLoop loop;
  auto environment = world.environment(loop, server.origin());
  environment.settings.downloadConnections = connections.count;
  // A minimum of one byte lets the small test archive qualify for parallel ranges; whether they
  // are used then depends on the connection count.
  environment.settings.parallelDownloadMinimumBytes = 1;
  MacInstaller installer(*Url::parse(server.origin()), std::move(environment));
  AttemptRecorder recorder;
  ::testing::internal::CaptureStderr();
  // The result is null for success. The capture surrounds only this run, so the log holds nothing
  // from the setup.
  const std::exception_ptr error = recorder.run(installer, loop);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(windowKeyOf(error), row.key);
  // Looks for the row's expected key, not the one that came back, so an attempt failing with
  // another key is not credited with that failure's cause.
  const std::string cause = loggedCause(log, row.key);
  if (std::string(row.key) == "ok") {
    // loggedCause's own wording when the log has no failure line for the key: a success must not
    // log one.
    EXPECT_EQ(cause, "no line for ok");
  } else {
    // Searching for an empty text succeeds at position 0 even in an empty cause, so the emptiness
    // check below stands on its own.
    EXPECT_NE(cause.find(row.cause), std::string::npos) << cause;
    EXPECT_FALSE(cause.empty()) << "a failure line without its cause";
    RecordProperty("cause", cause);
  }
  // Asked while the installer is alive. No directory on record and a recorded one that is gone
  // from disk both count as not kept.
  const auto workingDirectory = MacInstallerTestAccess::workingDirectory(installer);
  EXPECT_EQ(workingDirectory && fs::exists(*workingDirectory), row.workingAreaKept);

  // Whatever happened, the attempt's own resources went and no redirect was followed.
  EXPECT_EQ(stagingDirectories(world.applications()), std::vector<fs::path>{});
  // The installer is still in scope here, so the lock has to be given up by the end of the attempt
  // and not by the destructor.
  EXPECT_TRUE(installationLockIsFree(world.applications()));
  EXPECT_EQ(server.requestCount("/elsewhere"), 0u);
  // The world is new for each test, so an app at the destination could only come from this
  // attempt.
  if (std::string(row.key) != "ok") {
    EXPECT_FALSE(fs::exists(world.destination()));
  }
  // Runs for successes and failures alike, and before the world goes out of scope. The checks
  // above are EXPECTs, which do not return early, so a failed one does not skip it.
  stopProcessesBelow(world.folder().path());
}

const std::vector<std::pair<std::string, std::string>> redirectToElsewhere = {
    {"Location", "/elsewhere"}};

// The same bytes under another ETag: the archive looks replaced although its content still matches
// the manifest.
ServedResponse archiveWithEtag(const std::string& archive, const std::string& etag) {
  ServedResponse response = archiveOf(archive);
  response.etag = etag;
  return response;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileServer,
    ::testing::Combine(::testing::
                           Values(
                               HostileCase{
                                   "endlessManifest",
                                   [](const auto&, const auto&) {
                                     // 8 MiB of spaces is 512 times the 16384 bytes named in the
                                     // expected cause.
                                     ServedResponse endless{200, std::string(8 * 1024 * 1024, ' ')};
                                     // Chunked, so no Content-Length announces the size and the
                                     // limit has to be enforced on the bytes as they arrive.
                                     endless.chunked = true;
                                     return Script{{endless}, {}};
                                   },
                                   "failed", "is longer than 16384 bytes", false},
                               HostileCase{"redirectedManifest",
                                           [](const auto&, const auto&) {
                                             return Script{{ServedResponse{302, "moved",
                                                                           redirectToElsewhere}},
                                                           {}};
                                           },
                                           "failed", "was answered with status 302", false},
                               HostileCase{"archiveLargerThanItsSize",
                                           [](const auto& release, const auto& archive) {
                                             // Five bytes more than the manifest states: an
                                             // archive of 1000 bytes is served as 1005.
                                             return Script{{manifestOf(release)},
                                                           {archiveOf(archive + "extra")}};
                                           },
                                           "failed", "the server sent more than the expected",
                                           true},
                               HostileCase{"partialAnswerToAFreshRequest",
                                           [](const auto& release, const auto& archive) {
                                             // Status 206 although the request carried no Range.
                                             // The body is the complete archive, so it is the
                                             // status that gets refused, not the content.
                                             ServedResponse partial{200, archive};
                                             partial.partialWithoutRange = true;
                                             return Script{{manifestOf(release)}, {partial}};
                                           },
                                           "failed", "was answered with status 206", true},
                               // Three tries, three answers: the log names the first and the last.
                               HostileCase{"aDifferentRefusalOnEachTry",
                                           [](const auto& release, const auto&) {
                                             // One status per try. The expected cause stops at
                                             // "request to " because the address that follows
                                             // depends on the server's origin.
                                             return Script{{manifestOf(release)},
                                                           {ServedResponse{503, "busy"},
                                                            ServedResponse{500, "broken"},
                                                            ServedResponse{404, "gone"}}};
                                           },
                                           "failed",
                                           "was answered with status 503; last try: the archive "
                                           "request to ",
                                           true},
                               HostileCase{"closeRightAfterTheHead",
                                           [](const auto& release, const auto& archive) {
                                             ServedResponse cut = archiveOf(archive);
                                             // The head announces the full length and no body byte
                                             // follows, so the connection closes with everything
                                             // outstanding.
                                             cut.cutAfter = 0;
                                             return Script{{manifestOf(release)}, {cut}};
                                           },
                                           "failed", "transfer closed with", true},
                               HostileCase{"redirectedArchive",
                                           [](const auto& release, const auto&) {
                                             // Unlike the manifest's redirect, whose cause gives
                                             // the status, this one has to name the refused
                                             // target.
                                             return Script{{manifestOf(release)},
                                                           {ServedResponse{302, "moved",
                                                                           redirectToElsewhere}}};
                                           },
                                           "failed", "/elsewhere refused", true},
                               HostileCase{
                                   "gzipEncodedArchive",
                                   [](const auto& release, const auto& archive) {
                                     // Stored blocks keep the encoded body longer than the
                                     // archive, so an undecoded body fails on its size before any
                                     // checksum matters.
                                     ServedResponse encoded{
                                         200, gzipStored(archive), {{"Content-Encoding", "gzip"}}};
                                     return Script{{manifestOf(release)}, {encoded}};
                                   },
                                   "failed", "the server sent more than the expected", true},
                               // The idle time-out ends the first try with resume data; the second
                               // asks for the rest.
                               HostileCase{"stallPastTheIdleTimeoutThenTheRest",
                                           [](const auto& release, const auto& archive) {
                                             ServedResponse stalled = archiveOf(archive);
                                             // For an archive of 1000 bytes the first answer stops
                                             // after 500. The second has the same ETag and honours
                                             // ranges, so those 500 can be kept.
                                             stalled.stallAfter = archive.size() / 2;
                                             return Script{{manifestOf(release)},
                                                           {stalled, archiveOf(archive)}};
                                           },
                                           "ok", "", true},
                               // The ranges after the first answer: the server gives the whole
                               // archive instead, or the archive changes in between, or one range
                               // is cut. The install still ends with the release's archive.
                               HostileCase{"rangesAnsweredWithTheWholeArchive",
                                           [](const auto& release, const auto& archive) {
                                             // The ETag matches but honourRange is not set, so a
                                             // range request gets the full body from byte 0. With
                                             // one connection the first answer already carries
                                             // everything.
                                             ServedResponse whole{200, archive};
                                             whole.etag = "\"release-2.0.0\"";
                                             return Script{{manifestOf(release)},
                                                           {archiveOf(archive), whole}};
                                           },
                                           "ok", "", true},
                               HostileCase{"archiveReplacedBetweenRanges",
                                           [](const auto& release, const auto& archive) {
                                             // The new ETag tells the installer that ranges from
                                             // the two answers may not belong together; the bytes
                                             // are identical, so the install can still succeed.
                                             return Script{
                                                 {manifestOf(release)},
                                                 {archiveOf(archive),
                                                  archiveWithEtag(archive,
                                                                  "\"release-2.0.0-again\"")}};
                                           },
                                           "ok", "", true},
                               HostileCase{"oneRangeCut",
                                           [](const auto& release, const auto& archive) {
                                             // Only the second answer breaks off, after 100 body
                                             // bytes; the third is intact, so asking again for
                                             // what is missing succeeds.
                                             ServedResponse cut = archiveOf(archive);
                                             cut.cutAfter = 100;
                                             return Script{
                                                 {manifestOf(release)},
                                                 {archiveOf(archive), cut, archiveOf(archive)}};
                                           },
                                           "ok", "", true},
                               // A range that claims to be the one asked for, but with more bytes
                               // than that.
                               HostileCase{"rangeLongerThanAsked",
                                           [](const auto& release, const auto& archive) {
                                             ServedResponse longer = archiveOf(archive);
                                             // An archive of 1000 bytes gets a declared length of
                                             // 1010, more than any range of it could hold.
                                             longer.declaredLength = archive.size() + 10;
                                             return Script{{manifestOf(release)},
                                                           {archiveOf(archive), longer}};
                                           },
                                           "ok", "", true}),
                       ::testing::Values(Connections{"oneConnection", 1},
                                         Connections{"ranges", 4})),
    [](const auto& row) {
      // Gives names such as oneRangeCut_ranges. GoogleTest accepts only letters, digits and
      // underscores here and needs each name to be unique, which binds the names in both lists.
      return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
    });

}  // namespace
}  // namespace corvane::testing
