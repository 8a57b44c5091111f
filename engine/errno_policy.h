// Every place where the installer turns a system-call error number into a failure kind, one
// named table per context. A row names the rule it serves, so that a reader can tell why an
// error number means what it does here and not elsewhere.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "foundation/failure.h"

namespace corvane {

struct ErrnoRow {
  int errorNumber;
  InstallerFailure failure;
  std::string_view rule;
};

// The engine's boundary: a file-system write (creating, moving, removing, writing data) that the
// system refused. Anything not listed passes unchanged.
std::span<const ErrnoRow> boundaryWriteErrors();
// The engine's boundary: the download's own file (its private folder, the partial file) could not
// be made or written. Anything not listed passes unchanged, as the transfer's failure.
std::span<const ErrnoRow> boundaryDownloadFileErrors();
// The atomic rename that places the application or rolls it back. Anything not listed is
// `failed`.
std::span<const ErrnoRow> placementRenameErrors();
// The deletion of a replaced copy: these refusals are worth a permission repair and a second
// try; any other is final.
std::span<const int> removalRepairErrors();
// The archive extraction: the extractor's refusals of the archive (and its own codes, zero and
// below), which fail the extraction; any other number is the file system's error and passes on
// with its errno.
std::span<const ErrnoRow> extractionRefusalErrors();

// Lookups in the tables above.
std::optional<InstallerFailure> boundaryFailureForWrite(int errorNumber);
std::optional<InstallerFailure> boundaryFailureForDownloadFile(int errorNumber);
InstallerFailure placementFailure(int errorNumber);
bool removalNeedsRepair(int errorNumber);
std::optional<InstallerFailure> extractionRefusal(int errorNumber);

}  // namespace corvane
