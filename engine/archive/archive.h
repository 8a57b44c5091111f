// The downloaded archive: its digest check against the manifest and its listing. Its expansion
// into the staging directory is zip_extraction.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/archive/archive_summary.h"
#include "foundation/settings.h"
#include "platform/url/download_digest.h"
#include "release/manifest.h"

namespace corvane {

// The file must be exactly `manifest.sizeBytes` long (checked before a byte is read) and its
// SHA-256 must equal `manifest.sha256`, compared in lower case; fails with `failed` otherwise.
// `landed`, the digest the download took of this file as it was written, is awaited instead of
// reading the file again when it covers exactly that size; otherwise (an archive from an earlier
// attempt, a file copied into place) the file is read, one chunk in memory at a time. A
// cancellation ends the check with CancellationError.
void verifyArchive(const std::filesystem::path& archive, const InstallerManifest& manifest,
                   std::stop_token cancellation, platform::DownloadDigest* landed = nullptr);

// What the listing tool prints of the archive's totals ("-t"). A listing tool that fails, or runs
// past its limit, throws; a cancellation stops it.
std::string readArchiveListing(const std::filesystem::path& archive, const Settings& settings,
                               std::stop_token cancellation = {});

// The archive's entry count and total expanded size from the listing tool, when they keep the
// limits (archive_summary.h); fails with `failed`, naming the limit, when they do not. A listing
// tool that fails, or runs past its limit, throws; a cancellation stops it.
ArchiveTotals inspectArchive(const std::filesystem::path& archive, const Settings& settings,
                             std::stop_token cancellation = {});

}  // namespace corvane
