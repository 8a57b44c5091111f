// The pass over the archive before anything of it is written: every entry of a type that may be
// written, every name within bounds and named once, and everything the extraction would make
// (the folders its names imply included) within the entry limit. It reads the central directory
// once per attempt; the extraction writes from what it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/archive/archive_summary.h"
#include "engine/archive/zip_directory.h"

namespace corvane {

// Bounds on the names an archive may hold. A real app's longest name is a couple of hundred
// bytes in a dozen components; these are far beyond that, and keep both what an archive can
// make on disk and what its survey holds in memory small.
inline constexpr std::size_t maximumNameBytes = 1024;      // a whole name, as the archive has it
inline constexpr std::size_t maximumComponentBytes = 255;  // one file or folder name (NAME_MAX)
inline constexpr std::size_t maximumNameComponents = 64;   // folders deep, the item included

// What the space check allows for each folder the extraction makes, besides the files' bytes.
inline constexpr std::int64_t folderBlockBytes = 4096;

struct ArchiveSurvey {
  // Everything the extraction makes: each entry once, and each folder that entries' names imply
  // once, whether or not it has an entry of its own.
  std::int64_t items = 0;
  // The folders among them.
  std::int64_t folders = 0;
  // The most memory the survey's own record of the names took, as it counts it.
  std::int64_t bookkeepingBytes = 0;

  // The space the extraction needs: the listed bytes and a block per folder.
  std::int64_t bytesNeeded(const ArchiveTotals& listed) const {
    return listed.bytes + folders * folderBlockBytes;
  }

  // What the extraction writes from: the archive (an absolute path), the listing's totals, and
  // the central directory's entries in its order, each with its modification time (the DOS
  // time converted when the entry has no other).
  std::filesystem::path archive;
  ArchiveTotals listing;
  ZipDirectoryPlace place;
  std::vector<ZipEntryRecord> entries;
};

// Reads the central directory of the ZIP archive at `archive` (zip_directory.h, which refuses
// an index that lies) without writing anything. Refused with `failed`, naming the bound or rule:
// an entry count other than `listed.entries`, an entry other than a file, folder or link, a name
// that is empty, not UTF-8 or beyond one of the bounds above, a name that comes twice (its bytes
// compared, after empty and "." components are dropped), a file or link where earlier names
// imply a folder, a name below a file, more than maximumArchiveEntries items made. Names are
// bytes: two spellings of one text in different Unicode forms are two names. A FileSystemError
// when the archive cannot be read. `statistics`, when given, gets what the survey had counted
// (its counters), also when it refuses. Memory grows with the total bytes of the distinct names'
// components, never with every prefix of every name.
ArchiveSurvey surveyZipArchive(const std::filesystem::path& archive, const ArchiveTotals& listed,
                               ArchiveSurvey* statistics = nullptr);

}  // namespace corvane
