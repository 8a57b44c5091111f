// The release archive as far as an update has fetched it by range: a file of the archive's size
// in the working folder that holds each fetched range at its place. Reading a part that has not
// been fetched yet fetches it first, so the central-directory and entry readers serve it as they
// serve a whole archive on disk, and the extraction reads its entries from the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "download/archive_ranges.h"
#include "engine/archive/zip_source.h"
#include "engine/range_update/range_plan.h"
#include "platform/files/partial_file.h"

namespace corvane {

class FetchedArchive final : public ZipSource {
 public:
  // The file is made at `file` (replacing one a killed run left) and removed with the object.
  FetchedArchive(const std::filesystem::path& file, ArchiveRanges& ranges);

  const std::filesystem::path& path() const { return file_.path(); }

  // The archive's last `bytes`, the first request, which ties every later one to this archive.
  void fetchTail(std::int64_t bytes);
  // Fetches what `span` covers and the file does not hold yet.
  void ensure(const ByteSpan& span);
  // The same for several requests, up to `connections` at once; the first failure is thrown once
  // every request under way has ended, and no further one starts after it.
  void ensureAll(const std::vector<ByteSpan>& requests, int connections);
  // The bytes the file does not hold of `requests`.
  std::vector<ByteSpan> missing(const std::vector<ByteSpan>& requests) const;

 protected:
  void fetch(std::int64_t offset, std::span<unsigned char> into) override;

 private:
  void store(const ByteSpan& span, bool tail);
  void markHeld(const ByteSpan& span);

  ArchiveRanges& ranges_;
  platform::PartialFile file_;
  mutable std::mutex mutex_;    // guards held_
  std::vector<ByteSpan> held_;  // sorted, disjoint, not touching
};

}  // namespace corvane
