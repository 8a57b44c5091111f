// The request paths under which a served release tree offers this machine's manifest and archives.
#pragma once

#include <string>

namespace corvane::testing {

std::string manifestPath();
// Where the release statement of manifestPath() is served.
std::string statementPath();
std::string archivePath(const std::string& version);

}  // namespace corvane::testing
