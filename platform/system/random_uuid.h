// Random UUIDs from the system's secure random source, for names nobody can guess in advance.
#pragma once

#include <string>

namespace corvane::platform {

// A version 4 UUID in canonical text with upper-case digits, 8-4-4-4-12 (36 characters). Throws
// std::system_error when the random source fails.
std::string randomUuid();

}  // namespace corvane::platform
