#include "foundation/errors.h"

#include <string.h>

#include <cstring>

#include "foundation/error_dispatch.h"
#include "foundation/failure.h"

namespace corvane {

PlatformError::PlatformError(std::string_view domain, long code, const std::string& description)
    : std::runtime_error(description), domain_(domain), code_(code) {}

// On Linux, operation "open" on /tmp/a with ENOENT reads "open /tmp/a: No such file or directory";
// describeError puts "file-system: " in front.
FileSystemError::FileSystemError(int errorNumber, bool fromWriting, std::string_view operation,
                                 const std::filesystem::path& path)
    : PlatformError(
          fileSystemDomain, errorNumber,
          std::string(operation) + " " + path.string() + ": " + std::strerror(errorNumber)),
      fromWriting_(fromWriting),
      path_(path) {}

JsonDecodingError::JsonDecodingError(const std::string& description)
    : PlatformError(jsonDecodingDomain, 0, description) {}

LaunchError::LaunchError(int errorNumber, const std::string& description)
    : PlatformError(launchDomain, errorNumber, description) {}

std::string describeErrno(int errorNumber) {
  std::string text = std::strerror(errorNumber);
  if (const char* name = ::strerrorname_np(errorNumber); name != nullptr) {
    text += std::string(" (") + name + ")";
  }
  return text;
}

std::string describeError(const std::exception_ptr& error) {
  if (!error) {
    return "no error";
  }
  // Handlers are tried in order, so std::exception must follow the types derived from it, or it
  // would take them first.
  return dispatchError(
      error,
      [](const InstallerFailureError& failure) {
        // The first handler's return type becomes that of the whole dispatch. Without this
        // conversion it would be a string_view, left pointing into the temporary strings of the
        // later handlers.
        return std::string(failure.failure().localizationKey());
      },
      [](const PlatformError& platformError) {
        return platformError.domain() + ": " + platformError.what();
      },
      [](const CancellationError&) { return std::string("cancelled"); },
      [](const std::exception& other) { return std::string("error: ") + other.what(); },
      [] { return std::string("unknown error"); });
}

std::string_view failureKeyOf(const std::exception_ptr& error) {
  if (!error) {
    return "failed";
  }
  // Both handlers return views of string literals, so the key outlives the exception.
  return dispatchError(
      error,
      [](const InstallerFailureError& failure) { return failure.failure().localizationKey(); },
      [] { return std::string_view("failed"); });
}

std::string describeCause(const std::exception_ptr& error) {
  if (!error) {
    return "no error";
  }
  return dispatchError(
      error, [](const InstallerFailureError& failure) { return failure.reason(); },
      [&] { return describeError(error); });
}

}  // namespace corvane
