/*
 * Obtains the object store's keys from one of two sources and refuses to return them without both
 * an access key and a secret. A named file is checked for its permissions, then read line by line;
 * otherwise the environment is consulted. The session token is optional and may come back empty
 * from either source.
 */
#include "tools/release/store_credentials.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/release/release_package.h"

namespace corvane::release_tool {
namespace {

// Stripping the carriage return lets files with Windows line ends work, since getline leaves it
// on. For "  a b \r" the first kept index is 2 and the last 4, so three characters remain: "a b".
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

platform::ObjectStoreCredentials fromFile(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    throw ReleaseError("--credentials: cannot read " + file.string() + ": " + std::strerror(errno));
  }
  // Octal 077 covers all permission bits of group and others, not just reading: 0640 leaves 040
  // and is refused, 0600 and 0400 leave 0 and pass. stat follows links, so the target's mode
  // counts.
  if ((status.st_mode & 077) != 0) {
    throw ReleaseError("--credentials: " + file.string() +
                       " may be read by other users than its owner; chmod 600 it first");
  }
  std::ifstream in(file);
  if (!in) {
    throw ReleaseError("--credentials: cannot read " + file.string());
  }
  platform::ObjectStoreCredentials credentials;
  std::string line;
  // Starts true so that lines before any section header count as default.
  bool inDefault = true;
  while (std::getline(in, line)) {
    const std::string text = trimmed(line);
    if (text.empty() || text.front() == '#' || text.front() == ';') {
      continue;
    }
    if (text.front() == '[') {
      inDefault = text == "[default]";
      continue;
    }
    // Splits at the first equals sign only, so a value may contain more of them: "name = ab=cd"
    // yields "ab=cd".
    const auto equals = text.find('=');
    if (!inDefault || equals == std::string::npos) {
      continue;
    }
    const std::string name = trimmed(text.substr(0, equals));
    const std::string value = trimmed(text.substr(equals + 1));
    if (name == "aws_access_key_id") {
      credentials.accessKeyId = value;
    } else if (name == "aws_secret_access_key") {
      credentials.secretAccessKey = value;
    } else if (name == "aws_session_token") {
      credentials.sessionToken = value;
    }
  }
  if (credentials.accessKeyId.empty() || credentials.secretAccessKey.empty()) {
    throw ReleaseError("--credentials: " + file.string() +
                       " has no aws_access_key_id and aws_secret_access_key in its [default] "
                       "section");
  }
  return credentials;
}

// An unset variable reads the same as an empty one; a std::string cannot be built from the null
// pointer getenv returns.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

platform::ObjectStoreCredentials storeCredentials(
    const std::optional<std::filesystem::path>& file) {
  // A named file decides alone: if it is unusable the error is thrown, with no fallback to the
  // environment.
  if (file) {
    return fromFile(*file);
  }
  platform::ObjectStoreCredentials credentials{variable("AWS_ACCESS_KEY_ID"),
                                               variable("AWS_SECRET_ACCESS_KEY"),
                                               variable("AWS_SESSION_TOKEN")};
  if (credentials.accessKeyId.empty() || credentials.secretAccessKey.empty()) {
    throw ReleaseError(
        "no credentials for the store: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or name a "
        "credentials file with --credentials (never give them on the command line)");
  }
  return credentials;
}

}  // namespace corvane::release_tool
