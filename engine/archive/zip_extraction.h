// Expanding the application archive into the staging directory with the ZIP reader only, so that
// what is written is exactly what the ZIP listing declared, within its totals.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stop_token>

#include "engine/archive/archive_summary.h"

namespace corvane {

// Expands the ZIP archive at `archive` into the existing, empty folder `destination`. The archive
// is read from its central directory, as the listing reads it; anything else in the file (another
// format in front of it) is never looked at. Only regular files, folders and symbolic links are
// written, as the installing user with the user's umask; no owners are restored. Refused, before
// anything is written: an entry count other than `listed.entries`, any other entry type. Refused
// while writing: more bytes than `listed.bytes`, a name with "..", an absolute name, a name
// written through a symbolic link, a name that already exists (a folder entry for a folder an
// earlier entry made is fine). Links that point outside the app are still written: the strict
// signature check and the policy check of the staged app refuse them.
//
// Throws InstallerFailure::failed for every refusal and for a damaged archive,
// CancellationError when `cancellation` is requested (looked at between entries and between
// blocks of data), and FileSystemError with the errno when the archive cannot be read (not from
// writing) or the staging folder refuses a write (from writing: ENOSPC, EDQUOT, EACCES ...).
// Whatever was written before a failure stays in `destination` for the caller to remove.
//
// With more than one worker, a first pass makes every folder and refuses any name below a link;
// then each worker writes a share of the files and links, of about the same bytes, with a reader
// of its own, all held to the same totals; the first failure stops the others. Folder
// permissions and times are set last. With one worker the entries are written in one pass, in
// archive order. 0 workers: one per processor the process may use, at most
// maximumExtractionWorkers.
void extractZipArchive(const std::filesystem::path& archive,
                       const std::filesystem::path& destination, const ArchiveTotals& listed,
                       std::stop_token cancellation, std::size_t workers = 0);

inline constexpr std::size_t maximumExtractionWorkers = 8;
// One per processor the process may use, at most maximumExtractionWorkers.
std::size_t defaultExtractionWorkers();

}  // namespace corvane
