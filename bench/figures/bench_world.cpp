/*
 * Makes the releases that the figures measure and keeps each one with the nginx that serves it for
 * as long as the object lives. The first request for a size publishes a tree below the scratch
 * folder, starts a server on the port given to that tree, and stores both in a map, where later
 * requests find them. The update pair follows the same path through an optional and a server of
 * its own. The accessors go through these makers, so callers need no set-up call.
 */
#include "bench/figures/bench_world.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "bench/support/figure_line.h"
#include "bench/support/loopback.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t mebibyte = 1024 * 1024;

// Gives the folder name, the bytes of content and the number of files for a full run; a smoke run
// does not come here.
ReleaseSpec specOf(ReleaseSize size) {
  switch (size) {
    case ReleaseSize::mebibytes128:
      return {"release-128m", 128 * mebibyte, 2000};
    case ReleaseSize::mebibytes512:
      return {"release-512m", 512 * mebibyte, 2000};
    // 1024 MiB less 16 MiB leaves 1008 MiB of content.
    case ReleaseSize::gibibyte1:
      // The archive's headers and its compressed text must fit under the installer's limit of
      // 1 GiB as well.
      return {"release-1g", 1024 * mebibyte - 16 * mebibyte, 2000};
  }
  // Reached only by a value outside the enumerators, as each of the three cases returns.
  return {};
}

// Where the build put them, compiled in by CMake.
BuildTools buildTools() {
  // Matched to the members of BuildTools by position, so the order here must follow theirs.
  return {CORVANE_BENCH_HEADLESS, CORVANE_BENCH_CODESIGN, CORVANE_BENCH_RELEASE_TOOL,
          CORVANE_BENCH_SAMPLE_APP, CORVANE_BENCH_DEVELOPER_PKI};
}

}  // namespace

BenchWorld::BenchWorld(RunShape shape)
    : shape_(shape),
      authority_(scratch_.path() / "tls", "Corvane Bench CA"),
      credentials_(authority_.issueServerCertificate({"127.0.0.1"})),
      tools_(buildTools()) {}

// Members go in reverse order of declaration, so both kinds of server are destroyed while the
// scratch folder still exists.
BenchWorld::~BenchWorld() = default;

BenchWorld::Served& BenchWorld::served(ReleaseSize size) {
  // Folding every size into one key is what makes a smoke run build a single release; the key is
  // only a label then, as the content is 16 MiB.
  if (shape_.smoke) {
    size = ReleaseSize::mebibytes128;
  }
  auto found = releases_.find(size);
  if (found != releases_.end()) {
    return found->second;
  }
  // Enough files and bytes for every figure's set-up, made in a few seconds.
  const ReleaseSpec spec =
      shape_.smoke ? ReleaseSpec{"release-16m", 16 * mebibyte, 200} : specOf(size);
  const auto start = std::chrono::steady_clock::now();
  Served served;
  // The port is chosen before publishing and kept in the tree, and the server below is started on
  // that same port.
  served.tree = publishRelease(tools_, scratch_.path(), spec, freeLoopbackPort());
  served.server = std::make_unique<NginxServer>(
      tools_.releaseTool, served.tree.root, credentials_.certificate, credentials_.privateKey,
      scratch_.path() / (spec.name + "-nginx"), served.tree.port);
  // The cast drops the fraction of the seconds, so 3.9 s is shown as 3.
  printNote("made " + spec.name + ": " + std::to_string(spec.files) + " files, archive " +
            std::to_string(served.tree.archiveBytes) + " bytes, in " +
            std::to_string(static_cast<int>(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count())) +
            " s; nginx on port " + std::to_string(served.tree.port));
  // Stored last, so an exception while publishing or starting the server leaves no entry and the
  // next call tries again. A map does not move its entries, so references handed out earlier stay
  // valid when another size is added.
  return releases_.emplace(size, std::move(served)).first->second;
}

const PublishedTree& BenchWorld::release(ReleaseSize size) {
  return served(size).tree;
}

const NginxServer& BenchWorld::server(ReleaseSize size) {
  return *served(size).server;
}

// Two calls with one name give the same path, so the second wipes what the first caller put there.
fs::path BenchWorld::freshFolder(const std::string& name) const {
  const fs::path folder = scratch_.path() / "work" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  return folder;
}

}  // namespace corvane::bench

namespace corvane::bench {

const PublishedPair& BenchWorld::updatePair() {
  if (updatePair_) {
    return *updatePair_;
  }
  const ReleaseSpec spec = shape_.smoke ? ReleaseSpec{"update-16m", 16 * mebibyte, 200}
                                        : ReleaseSpec{"update-200m", 200 * mebibyte, 300};
  // One file in twenty: 15 of 300, or 10 of 200 in a smoke run.
  const int changed = spec.files / 20;
  const auto start = std::chrono::steady_clock::now();
  updatePair_ = publishReleasePair(tools_, scratch_.path(), spec, freeLoopbackPort(), changed, 2);
  updateServer_ = std::make_unique<NginxServer>(
      tools_.releaseTool, updatePair_->newer.root, credentials_.certificate,
      credentials_.privateKey, scratch_.path() / (spec.name + "-nginx"), updatePair_->newer.port);
  printNote("made " + spec.name + ": " + std::to_string(spec.files) + " files, archives " +
            std::to_string(updatePair_->older.archiveBytes) + " and " +
            std::to_string(updatePair_->newer.archiveBytes) + " bytes (" + std::to_string(changed) +
            " files changed, 2 added), in " +
            std::to_string(static_cast<int>(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count())) +
            " s; nginx on port " + std::to_string(updatePair_->newer.port));
  return *updatePair_;
}

const NginxServer& BenchWorld::updateServer() {
  // Called for its effect: on first use it creates the server that the next line dereferences.
  updatePair();
  return *updateServer_;
}

}  // namespace corvane::bench
