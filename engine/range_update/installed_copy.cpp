/*
 * Finds the files of an app folder that match their signed digests, and copies such files into
 * another app folder. filesMatchingSignature hashes on a pool and returns the state each matching
 * file had; copyUnchangedFiles takes that map and refuses a source whose state differs, which ties
 * the copy to the bytes that were hashed. Both reach the files from an open root folder instead of
 * resolving full paths each time.
 */
#include "engine/range_update/installed_copy.h"

#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/cancellation.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/codesign/file_hashing_pool.h"
#include "platform/files/open_beneath.h"

namespace corvane {
namespace {

platform::UniqueFd openFolder(const std::filesystem::path& folder) {
  platform::UniqueFd fd = platform::openFolderAt(folder);
  if (!fd) {
    throw FileSystemError(errno, false, "open", folder);
  }
  return fd;
}

}  // namespace

std::map<std::string, platform::FileState, std::less<>> filesMatchingSignature(
    const std::filesystem::path& app, const SignedContents& contents,
    const std::stop_token& cancellation) {
  const platform::UniqueFd root = openFolder(app);
  platform::FileHashingPool pool;
  platform::FileHashBatch batch(pool);
  // The pointers refer into contents, which stays unmodified for the whole call. index is the
  // batch's number for the file and leads from a digest back to its path.
  struct Candidate {
    const std::string* path;
    const std::string* digest;
    platform::FileState state;
    std::size_t index;
  };
  std::vector<Candidate> candidates;
  for (const auto& [path, item] : contents.items) {
    if (item.kind != platform::ResourceEntry::Kind::file) {
      continue;
    }
    checkCancellation(cancellation);
    platform::UniqueFd file = platform::openItemBeneath(root.get(), path);
    // The state is read before the descriptor is handed to the batch, so it is never newer than
    // the bytes hashed.
    const auto state = file ? platform::regularFileState(file.get()) : std::nullopt;
    if (!state) {
      continue;  // missing, a link, a folder or unreadable: fetched
    }
    candidates.push_back({&path, &item.value, *state, batch.add(std::move(file))});
  }
  // Digests are complete only after this wait, and a cancellation may have come in during it.
  batch.wait();
  checkCancellation(cancellation);
  std::map<std::string, platform::FileState, std::less<>> unchanged;
  for (const Candidate& candidate : candidates) {
    if (batch.digest(candidate.index) == *candidate.digest) {
      unchanged.emplace(*candidate.path, candidate.state);
    }
  }
  return unchanged;
}

void copyUnchangedFiles(const std::filesystem::path& installedApp,
                        const std::filesystem::path& stagedApp,
                        const std::map<std::string, platform::FileState, std::less<>>& files,
                        const ArchiveEntryIndex& index, std::size_t workers,
                        const std::stop_token& cancellation) {
  const platform::UniqueFd from = openFolder(installedApp);
  const platform::UniqueFd to = openFolder(stagedApp);
  // Workers pick files by number, which a map cannot offer; the pointers stay valid because files
  // is not changed here.
  std::vector<const std::pair<const std::string, platform::FileState>*> queue;
  for (const auto& file : files) {
    queue.push_back(&file);
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex errorMutex;
  std::exception_ptr firstError;
  const auto copyOne = [&](const std::string& path, const platform::FileState& hashed) {
    const auto entry = index.find("Corvane.app/" + path);
    if (entry == index.end()) {
      throwFailure(InstallerFailure::failed, "the archive holds no entry for " + path);
    }
    platform::UniqueFd source = platform::openItemBeneath(from.get(), path);
    // State and copy use the same descriptor, so replacing the file at that path after this check
    // does not change which file is copied.
    if (!source || platform::regularFileState(source.get()) != hashed) {
      throwFailure(
          InstallerFailure::failed,
          "the installed file " + (installedApp / path).string() + " changed during the update");
    }
    const std::filesystem::path relative(path);
    // For Contents/MacOS/tool this opens Contents/MacOS in the staged app, and the copy is then
    // made there under the name tool.
    platform::UniqueFd folder = platform::openFolderBeneath(to.get(), relative.parent_path());
    if (!folder) {
      throw FileSystemError(errno, true, "open", stagedApp / relative.parent_path());
    }
    platform::copyFileInto(source.get(), installedApp / path, folder.get(),
                           relative.filename().string(), entry->second->mode,
                           entry->second->modificationTime.value_or(0), stagedApp / path);
  };
  const auto work = [&] {
    for (std::size_t at = next++; at < queue.size() && !stop; at = next++) {
      try {
        // Thrown inside the try, a cancellation is recorded like a failed copy: it stops the other
        // workers and reaches the caller from the calling thread.
        if (cancellation.stop_requested()) {
          throw CancellationError();
        }
        copyOne(queue[at]->first, queue[at]->second);
      } catch (...) {
        std::lock_guard lock(errorMutex);
        if (!firstError) {
          firstError = std::current_exception();
        }
        stop = true;
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    // The calling thread is a worker too, so counting starts at 1: 4 workers and 2 files start one
    // extra thread, and 0 workers still copy everything.
    for (std::size_t i = 1; i < std::min(workers, queue.size()); ++i) {
      threads.emplace_back(work);
    }
    work();
  }
  if (firstError) {
    std::rethrow_exception(firstError);
  }
  // Reports a cancellation that came after the last file was taken, or when there was nothing to
  // copy.
  checkCancellation(cancellation);
}

}  // namespace corvane
