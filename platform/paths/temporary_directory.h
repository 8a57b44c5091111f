// The current user's temporary directory: TMPDIR when set, else /tmp.
#pragma once

#include <filesystem>

namespace corvane::platform {

std::filesystem::path temporaryDirectory();

}  // namespace corvane::platform
