// An update that fetches only what changed: the archive's central directory and the new app's
// signature files by range, proven by the signed manifest's digests, then the entries whose
// signed SHA-256 the installed copy does not have. The unchanged files are copied from the
// installed copy; the staged app is then checked in full, as after a whole download. Nothing of
// the installed copy is changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "foundation/architecture.h"
#include "foundation/progress.h"
#include "foundation/settings.h"
#include "platform/system_services.h"
#include "platform/url/session_configuration.h"
#include "release/manifest.h"

namespace corvane {

// The archive's last bytes asked first: they hold the end records of any archive without a long
// comment, and the directory of a small one.
inline constexpr std::int64_t archiveTailBytes = 64 * 1024;

struct RangeUpdate {
  const InstallerManifest& manifest;  // validated, with both index digests
  MacArchitecture architecture;
  const Settings& settings;
  const platform::SystemServices& system;
  std::filesystem::path installedApp;            // a copy whose signature is the publisher's
  std::filesystem::path staging;                 // the attempt's empty staging directory
  std::filesystem::path workingFolder;           // holds what was fetched, while the update runs
  platform::SessionConfiguration configuration;  // the storage session's; its connections
  std::vector<std::string> revokedSigners;
  ProgressCallback progress;
  std::stop_token cancellation;
};

struct RangeUpdateReport {
  std::filesystem::path stagedApp;
  std::int64_t bytesFetched = 0;
  int requests = 0;
  std::size_t filesFetched = 0;
  std::size_t filesCopied = 0;
};

// Stages the new release's app in `update.staging`, in this order: the archive's tail (whose
// strong ETag every later range carries as If-Range) and the rest of the central directory,
// whose SHA-256 must be the manifest's before anything but the end records is read; the entries
// within today's listing limits; the app's signature files and those of its nested code, proven;
// the archive's items exactly those the signatures list; the installed copy's files compared
// with the signed digests; the changed and new entries fetched (requests merged across gaps under
// 64 KiB, over the configuration's connections), extracted with their size caps and CRCs and
// checked against their signed SHA-256; the unchanged files copied; and the full application
// check. Progress reports `downloading` with the share of the bytes needed that has arrived, then
// `verifying` once everything has.
//
// Any doubt is a refusal with `failed` whose reason says which check refused and what it saw,
// so that the caller can take the whole download instead: a 200 to a range, a changed
// validator, a digest that does not match, an installed file that changed meanwhile, changed
// entries taking more than half the archive. Also URL-loading and file-system errors pass; a
// cancellation ends it with CancellationError. What was written into the staging directory stays
// there for the caller to remove.
RangeUpdateReport stageUpdateByRanges(const RangeUpdate& update);

}  // namespace corvane
