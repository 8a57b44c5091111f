#include "tests/e2e/range_update_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

#include "engine/archive/archive_summary.h"
#include "engine/archive/zip_directory.h"
#include "engine/archive/zip_source.h"
#include "tests/support/release_server/sample_release.h"

namespace corvane::testing {

AppResources incompressibleResources(int count, std::size_t bytes, unsigned seed) {
  AppResources resources;
  std::mt19937 random(seed);
  for (int index = 0; index < count; ++index) {
    std::string content(bytes, '\0');
    for (char& byte : content) {
      byte = static_cast<char>(random() & 0xFF);
    }
    resources["Contents/Resources/data/part-" + std::to_string(100 + index) + ".bin"] =
        std::move(content);
  }
  return resources;
}

ReleasePair releasePair(int count, std::size_t bytes, int changed, int added) {
  ReleasePair pair;
  pair.older = incompressibleResources(count, bytes, 1);
  pair.newer = pair.older;
  const AppResources fresh = incompressibleResources(count, bytes, 2);
  auto next = fresh.begin();
  // Spread over the archive: every few files one changes.
  int index = 0;
  for (auto& [path, content] : pair.newer) {
    if (static_cast<int>(pair.changed.size()) < changed && index % 5 == 2) {
      content = next->second;
      ++next;
      pair.changed.insert(path);
    }
    ++index;
  }
  for (int extra = 0; extra < added; ++extra) {
    const std::string path = "Contents/Resources/added/new-" + std::to_string(extra) + ".bin";
    pair.newer[path] = next->second;
    ++next;
    pair.added.insert(path);
  }
  return pair;
}

namespace {

std::function<void(const std::filesystem::path&)> writing(const AppResources& resources) {
  return [resources](const std::filesystem::path& app) {
    for (const auto& [path, content] : resources) {
      writeFile(app / path, content);
    }
  };
}

}  // namespace

release_tool::PublishedRelease publishWithResources(ReleaseWorld& world, const std::string& version,
                                                    const std::string& storage,
                                                    const AppResources& resources) {
  SampleRelease release;
  release.version = version;
  release.storage = storage;
  release.adjustApp = writing(resources);
  static int builds = 0;
  return publishSampleRelease(world.tree(),
                              world.folder() / ("ranges-build-" + std::to_string(++builds)),
                              world.pki(), release);
}

void installWithResources(ReleaseWorld& world, const std::string& version,
                          const AppResources& resources) {
  makeSignedSampleApp(world.destination(), version, world.pki(), TestApp::recordsArguments,
                      writing(resources));
}

ArchiveLayout layoutOf(const std::filesystem::path& archive) {
  ZipFileSource source(archive);
  const ZipDirectory directory = readZipDirectory(source, maximumArchiveEntries);
  ArchiveLayout layout;
  layout.directoryOffset = directory.place.offset;
  layout.size = source.size();
  for (const ZipEntryRecord& entry : directory.entries) {
    std::string name = entry.name;
    while (!name.empty() && name.back() == '/') {
      name.pop_back();
    }
    layout.entries[name] = {entry.localHeaderOffset, entry.extentEnd};
  }
  return layout;
}

std::optional<std::pair<std::int64_t, std::int64_t>> askedRange(const ServedRequest& request) {
  if (request.range.rfind("bytes=", 0) != 0) {
    return std::nullopt;
  }
  const auto dash = request.range.find('-');
  return std::make_pair(std::stoll(request.range.substr(6, dash - 6)),
                        std::stoll(request.range.substr(dash + 1)));
}

bool anyRequestCovers(const std::vector<ServedRequest>& requests, const EntryPlace& place) {
  for (const ServedRequest& request : requests) {
    const auto range = askedRange(request);
    if (!range || (range->first < place.end && range->second >= place.offset)) {
      return true;
    }
  }
  return false;
}

CapturedStandardError::CapturedStandardError() : saved_(::dup(STDERR_FILENO)) {
  const int file = ::open((folder_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved_ < 0 || file < 0 || ::dup2(file, STDERR_FILENO) < 0) {
    throw std::runtime_error("cannot capture standard error");
  }
  ::close(file);
}

CapturedStandardError::~CapturedStandardError() {
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

std::string CapturedStandardError::text() const {
  return readFile(folder_ / "stderr");
}

}  // namespace corvane::testing
