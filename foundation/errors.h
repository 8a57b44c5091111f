// Errors of the platform keep their domain and code until the engine's boundary maps them;
// cancellation of the calling work is its own type.
#pragma once

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view fileSystemDomain = "file-system";
inline constexpr std::string_view jsonDecodingDomain = "json-decoding";
inline constexpr std::string_view launchDomain = "launch";

class PlatformError : public std::runtime_error {
 public:
  PlatformError(std::string_view domain, long code, const std::string& description);
  const std::string& domain() const noexcept { return domain_; }
  long code() const noexcept { return code_; }

 private:
  std::string domain_;
  long code_;
};

// A file-system call that failed; `code()` is the errno. `fromWriting` tells a refused or failed
// write (creating, moving, removing, writing data) from a read, as the boundary mapping needs.
class FileSystemError : public PlatformError {
 public:
  FileSystemError(int errorNumber, bool fromWriting, std::string_view operation,
                  const std::filesystem::path& path);
  int errorNumber() const noexcept { return static_cast<int>(code()); }
  bool fromWriting() const noexcept { return fromWriting_; }
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  bool fromWriting_;
  std::filesystem::path path_;
};

// A JSON document that does not have the shape a decoder requires.
class JsonDecodingError : public PlatformError {
 public:
  explicit JsonDecodingError(const std::string& description);
};

// A program or application that could not be started; `code()` is the errno.
class LaunchError : public PlatformError {
 public:
  LaunchError(int errorNumber, const std::string& description);
  int errorNumber() const noexcept { return static_cast<int>(code()); }
};

// The calling work was cancelled.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

// An error number as a reason shows it: "No locks available (ENOLCK)".
std::string describeErrno(int errorNumber);

// A short description of any error for logs and the headless driver: "url-loading: timed out".
std::string describeError(const std::exception_ptr& error);

// The key of the user's message for any error: a failure's own key, "failed" for every other.
std::string_view failureKeyOf(const std::exception_ptr& error);
// Why, for the log: a failure's reason, a platform error's domain and description.
std::string describeCause(const std::exception_ptr& error);

}  // namespace corvane
