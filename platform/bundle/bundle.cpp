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
struct CFree {
  void operator()(void* memory) const { std::free(memory); }
};

std::optional<std::map<std::string, std::string>> stringsOfDictionary(const std::string& data) {
  if (data.empty() || data.size() > maximumInfoPlistBytes) {
    return std::nullopt;
  }
  plist_t raw = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &raw);
  std::unique_ptr<void, PlistFree> root(raw);
  if (!root || plist_get_node_type(raw) != PLIST_DICT) {
    return std::nullopt;
  }
  std::map<std::string, std::string> strings;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(raw, &iterator);
  std::unique_ptr<void, CFree> ownedIterator(iterator);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(raw, iterator, &key, &value);
    std::unique_ptr<char, CFree> ownedKey(key);
    if (value == nullptr) {
      break;
    }
    if (key == nullptr || plist_get_node_type(value) != PLIST_STRING) {
      continue;
    }
    char* text = nullptr;
    plist_get_string_val(value, &text);
    std::unique_ptr<char, CFree> ownedText(text);
    if (text != nullptr) {
      strings.emplace(key, text);
    }
  }
  return strings;
}

}  // namespace

std::optional<Bundle> Bundle::open(const std::filesystem::path& url) {
  const Bundle shell(url, {});
  const UniqueFd info = shell.openContents("Contents/Info.plist");
  if (!info) {
    return std::nullopt;
  }
  auto data = readRegularFile(info, maximumInfoPlistBytes);
  if (!data) {
    return std::nullopt;
  }
  auto strings = stringsOfDictionary(*data);
  if (!strings) {
    return std::nullopt;
  }
  return Bundle(url, std::move(*strings));
}

std::optional<std::string> Bundle::stringValue(std::string_view key) const {
  const auto found = strings_.find(std::string(key));
  if (found == strings_.end()) {
    return std::nullopt;
  }
  return found->second;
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
