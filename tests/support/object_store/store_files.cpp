/*
 * Reads and writes whole files in binary mode, so bytes pass unchanged, and quotes paths for
 * configuration text.
 */
#include "tests/support/object_store/store_files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::testing {

std::string readStoreFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeStoreFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // A failed open shows up here too, since the stream is then already in a failed state.
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string quotedForServer(const std::filesystem::path& path) {
  const std::string text = path.string();
  // Nothing is escaped: /tmp/a b throws, /tmp/ab comes back in quotes.
  if (text.find_first_of("\"\\\n\r ;{}") != std::string::npos) {
    throw std::invalid_argument("a path a server configuration cannot quote: " + text);
  }
  return "\"" + text + "\"";
}

}  // namespace corvane::testing
