/*
 * Makes a uniquely named folder below the system's temporary folder and deletes it with the
 * object.
 */
#include "bench/support/scratch_folder.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace corvane::bench {

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
  // mkdtemp writes the final name over the X characters, so pattern holds the real path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code form does not throw on a failed removal, which a destructor must not do.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace corvane::bench
