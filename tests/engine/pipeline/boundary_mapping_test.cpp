#include "engine/boundary_mapping.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/url/url_loading_error.h"

namespace corvane {
namespace {

// What reaches the caller of the boundary: a failure's key, or the kind of error that passed.
std::string outcome(const std::exception_ptr& error) {
  try {
    rethrowAtEngineBoundary(error);
  } catch (const InstallerFailureError& failure) {
    return std::string(failure.failure().localizationKey());
  } catch (const FileSystemError& fileSystemError) {
    return "file-system " + std::to_string(fileSystemError.errorNumber());
  } catch (const platform::UrlLoadingError&) {
    return "url-loading";
  } catch (const CancellationError&) {
    return "cancelled";
  } catch (const JsonDecodingError&) {
    return "json";
  }
  return "nothing";
}

TEST(EngineBoundary, MapsOnlyRefusedAndFullWrites) {
  const struct {
    std::exception_ptr error;
    std::string expected;
  } cases[] = {
      {std::make_exception_ptr(FileSystemError(EACCES, true, "create", "/a")), "permissionDenied"},
      {std::make_exception_ptr(FileSystemError(EPERM, true, "move", "/a")), "permissionDenied"},
      {std::make_exception_ptr(FileSystemError(ENOSPC, true, "write", "/a")), "insufficientSpace"},
      {std::make_exception_ptr(FileSystemError(EDQUOT, true, "write", "/a")), "insufficientSpace"},
      // A refused read is not a refused write.
      {std::make_exception_ptr(FileSystemError(EACCES, false, "read", "/a")), "file-system 13"},
      {std::make_exception_ptr(FileSystemError(ENOENT, true, "move", "/a")), "file-system 2"},
      // A folder the installer must write on a read-only file system.
      {std::make_exception_ptr(FileSystemError(EROFS, true, "create", "/a")), "permissionDenied"},
      {std::make_exception_ptr(FileSystemError(EROFS, false, "read", "/a")), "file-system 30"},
      {std::make_exception_ptr(InstallerFailureError(InstallerFailure::outdated, "410")), "outdated"},
      {std::make_exception_ptr(InstallerFailureError(InstallerFailure::failed)), "failed"},
      {std::make_exception_ptr(platform::UrlLoadingError(platform::UrlErrorCode::timedOut, "timed out")),
       "url-loading"},
      {std::make_exception_ptr(CancellationError()), "cancelled"},
      {std::make_exception_ptr(JsonDecodingError("bad")), "json"},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(outcome(error), expected);
  }
}

}  // namespace
}  // namespace corvane
