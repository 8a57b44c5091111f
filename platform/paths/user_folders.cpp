/*
 * Turns folder settings that begin with a home or data-home prefix into paths for the effective
 * user. An environment value counts only if it passes serves; otherwise the home comes from the
 * password database and the data folder is built from that home. resolveUserFolders ties this
 * together and rewrites two settings in place, so it has to run before they are used as paths.
 */
#include "platform/paths/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::platform {
namespace {

constexpr std::string_view homePrefix = "~/";
constexpr std::string_view dataHomePrefix = "$XDG_DATA_HOME/";

// stat follows links, so a link passes when the directory it points to belongs to the user.
bool isDirectoryOwnedBy(const std::filesystem::path& path, std::uint32_t user) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == user;
}

// An environment value that may stand for a folder of `user`: absolute, and that user's directory.
bool serves(const char* variable, std::uint32_t user) {
  return variable != nullptr && variable[0] == '/' && isDirectoryOwnedBy(variable, user);
}

std::filesystem::path passwordDatabaseHome(std::uint32_t user) {
  long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (bufferSize <= 0) {
    bufferSize = 16384;
  }
  std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
  struct passwd entry {};
  struct passwd* found = nullptr;
  // The buffer doubles while the entry does not fit: 16384 bytes grow to 32768 and so on, and the
  // last try is made once the size reaches 1 MiB. A failed lookup leaves `found` null.
  while (::getpwuid_r(static_cast<uid_t>(user), &entry, buffer.data(), buffer.size(), &found) ==
             ERANGE &&
         buffer.size() < (std::size_t{1} << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return {};
  }
  // The path copies the text, since pw_dir points into `buffer`, which ends with this function.
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::filesystem::path userHome(const char* homeVariable, std::uint32_t user) {
  if (serves(homeVariable, user)) {
    return std::filesystem::path(homeVariable);
  }
  return passwordDatabaseHome(user);
}

std::filesystem::path effectiveUserHome() {
  return userHome(std::getenv("HOME"), static_cast<std::uint32_t>(::geteuid()));
}

std::filesystem::path userDataHome(const char* dataHomeVariable, const std::filesystem::path& home,
                                   std::uint32_t user) {
  if (serves(dataHomeVariable, user)) {
    return std::filesystem::path(dataHomeVariable);
  }
  if (home.empty()) {
    return {};
  }
  return home / ".local/share";
}

std::filesystem::path resolveUserFolder(const std::filesystem::path& setting,
                                        const std::filesystem::path& home,
                                        const std::filesystem::path& dataHome) {
  const std::string& text = setting.native();
  for (const auto& [prefix, base] : {std::pair{homePrefix, &home}, {dataHomePrefix, &dataHome}}) {
    // With home "/home/u", "~/Apps/../Bin" becomes "/home/u/Bin". A bare "~" or "~name/x" matches
    // neither prefix and is returned unchanged.
    if (text.rfind(prefix, 0) == 0 && !base->empty()) {
      return (*base / text.substr(prefix.size())).lexically_normal();
    }
  }
  return setting;
}

void resolveUserFolders(Settings& settings) {
  const auto user = static_cast<std::uint32_t>(::geteuid());
  const std::filesystem::path home = userHome(std::getenv("HOME"), user);
  // The home must be resolved first, as it is the fallback base here.
  const std::filesystem::path dataHome = userDataHome(std::getenv("XDG_DATA_HOME"), home, user);
  settings.applicationsFolder = resolveUserFolder(settings.applicationsFolder, home, dataHome);
  settings.desktopEntryFolder = resolveUserFolder(settings.desktopEntryFolder, home, dataHome);
}

}  // namespace corvane::platform
