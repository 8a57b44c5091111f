// Two releases of the sample app with many resource files, the second changing a few and adding
// some, for the tests of an update that fetches only what changed: where each entry lies in the
// published archive, and which ranges a server's log shows were fetched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "release/manifest.h"
#include "tests/e2e/release_world.h"
#include "tests/support/release_server/release_server.h"

namespace corvane::testing {

// Resource files by path relative to the app, with their bytes.
using AppResources = std::map<std::string, std::string>;

// `count` files of `bytes` each that do not compress, under Contents/Resources.
AppResources incompressibleResources(int count, std::size_t bytes, unsigned seed);

struct ReleasePair {
  AppResources older;
  AppResources newer;
  std::set<std::string> changed;  // in both, with other bytes
  std::set<std::string> added;    // in the newer only
};
// `count` resources; the newer release changes `changed` of them and adds `added`.
ReleasePair releasePair(int count, std::size_t bytes, int changed, int added);

// Publishes the sample app as `version` with `resources` under `storage` into the world's tree.
release_tool::PublishedRelease publishWithResources(ReleaseWorld& world, const std::string& version,
                                                    const std::string& storage,
                                                    const AppResources& resources);
// The same app, signed, at the world's destination, as an earlier installation left it.
void installWithResources(ReleaseWorld& world, const std::string& version,
                          const AppResources& resources);

// Where an entry of an archive lies: [offset, end) from its local header to the next entry.
struct EntryPlace {
  std::int64_t offset = 0;
  std::int64_t end = 0;
};
// Every entry of the archive at `archive` by name, and where its central directory starts.
struct ArchiveLayout {
  std::map<std::string, EntryPlace> entries;
  std::int64_t directoryOffset = 0;
  std::int64_t size = 0;
};
ArchiveLayout layoutOf(const std::filesystem::path& archive);

// The byte ranges [first, last] a request's Range field asked for; nothing without one.
std::optional<std::pair<std::int64_t, std::int64_t>> askedRange(const ServedRequest& request);

// Whether any of the requests asked for a byte of [place.offset, place.end).
bool anyRequestCovers(const std::vector<ServedRequest>& requests, const EntryPlace& place);

// Standard error of this process, captured into a file while the object lives: the failure
// log's lines go there.
class CapturedStandardError {
 public:
  CapturedStandardError();
  ~CapturedStandardError();
  CapturedStandardError(const CapturedStandardError&) = delete;
  CapturedStandardError& operator=(const CapturedStandardError&) = delete;
  // What was written so far.
  std::string text() const;

 private:
  TemporaryDirectory folder_;
  int saved_ = -1;
};

}  // namespace corvane::testing
