/*
 * Turns a caught error into an installer failure when its type and errno have a row in the policy
 * tables, and otherwise rethrows the same exception.
 */
#include "engine/boundary_mapping.h"

#include "engine/errno_policy.h"
#include "foundation/error_dispatch.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/url/download_file_error.h"

namespace corvane {

void rethrowAtEngineBoundary(const std::exception_ptr& error) {
  // A handler that does not map its error returns, and the error leaves unchanged.
  dispatchError(
      error,
      [](const FileSystemError& fileSystemError) {
        // A read that fails with the same errno as a mapped write skips the table and keeps its
        // type.
        if (fileSystemError.fromWriting()) {
          if (const auto row = boundaryFailureForWrite(fileSystemError.errorNumber())) {
            throwFailure(row->failure,
                         std::string(fileSystemError.what()) + " (" + std::string(row->rule) + ")");
          }
        }
      },
      [](const platform::DownloadFileError& downloadFileError) {
        if (const auto row = boundaryFailureForDownloadFile(downloadFileError.errorNumber())) {
          throwFailure(row->failure,
                       std::string(downloadFileError.what()) + " (" + std::string(row->rule) + ")");
        }
      },
      [] {});
  // Reached when no handler threw: another error type, a read, or an errno without a row. It also
  // keeps the promise of `[[noreturn]]`.
  std::rethrow_exception(error);
}

}  // namespace corvane
