/*
 * Serves reads of a remote archive from a local file that fills up range by range. A read enters
 * through fetch, where ensure asks missing for the gaps and store downloads and writes each of
 * them before the file is read. held_ records what has arrived, and a span enters it only after
 * its writes have returned.
 */
#include "engine/range_update/fetched_archive.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace corvane {

FetchedArchive::FetchedArchive(const std::filesystem::path& file, ArchiveRanges& ranges)
    : ZipSource(ranges.archiveBytes()), ranges_(ranges), file_(file, ranges.archiveBytes()) {}

void FetchedArchive::fetchTail(std::int64_t bytes) {
  // A request longer than the archive is cut to its size: 64 bytes of a 10-byte archive become the
  // span {0, 10}.
  const std::int64_t length = std::min(bytes, size());
  store({size() - length, length}, true);
}

void FetchedArchive::store(const ByteSpan& span, bool tail) {
  std::int64_t at = span.offset;
  const auto write = [&](std::string_view piece) {
    file_.write(at, piece);
    at += static_cast<std::int64_t>(piece.size());
  };
  if (tail) {
    write(ranges_.fetchTail(span.length));
  } else {
    ranges_.fetch(span.offset, span.length, write);
  }
  // A throw above skips this, so a partly written span still counts as missing.
  markHeld(span);
}

void FetchedArchive::markHeld(const ByteSpan& span) {
  std::lock_guard lock(mutex_);
  held_.push_back(span);
  // A gap of 1 joins only overlapping or touching spans: {0, 10} and {10, 5} become {0, 15}, while
  // {11, 5} stays apart. missingParts relies on this order.
  held_ = mergedRequests(std::move(held_), 1);
}

std::vector<ByteSpan> FetchedArchive::missing(const std::vector<ByteSpan>& requests) const {
  std::lock_guard lock(mutex_);
  std::vector<ByteSpan> parts;
  for (const ByteSpan& request : requests) {
    for (const ByteSpan& part : missingParts(request, held_)) {
      parts.push_back(part);
    }
  }
  return parts;
}

void FetchedArchive::ensure(const ByteSpan& span) {
  for (const ByteSpan& part : missing({span})) {
    store(part, false);
  }
}

void FetchedArchive::ensureAll(const std::vector<ByteSpan>& requests, int connections) {
  const std::vector<ByteSpan> parts = missing(requests);
  const std::size_t workers =
      std::min(parts.size(), static_cast<std::size_t>(std::max(connections, 1)));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  std::exception_ptr firstError;
  const auto work = [&] {
    for (std::size_t index = next++; index < parts.size() && !failed; index = next++) {
      try {
        store(parts[index], false);
      } catch (...) {
        std::lock_guard lock(errorMutex);
        if (!firstError) {
          firstError = std::current_exception();
        }
        failed = true;
      }
    }
  };
  {
    // The threads join at the end of this block, so firstError is read below without the lock.
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < workers; ++i) {
      threads.emplace_back(work);
    }
    work();
  }
  if (firstError) {
    std::rethrow_exception(firstError);
  }
}

void FetchedArchive::fetch(std::int64_t offset, std::span<unsigned char> into) {
  ensure({offset, static_cast<std::int64_t>(into.size())});
  file_.read(offset, into);
}

}  // namespace corvane
