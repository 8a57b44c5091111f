/*
 * Turns error numbers into failure kinds through one constant table per context, because the same
 * number can deserve different answers. The public lookups choose the context, and some ask the
 * shared out-of-space rule before or instead of a table. Those returning an optional use nullopt
 * to say that this context has no verdict, leaving the error to the caller; lockFileFailure and
 * placementFailure give a row for any number, with `failed` as the fallback.
 */
#include "engine/errno_policy.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

#include "foundation/out_of_space.h"

namespace corvane {
namespace {

// Out-of-space numbers need no rows here, because boundaryFailureForWrite asks outOfSpace first.
constexpr std::array boundaryRows{
    ErrnoRow{EACCES, InstallerFailure::permissionDenied,
             "a folder the installer must write cannot be written"},
    ErrnoRow{EPERM, InstallerFailure::permissionDenied,
             "a folder the installer must write cannot be written"},
    ErrnoRow{EROFS, InstallerFailure::permissionDenied,
             "a folder the installer must write lies on a read-only file system"},
};

// Out of space is one rule wherever it is met (isOutOfSpace); each context words it for the
// volume and for the user's quota on it.
struct OutOfSpaceRules {
  // Both views are copied into the returned ErrnoRow without their text, so they must refer to
  // storage that outlives it, as the string literals below do.
  std::string_view volume;
  std::string_view quota;
};

constexpr OutOfSpaceRules boundarySpace{
    "an out-of-space error met anywhere in the run",
    "an out-of-space error met anywhere in the run (the user's quota)"};

constexpr OutOfSpaceRules downloadFileSpace{
    "an out-of-space error met anywhere in the run: the download's file did not fit",
    "an out-of-space error met anywhere in the run: the download's file exceeds the user's "
    "quota"};

constexpr OutOfSpaceRules placementSpace{
    "an out-of-space error met anywhere in the run: the volume has no room for the rename",
    "an out-of-space error met anywhere in the run: the rename exceeds the user's quota"};

constexpr std::array lockFileRows{
    ErrnoRow{EACCES, InstallerFailure::permissionDenied,
             "the applications folder refuses this user the lock file"},
    ErrnoRow{EPERM, InstallerFailure::permissionDenied,
             "the applications folder refuses this user the lock file"},
    ErrnoRow{EROFS, InstallerFailure::permissionDenied,
             "the applications folder lies on a read-only file system"},
};

// An exclusive rename reports EEXIST for a taken name instead of replacing what is there. Here
// that counts as `permissionDenied`, while extractionRows makes the same number `failed`.
constexpr std::array placementRows{
    ErrnoRow{EPERM, InstallerFailure::permissionDenied,
             "the applications folder refuses the rename"},
    ErrnoRow{EACCES, InstallerFailure::permissionDenied,
             "the applications folder refuses the rename"},
    ErrnoRow{EEXIST, InstallerFailure::permissionDenied,
             "something appeared at the destination after it was inspected"},
    ErrnoRow{EROFS, InstallerFailure::permissionDenied,
             "the applications folder lies on a read-only file system"},
};

// The archive extractor's verdicts on the archive itself, which it reports through errno.
constexpr std::array extractionRows{
    ErrnoRow{EEXIST, InstallerFailure::failed,
             "the archive names an item the extraction has already written"},
    ErrnoRow{EILSEQ, InstallerFailure::failed, "the archive is malformed"},
    ErrnoRow{EINVAL, InstallerFailure::failed, "the archive asks for what the reader cannot do"},
    ErrnoRow{ENOMEM, InstallerFailure::failed, "the reader ran out of memory on the archive"},
};

// A directory without its owner-write bit refuses the deletion of its entries with one of these.
constexpr std::array removalRepairRows{EACCES, EPERM};

// The first match wins, so a second row for the same number in one table would never be reached.
std::optional<ErrnoRow> find(std::span<const ErrnoRow> rows, int errorNumber) {
  const auto row = std::find_if(rows.begin(), rows.end(), [errorNumber](const ErrnoRow& candidate) {
    return candidate.errorNumber == errorNumber;
  });
  if (row == rows.end()) {
    return std::nullopt;
  }
  return *row;
}

// isOutOfSpace alone decides the kind; isQuotaExceeded only selects the wording, so both cases end
// as `insufficientSpace`.
std::optional<ErrnoRow> outOfSpace(int errorNumber, const OutOfSpaceRules& rules) {
  if (!isOutOfSpace(errorNumber)) {
    return std::nullopt;
  }
  return ErrnoRow{errorNumber, InstallerFailure::insufficientSpace,
                  isQuotaExceeded(errorNumber) ? rules.quota : rules.volume};
}

}  // namespace

std::optional<ErrnoRow> boundaryFailureForWrite(int errorNumber) {
  if (auto row = outOfSpace(errorNumber, boundarySpace)) {
    return row;
  }
  return find(boundaryRows, errorNumber);
}

// boundaryRows is not consulted: EACCES on the download's file yields nullopt, where
// boundaryFailureForWrite would answer `permissionDenied`.
std::optional<ErrnoRow> boundaryFailureForDownloadFile(int errorNumber) {
  return outOfSpace(errorNumber, downloadFileSpace);
}

// The folder case is settled before any table is searched. ENOENT is therefore `permissionDenied`
// for the folder, but `failed` for the lock file, which has no row for it.
ErrnoRow lockFileFailure(int errorNumber, bool atFolder) {
  if (atFolder) {
    return ErrnoRow{errorNumber, InstallerFailure::permissionDenied,
                    "an applications folder that cannot be opened is the user's to fix"};
  }
  return find(lockFileRows, errorNumber)
      .value_or(ErrnoRow{errorNumber, InstallerFailure::failed, "the lock file cannot be opened"});
}

ErrnoRow placementFailure(int errorNumber) {
  if (auto row = outOfSpace(errorNumber, placementSpace)) {
    return *row;
  }
  // The fallback keeps the original number: EXDEV, which has no row, comes back as EXDEV with
  // `failed` and the general rule text.
  return find(placementRows, errorNumber)
      .value_or(ErrnoRow{errorNumber, InstallerFailure::failed, "the rename failed"});
}

// The sign is tested first because the table holds only positive errno values. EILSEQ then finds
// its row and is `failed`, while EIO finds none and returns nullopt, so the caller can treat it as
// a file-system error.
std::optional<ErrnoRow> extractionRefusal(int errorNumber) {
  // Zero and negative codes are the extractor's own, never the system's.
  if (errorNumber <= 0) {
    return ErrnoRow{errorNumber, InstallerFailure::failed, "the extractor refused the archive"};
  }
  return find(extractionRows, errorNumber);
}

// False for numbers such as EROFS, since changing permission bits cannot make a read-only volume
// writable and a second try would fail the same way.
bool removalNeedsRepair(int errorNumber) {
  return std::find(removalRepairRows.begin(), removalRepairRows.end(), errorNumber) !=
         removalRepairRows.end();
}

}  // namespace corvane
