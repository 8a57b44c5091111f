// The installed copy as the source of an update's unchanged files: which of its files hold what
// the new release's signature records, hashed on every core, and their copies into the staged
// app.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>

#include "engine/range_update/signed_contents.h"
#include "platform/files/file_copy.h"

namespace corvane {

// The files of `contents` whose counterpart at the same path in `app` (the installed copy, or the
// staged app) is a regular file with the recorded SHA-256, each with its state when it was
// hashed. A file missing there, of another type, unreadable or with other bytes is not among
// them. Throws FileSystemError when the app's folder cannot be opened; a cancellation ends it
// with CancellationError.
std::map<std::string, platform::FileState, std::less<>> filesMatchingSignature(
    const std::filesystem::path& app, const SignedContents& contents,
    const std::stop_token& cancellation);

// Copies each of `files` from `installedApp` into the same path of `stagedApp`, whose folders
// exist, with the mode and modification time the archive records for it (`index`), as the
// extraction would have written it, on `workers` threads. Refused with `failed` when a file is no
// longer in the state it was hashed in; FileSystemError when a copy cannot be made; a
// cancellation ends it with CancellationError.
void copyUnchangedFiles(const std::filesystem::path& installedApp,
                        const std::filesystem::path& stagedApp,
                        const std::map<std::string, platform::FileState, std::less<>>& files,
                        const ArchiveEntryIndex& index, std::size_t workers,
                        const std::stop_token& cancellation);

}  // namespace corvane
