// The request paths under which a served release tree offers this machine's manifest and archives.
#pragma once

#include <string>

namespace corvane::testing {

std::string manifestPath();
// Where the release statement over `manifestBytes`, served at manifestPath(), is served.
std::string statementPath(const std::string& manifestBytes);
std::string archivePath(const std::string& version);

}  // namespace corvane::testing
