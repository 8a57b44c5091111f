// Every place where the installer turns a system-call error number into a failure kind, one
// named table per context. A row names the rule it serves, so that a reader, and the log, can tell
// why an error number means what it does here and not elsewhere.
//
// The other decisions of a failure kind are made by the type of an error, not its number, where
// the stage that meets it is; they are listed here so that this header is the one place to look:
// - engine/placement/placement.cpp: inspecting the destination, any file-system error but ENOENT
//   (nothing there) is `permissionDenied`;
// - engine/system_tool.cpp: every ToolError of a system tool is `failed`, with its description;
// - engine/verification/code_identity.cpp: every error of checking the installed copy's
//   signature (a CodeSignatureError, a file-system error) is `failed`, naming the copy;
// - engine/removal/remove_replaced_app.cpp: a deletion still refused after the permission
//   repair (removalNeedsRepair below) is `failed`, with the file-system error's text;
// - engine/boundary_mapping.cpp: anything the boundary's tables do not list passes unchanged,
//   and the window shows every error that is no failure as `failed`.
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
// Opening the installation lock's file: an applications folder that cannot be opened is
// `permissionDenied` whatever the number (the user's to fix); for the file itself these rows; any
// other number is `failed`.
ErrnoRow lockFileFailure(int errorNumber, bool atFolder);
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
