// A system tool that ran but did not succeed: it exited with a status other than 0, a signal
// ended it, or it ran past its time limit and was stopped. The stages that run tools decide what
// that means for the installation.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "foundation/errors.h"

namespace corvane::platform {

inline constexpr std::string_view toolDomain = "tool";

// The most of each of a tool's streams that a ToolError keeps: the end, where tools say why.
inline constexpr std::size_t toolOutputTailBytes = 4096;

class ToolError : public PlatformError {
 public:
  enum class Ending { exited, signalled, timedOut };

  // `value` is the exit status, the signal number or the time limit in seconds, as `ending`
  // says. The tails are the last bytes the tool wrote to each stream (at most
  // toolOutputTailBytes each); the description names the tool, how it ended and both tails,
  // on one line.
  ToolError(const std::filesystem::path& tool, Ending ending, int value,
            std::string standardErrorTail = {}, std::string standardOutputTail = {});
  const std::filesystem::path& tool() const noexcept { return tool_; }
  Ending ending() const noexcept { return ending_; }
  int value() const noexcept { return static_cast<int>(code()); }
  const std::string& standardErrorTail() const noexcept { return standardErrorTail_; }
  const std::string& standardOutputTail() const noexcept { return standardOutputTail_; }

 private:
  std::filesystem::path tool_;
  Ending ending_;
  std::string standardErrorTail_;
  std::string standardOutputTail_;
};

}  // namespace corvane::platform
