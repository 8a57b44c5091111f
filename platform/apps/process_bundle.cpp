/*
 * Reads a process's executable and effective user from its /proc entry, and finds the bundle by
 * walking up the executable's path as text, without touching the disk. A process can end between
 * two calls, so a failed read yields nothing.
 */
#include "platform/apps/process_bundle.h"

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane::platform {

std::optional<std::filesystem::path> processExecutable(pid_t process) {
  std::error_code error;
  const auto link = std::filesystem::read_symlink(
      std::filesystem::path("/proc") / std::to_string(process) / "exe", error);
  if (error) {
    return std::nullopt;
  }
  // The kernel marks an executable whose file was removed or replaced since it was started.
  constexpr std::string_view deletedMark = " (deleted)";
  std::string text = link.string();
  if (text.size() > deletedMark.size() && text.ends_with(deletedMark)) {
    text.resize(text.size() - deletedMark.size());
  }
  return std::filesystem::path(text);
}

std::optional<uid_t> processEffectiveUser(pid_t process) {
  std::ifstream status(std::filesystem::path("/proc") / std::to_string(process) / "status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Uid:")) {
      continue;
    }
    // Parsing starts after the four characters of "Uid:", and extraction skips the tabs: "Uid:
    // 1000 0" gives 0, the effective user.
    std::istringstream fields(line.substr(4));
    unsigned long real = 0;
    unsigned long effective = 0;
    if (fields >> real >> effective) {
      return static_cast<uid_t>(effective);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> enclosingBundle(const std::filesystem::path& executable) {
  // The root is its own parent, so the walk must stop once no relative part remains.
  for (auto folder = executable.parent_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    const std::string name = folder.filename().string();
    // A folder named just ".app" does not count.
    if (name.size() > 4 && name.ends_with(".app")) {
      return folder;
    }
  }
  return std::nullopt;
}

}  // namespace corvane::platform
