#include "platform/apps/running_applications.h"

#include <sys/types.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "platform/apps/process_bundle.h"
#include "platform/bundle/bundle.h"

namespace corvane::platform {
namespace {

std::optional<pid_t> processNumber(const std::string& name) {
  pid_t number = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (error != std::errc() || end != name.data() + name.size() || number <= 0) {
    return std::nullopt;
  }
  return number;
}

// Whether `path` names `folder` or something below it, compared component by component.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  if (folder.empty()) {
    return false;
  }
  auto inner = path.begin();
  for (const auto& component : folder) {
    if (component.empty()) {
      continue;  // the empty last component of a path ending in a separator
    }
    if (inner == path.end() || *inner != component) {
      return false;
    }
    ++inner;
  }
  return true;
}

}  // namespace

std::size_t countRunningApplications(std::string_view bundleIdentifier,
                                     const std::filesystem::path& destination) {
  const uid_t user = ::geteuid();
  // The kernel names executables by their resolved path; the destination is resolved as far as it
  // exists so that the two compare.
  std::error_code resolveError;
  std::filesystem::path replaced = std::filesystem::weakly_canonical(destination, resolveError);
  if (resolveError) {
    replaced = destination.lexically_normal();
  }
  std::size_t count = 0;
  // Several processes often share one bundle: read each bundle's identifier once.
  std::map<std::filesystem::path, bool> matches;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const auto process = processNumber(entry->path().filename().string());
    if (!process) {
      continue;
    }
    const auto executable = processExecutable(*process);
    if (!executable) {
      continue;
    }
    if (processEffectiveUser(*process) != user && !isInside(*executable, replaced)) {
      continue;  // another user's copy, somewhere of their own
    }
    const auto bundle = enclosingBundle(*executable);
    if (!bundle) {
      continue;
    }
    auto known = matches.find(*bundle);
    if (known == matches.end()) {
      const auto opened = Bundle::open(*bundle);
      known =
          matches.emplace(*bundle, opened && opened->bundleIdentifier() == bundleIdentifier).first;
    }
    if (known->second) {
      ++count;
    }
  }
  return count;
}

}  // namespace corvane::platform
