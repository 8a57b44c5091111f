// An X server of the test's own (Xvfb on a 1024x640 screen), on the display number it chooses.
// It stops with its owner.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process/spawned_program.h"

namespace corvane::testing {

class XServer {
 public:
  // Starts Xvfb with `extraArguments` after its usual ones, its output in `log`, and waits until
  // it names its display. Throws std::runtime_error (with the log) when it does not start.
  explicit XServer(const std::filesystem::path& log, std::vector<std::string> extraArguments = {});

  // The DISPLAY value of the server, ":N".
  const std::string& name() const { return name_; }

 private:
  std::optional<SpawnedProgram> server_;
  std::string name_;
};

}  // namespace corvane::testing
