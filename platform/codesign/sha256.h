// SHA-256 of bytes and of an open file, as lower-case hexadecimal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform {

std::string sha256Hex(std::string_view bytes);
// Reads `fd` from its current offset to the end. Nothing when a read fails.
std::optional<std::string> sha256HexOfFile(int fd);

}  // namespace corvane::platform
