// The archive download: one transfer per try, three tries with growing pauses, and the resume
// data that lets each try continue where the last one stopped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "foundation/progress.h"
#include "foundation/url.h"
#include "platform/url/download_digest.h"
#include "platform/url/resume_data.h"
#include "platform/url/session_configuration.h"
#include "release/manifest.h"

namespace corvane {

// Downloads the manifest's archive to `to`, reporting `downloading` before each try. `resumeData`
// is the working area's: a try starts from it and leaves in it what the failed try can be
// continued from (or nothing). A cancellation ends the download at once with CancellationError.
// When the last try fails after others, it throws the last try's error and, if `firstTryCause`
// is given, leaves there the first try's cause (describeCause), so that the log can name both.
// Returns the archive's digest as it landed (null when the file had to be copied into place).
std::shared_ptr<platform::DownloadDigest> downloadPayload(
    const InstallerManifest& manifest, const std::filesystem::path& to,
    const platform::SessionConfiguration& configuration, const ProgressCallback& progress,
    std::stop_token cancellation, std::shared_ptr<platform::ResumeData>& resumeData,
    std::string* firstTryCause = nullptr);

// One transfer of at most `expectedBytes` from `from` (or from `resuming`'s stored request) to
// `to`, in its own URL session; throws the transfer's error. Returns the file's digest as it
// landed, still being completed in the background (null when the file was copied into place).
std::shared_ptr<platform::DownloadDigest> downloadFile(
    const Url& from, const std::filesystem::path& to, std::int64_t expectedBytes,
    std::shared_ptr<platform::ResumeData> resuming,
    const platform::SessionConfiguration& configuration, ProgressCallback progress,
    std::stop_token cancellation);

}  // namespace corvane
