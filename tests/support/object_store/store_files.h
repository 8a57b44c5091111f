// The small file chores of starting a store's daemons: their configuration files, reading back
// their logs, and quoting paths for a server configuration.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::testing {

// The whole file, or empty text when it cannot be read (a log not written yet).
std::string readStoreFile(const std::filesystem::path& path);
// Writes `text` as the whole file; throws std::runtime_error when it cannot.
void writeStoreFile(const std::filesystem::path& path, const std::string& text);
// `path` in double quotes; throws std::invalid_argument for a path no configuration can quote.
std::string quotedForServer(const std::filesystem::path& path);

}  // namespace corvane::testing
