// The effective user's home and the folders named relative to it. Folder settings may start with
// "~/" or "$XDG_DATA_HOME/"; they are resolved once, when a program starts, for the user the
// program acts as. A root run that inherited another user's environment therefore resolves into
// root's own home and never makes a root-owned folder in someone else's.
#pragma once

#include <cstdint>
#include <filesystem>

#include "foundation/settings.h"

namespace corvane::platform {

// HOME when it is absolute and names a directory owned by `user`; otherwise the home directory of
// `user`'s password database entry. Empty when neither gives an absolute path.
std::filesystem::path userHome(const char* homeVariable, std::uint32_t user);
// The same for this process: its HOME and its effective user.
std::filesystem::path effectiveUserHome();

// The user's data folder: `dataHomeVariable` (XDG_DATA_HOME) when it is absolute and names a
// directory owned by `user`, otherwise `home`/.local/share. Empty when `home` is empty and the
// variable does not serve.
std::filesystem::path userDataHome(const char* dataHomeVariable, const std::filesystem::path& home,
                                   std::uint32_t user);

// Where a folder setting points: "~/REST" is `home`/REST, "$XDG_DATA_HOME/REST" is
// `dataHome`/REST, an absolute path is itself. A setting whose base is empty stays as written,
// relative, so that whoever uses it refuses it with the setting in the reason.
std::filesystem::path resolveUserFolder(const std::filesystem::path& setting,
                                        const std::filesystem::path& home,
                                        const std::filesystem::path& dataHome);

// Resolves the applications folder and the desktop entry folder of `settings` for this process's
// effective user, from its HOME and XDG_DATA_HOME.
void resolveUserFolders(Settings& settings);

}  // namespace corvane::platform
