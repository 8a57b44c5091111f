#include "platform/bundle/bundle.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "foundation/errors.h"
#include "platform/files/open_beneath.h"
#include "platform/files/read_regular_file.h"

namespace corvane::platform {
namespace {

// An information property list is a few kilobytes; anything far larger is not one.
constexpr std::size_t maximumInfoPlistBytes = 4 * 1024 * 1024;

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

// The information list's dictionary, parsed once and kept: values are looked up by key rather
// than by walking the dictionary, because libplist aborts the process (an assertion) when it is
// asked for the text of a key that holds a NUL byte, which a binary plist can carry.
std::shared_ptr<void> dictionaryOf(const std::string& data) {
  if (data.empty() || data.size() > maximumInfoPlistBytes) {
    return nullptr;
  }
  plist_t raw = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &raw);
  std::shared_ptr<void> root(raw, PlistFree());
  if (!root || plist_get_node_type(raw) != PLIST_DICT) {
    return nullptr;
  }
  return root;
}

}  // namespace

BundleError::BundleError(const std::string& description)
    : PlatformError(bundleDomain, 0, description) {}

Bundle Bundle::require(const std::filesystem::path& url) {
  const Bundle shell(url, {});
  const std::filesystem::path infoPlist = url / "Contents/Info.plist";
  const UniqueFd info = shell.openContents("Contents/Info.plist");
  if (!info) {
    throw FileSystemError(errno, false, "open", infoPlist);
  }
  auto data = readRegularFile(info, maximumInfoPlistBytes);
  if (!data) {
    throw FileSystemError(errno, false, "read", infoPlist);
  }
  auto dictionary = dictionaryOf(*data);
  if (!dictionary) {
    throw BundleError(infoPlist.string() + " is not a property list dictionary");
  }
  return Bundle(url, std::move(dictionary));
}

std::optional<Bundle> Bundle::open(const std::filesystem::path& url) {
  try {
    return require(url);
  } catch (const PlatformError&) {
    return std::nullopt;  // no bundle there: the caller decides what that means
  }
}

std::optional<std::string> Bundle::stringValue(std::string_view key) const {
  if (!info_ || key.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const plist_t value =
      plist_dict_get_item(static_cast<plist_t>(info_.get()), std::string(key).c_str());
  if (value == nullptr || plist_get_node_type(value) != PLIST_STRING) {
    return std::nullopt;
  }
  // By pointer and length, not through libplist's copying getter, which asserts that the text
  // holds no NUL byte.
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(value, &length);
  if (text == nullptr) {
    return std::nullopt;
  }
  return std::string(text, static_cast<std::size_t>(length));
}

std::optional<std::filesystem::path> Bundle::executableURL() const {
  const auto name = stringValue("CFBundleExecutable");
  if (!name || name->empty() || *name == "." || *name == ".." ||
      name->find('/') != std::string::npos || name->find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return url_ / "Contents" / "MacOS" / *name;
}

UniqueFd Bundle::openContents(const std::filesystem::path& relativePath) const {
  // The bundle folder itself may be reached through a link, as the platform's opener allows.
  UniqueFd directory(::open(url_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory) {
    return {};
  }
  return openItemBeneath(directory.get(), relativePath);
}

ResourceValues readResourceValues(const std::filesystem::path& url) {
  struct stat status {};
  if (::lstat(url.c_str(), &status) != 0) {
    throw FileSystemError(errno, false, "read attributes of", url);
  }
  return {S_ISDIR(status.st_mode), S_ISLNK(status.st_mode)};
}

}  // namespace corvane::platform
