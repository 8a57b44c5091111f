#include "engine/boundary_mapping.h"

#include <cerrno>

#include "foundation/errors.h"
#include "foundation/failure.h"

namespace corvane {

void rethrowAtEngineBoundary(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const FileSystemError& fileSystemError) {
    if (fileSystemError.fromWriting()) {
      switch (fileSystemError.errorNumber()) {
        case EACCES:
        case EPERM:
          throwFailure(InstallerFailure::permissionDenied);
        case ENOSPC:
        case EDQUOT:
          throwFailure(InstallerFailure::insufficientSpace);
        default:
          break;
      }
    }
    throw;
  }
}

}  // namespace corvane
