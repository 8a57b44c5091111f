// Every place where the installer turns a system-call error number into a failure kind, one
// named table per context. A row names the rule it serves, so that a reader, and the log, can tell
// why an error number means what it does here and not elsewhere.
#pragma once

#include <optional>
#include <string_view>

#include "foundation/failure.h"

namespace corvane {

struct ErrnoRow {
  int errorNumber;
  InstallerFailure failure;
  std::string_view rule;
};

// The lookups, one per context. A found row's rule goes into the failure's reason.

// The engine's boundary: a file-system write (creating, moving, removing, writing data) that the
// system refused. Anything not listed passes unchanged.
std::optional<ErrnoRow> boundaryFailureForWrite(int errorNumber);
// The engine's boundary: the download's own file (its private folder, the partial file) could not
// be made or written. Anything not listed passes unchanged, as the transfer's failure.
std::optional<ErrnoRow> boundaryFailureForDownloadFile(int errorNumber);
// The atomic rename that places the application or rolls it back. Anything not listed is
// `failed`.
ErrnoRow placementFailure(int errorNumber);
// The deletion of a replaced copy: these refusals are worth a permission repair and a second
// try; any other is final.
bool removalNeedsRepair(int errorNumber);
// The archive extraction: the extractor's refusals of the archive (and its own codes, zero and
// below), which fail the extraction; any other number is the file system's error and passes on
// with its errno.
std::optional<ErrnoRow> extractionRefusal(int errorNumber);

}  // namespace corvane
