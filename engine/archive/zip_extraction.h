// Expanding the application archive into the staging directory with the ZIP reader only, so that
// what is written is exactly what the ZIP listing declared, within its totals.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stop_token>

#include "engine/archive/archive_summary.h"
#include "engine/archive/archive_survey.h"

namespace corvane {

// Expands the ZIP archive that `survey` read (archive_survey.h) into the existing, empty folder
// `destination`, from the entries the survey found in its central directory, each read at its
// own offset; anything else in the file (another format in front of it) is never looked at.
// Names are written exactly as the archive's bytes give them. Only regular files, folders and
// symbolic links are written, as the installing user with the user's umask, with the recorded
// modification times; no owners are restored. Refused while writing: more bytes than the
// listing's, an entry's data that is not what the directory records (its local header, its
// size, its CRC-32), a name with "..", an absolute name, a name written through a symbolic link,
// a name that already exists (a folder entry for a folder an earlier entry made is fine), an
// archive whose size changed since the survey. Links that point outside the app are still
// written: the strict signature check and the policy check of the staged app refuse them.
//
// Throws InstallerFailure::failed for every refusal and for a damaged archive,
// CancellationError when `cancellation` is requested (looked at between entries and between
// blocks of data), and FileSystemError with the errno when the archive cannot be read (not from
// writing) or the staging folder refuses a write (from writing: ENOSPC, EDQUOT, EACCES ...).
// Whatever was written before a failure stays in `destination` for the caller to remove.
//
// With more than one worker, a first pass (from the survey, reading nothing) makes every folder
// and refuses any name below a link; then each worker writes a share of the files and links, of
// about the same bytes, reading only its own entries, all held to the same totals; the first
// failure stops the others. Folder permissions and times are set last. With one worker the
// entries are written in one pass, in archive order. 0 workers: one per processor the process
// may use, at most maximumExtractionWorkers.
void extractZipArchive(const ArchiveSurvey& survey, const std::filesystem::path& destination,
                       std::stop_token cancellation, std::size_t workers = 0);

// The survey of `archive` against `listed`, then the extraction above: for callers that have
// no survey of their own.
void extractZipArchive(const std::filesystem::path& archive,
                       const std::filesystem::path& destination, const ArchiveTotals& listed,
                       std::stop_token cancellation, std::size_t workers = 0);

inline constexpr std::size_t maximumExtractionWorkers = 8;
// One per processor the process may use, at most maximumExtractionWorkers.
std::size_t defaultExtractionWorkers();

}  // namespace corvane
