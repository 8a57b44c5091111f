// A Wayland compositor of the test's own: weston's headless backend, serving one socket in a
// private 0700 runtime folder, for as long as this lives. Where weston is missing or does not
// start, it says why instead.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/process/spawned_program.h"

namespace corvane::testing {

class HeadlessCompositor {
 public:
  static constexpr const char* westonPath = "/usr/bin/weston";
  static constexpr const char* socketName = "corvane-wayland-0";

  // The runtime folder is made in `parent` (a folder that a chroot can also see, for one).
  explicit HeadlessCompositor(const std::filesystem::path& parent = "/tmp");
  ~HeadlessCompositor();
  HeadlessCompositor(const HeadlessCompositor&) = delete;
  HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;

  bool isRunning() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  // XDG_RUNTIME_DIR for its clients; WAYLAND_DISPLAY is socketName.
  const std::filesystem::path& runtimeFolder() const { return runtime_; }

 private:
  std::filesystem::path runtime_;
  std::optional<SpawnedProgram> weston_;
  std::string problem_;
};

}  // namespace corvane::testing
