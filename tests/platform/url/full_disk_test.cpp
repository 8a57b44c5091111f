// A download onto a full volume: the error stays the transfer's, and keeps the error number of
// the write that did not fit, so that the engine can tell a full disk from other failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/url/download_file_error.h"
#include "platform/url/url_session.h"
#include "tests/support/https/local_https_site.h"
#include "tests/support/https/recording_delegate.h"
#include "tests/support/process/child_process.h"

namespace corvane {
namespace {

using testing::ServedResponse;

// What the download onto a 1 MiB volume ended with, as text for the parent: the error's type,
// URL-loading code and error number; or why the volume could not be made.
std::string downloadOntoASmallVolume(std::size_t bodySize, bool fillFirst) {
  testing::LocalHttpsSite site;
  if (auto problem = testing::mountTemporaryFileSystem(site.downloadsFolder().string());
      !problem.empty()) {
    return "skip " + problem;
  }
  if (fillFirst) {
    testing::writeFile(site.downloadsFolder() / "filler", std::string(1024 * 1024, 'f'));
  }
  site.server().route("/file", ServedResponse{.body = std::string(bodySize, 'b')});
  auto delegate = std::make_shared<testing::RecordingDelegate>();
  platform::UrlSession session(site.configuration(), delegate);
  session.downloadTask(platform::UrlRequest(site.server().url("/file")))->resume();
  const std::exception_ptr error = delegate->waitForCompletion();
  try {
    if (error) {
      std::rethrow_exception(error);
    }
    return "success";
  } catch (const platform::DownloadFileError& fileError) {
    return "file-error " + std::to_string(fileError.code()) + " " +
           std::to_string(fileError.errorNumber()) + (fileError.isOutOfSpace() ? " full" : "");
  } catch (const platform::UrlLoadingError& urlError) {
    return "url-error " + std::to_string(urlError.code());
  } catch (const std::exception& other) {
    return std::string("other ") + other.what();
  }
}

TEST(FullDisk, DownloadThatDoesNotFitKeepsTheWriteErrorNumber) {
  struct Case {
    const char* name;
    std::size_t bodySize;
    bool fillFirst;
    std::string expected;
  };
  const Case cases[] = {
      {"volume fills during the transfer", 4 * 1024 * 1024, false,
       "file-error " +
           std::to_string(static_cast<long>(platform::UrlErrorCode::cannotWriteToFile)) + " " +
           std::to_string(ENOSPC) + " full"},
      // The folder and the empty file still fit (a tmpfs counts data blocks); the first byte not.
      {"volume full before the transfer", 1000, true,
       "file-error " +
           std::to_string(static_cast<long>(platform::UrlErrorCode::cannotWriteToFile)) + " " +
           std::to_string(ENOSPC) + " full"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const auto outcome = testing::runWithPrivateMounts(
        [&] { return downloadOntoASmallVolume(row.bodySize, row.fillFirst); });
    if (!outcome.result) {
      GTEST_SKIP() << outcome.problem;
    }
    if (outcome.result->rfind("skip ", 0) == 0) {
      GTEST_SKIP() << *outcome.result;
    }
    EXPECT_EQ(*outcome.result, row.expected);
  }
}

}  // namespace
}  // namespace corvane
