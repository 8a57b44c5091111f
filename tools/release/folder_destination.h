// A folder as the place a release tree is published to: local, or the mount of a server's
// document root. Each file is written beside its final name, made durable, then renamed into
// place, so that the server never sends a part of one.
#pragma once

#include <filesystem>
#include <memory>

#include "tools/release/publish_destination.h"

namespace corvane::release_tool {

// The folder is made (with its parents, mode 0755) by the first put when it is missing. Files
// get mode 0644, so that a server running as another user reads them.
std::unique_ptr<PublishDestination> folderDestination(const std::filesystem::path& root);

}  // namespace corvane::release_tool
