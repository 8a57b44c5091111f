// A system tool that ran but did not succeed: it exited with a status other than 0, or a signal
// ended it. The stages that run tools decide what that means for the installation.
#pragma once

#include <filesystem>

#include "foundation/errors.h"

namespace corvane::platform {

inline constexpr std::string_view toolDomain = "tool";

class ToolError : public PlatformError {
 public:
  enum class Ending { exited, signalled };

  // `value` is the exit status or the signal number, as `ending` says.
  ToolError(const std::filesystem::path& tool, Ending ending, int value);
  const std::filesystem::path& tool() const noexcept { return tool_; }
  Ending ending() const noexcept { return ending_; }
  int value() const noexcept { return static_cast<int>(code()); }

 private:
  std::filesystem::path tool_;
  Ending ending_;
};

}  // namespace corvane::platform
