// A copy of the desktop app run by another user (uid and gid 65534, no supplementary groups),
// killed and reaped when the object goes. Needs root to switch users.
#pragma once

#include <filesystem>

#include "tests/support/process/spawned_program.h"

namespace corvane::testing {

class OtherUsersCopy {
 public:
  explicit OtherUsersCopy(const std::filesystem::path& bundle);

  // Once the process runs the bundle's executable.
  bool started() const;

 private:
  std::filesystem::path executable_;
  SpawnedProgram program_;
};

}  // namespace corvane::testing
