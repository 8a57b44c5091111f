#include "engine/boundary_mapping.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/process/tool_error.h"
#include "platform/url/download_file_error.h"
#include "platform/url/url_loading_error.h"
#include "tests/support/outcome/outcome.h"

namespace corvane {
namespace {

// What reaches the caller of the boundary: a failure's key, or the error that passed.
std::string outcome(const std::exception_ptr& error) {
  return testing::outcomeOf([&] { rethrowAtEngineBoundary(error); });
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
      {std::make_exception_ptr(FileSystemError(EACCES, false, "read", "/a")),
       "file-system:13:reading"},
      {std::make_exception_ptr(FileSystemError(ENOENT, true, "move", "/a")),
       "file-system:2:writing"},
      // A folder the installer must write on a read-only file system.
      {std::make_exception_ptr(FileSystemError(EROFS, true, "create", "/a")), "permissionDenied"},
      {std::make_exception_ptr(FileSystemError(EROFS, false, "read", "/a")),
       "file-system:30:reading"},
      {std::make_exception_ptr(InstallerFailureError(InstallerFailure::outdated, "410")),
       "outdated"},
      {std::make_exception_ptr(
           InstallerFailureError(InstallerFailure::failed, "refused by the test")),
       "failed"},
      {std::make_exception_ptr(
           platform::UrlLoadingError(platform::UrlErrorCode::timedOut, "timed out")),
       "url-loading:-1001"},
      // The download's own file: a full volume is the user's to solve; anything else stays the
      // transfer's failure.
      {std::make_exception_ptr(
           platform::DownloadFileError(platform::UrlErrorCode::cannotWriteToFile, ENOSPC, "full")),
       "insufficientSpace"},
      {std::make_exception_ptr(
           platform::DownloadFileError(platform::UrlErrorCode::cannotCreateFile, EDQUOT, "quota")),
       "insufficientSpace"},
      {std::make_exception_ptr(platform::DownloadFileError(
           platform::UrlErrorCode::cannotWriteToFile, EIO, "broken disk")),
       "url-loading:-3003"},
      {std::make_exception_ptr(platform::DownloadFileError(platform::UrlErrorCode::cannotCreateFile,
                                                           EACCES, "refused")),
       "url-loading:-3000"},
      {std::make_exception_ptr(CancellationError()), "cancelled"},
      {std::make_exception_ptr(JsonDecodingError("bad")), "json"},
      // A program that cannot start and a tool that failed pass unchanged (the stages map failing
      // tools themselves, through runSystemTool).
      {std::make_exception_ptr(LaunchError(ENOENT, "no such program")), "launch:2"},
      {std::make_exception_ptr(
           platform::ToolError("/usr/bin/unzip", platform::ToolError::Ending::exited, 3)),
       "tool:exited:3"},
      {std::make_exception_ptr(
           platform::ToolError("/usr/bin/unzip", platform::ToolError::Ending::signalled, 9)),
       "tool:signalled:9"},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(outcome(error), expected);
  }
}

}  // namespace
}  // namespace corvane
