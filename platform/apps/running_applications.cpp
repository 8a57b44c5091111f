#include "platform/apps/running_applications.h"

#include <sys/types.h>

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

}  // namespace

std::size_t countRunningApplications(std::string_view bundleIdentifier) {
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
