// An application bundle: a folder whose Contents/Info.plist describes it. Nothing inside the
// bundle is reached through a symbolic link.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/errors.h"
#include "platform/files/unique_fd.h"

namespace corvane::platform {

inline constexpr std::string_view bundleDomain = "bundle";

// A folder that is not the bundle it must be: its Info.plist is not a property list dictionary,
// or a program does not run from a bundle. What the file system refused is a FileSystemError.
class BundleError : public PlatformError {
 public:
  explicit BundleError(const std::string& description);
};

class Bundle {
 public:
  // The bundle at `url`, or nothing when it is not a folder with a readable Info.plist holding a
  // dictionary (XML or binary). Like the platform's bundle opener, the path itself may be a link;
  // every component inside the bundle is opened without following links.
  static std::optional<Bundle> open(const std::filesystem::path& url);
  // The same bundle, or why there is none: a FileSystemError (the errno and the path) when
  // Info.plist cannot be opened or read, a BundleError when it holds no dictionary.
  static Bundle require(const std::filesystem::path& url);

  const std::filesystem::path& bundleURL() const { return url_; }
  // CFBundleIdentifier, when present as a string.
  std::optional<std::string> bundleIdentifier() const { return stringValue("CFBundleIdentifier"); }
  // A string value of the information dictionary, exactly as stored; other value types are
  // absent.
  std::optional<std::string> stringValue(std::string_view key) const;
  // Contents/MacOS/<CFBundleExecutable>; nothing when the key is missing or is not a plain file
  // name (no "/", not "." or "..").
  std::optional<std::filesystem::path> executableURL() const;

  // Opens a file below the bundle read-only, refusing a link at any component (the relative path
  // must not climb out with ".."). An empty descriptor and errno set when it cannot.
  UniqueFd openContents(const std::filesystem::path& relativePath) const;

 private:
  Bundle(std::filesystem::path url, std::shared_ptr<void> info)
      : url_(std::move(url)), info_(std::move(info)) {}

  std::filesystem::path url_;
  std::shared_ptr<void> info_;  // the parsed dictionary (a plist node), shared by copies
};

// The two resource values the engine reads of an item, without following a final link. A value is
// absent when the system cannot say. Throws FileSystemError when the item cannot be queried (for
// example because nothing is there).
struct ResourceValues {
  std::optional<bool> isDirectory;
  std::optional<bool> isSymbolicLink;
};
ResourceValues readResourceValues(const std::filesystem::path& url);

}  // namespace corvane::platform
