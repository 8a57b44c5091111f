// SHA-256 of a file, read in chunks, as lower-case hexadecimal.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::release_tool {

// Throws FileSystemError when the file cannot be opened or read.
std::string sha256OfFile(const std::filesystem::path& file);

}  // namespace corvane::release_tool
