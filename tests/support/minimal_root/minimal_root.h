// The minimal Debian root that tools/setup/minimal-root makes (`./dev test` makes it before the
// suite enters its network namespace), as a test uses it: a writable layer of its own over the
// made root (an overlay, mounted afresh in a private mount namespace for each command, so that no
// mount outlives a command), where .deb files are installed with apt-get from the root's local
// repository alone, and commands run by chroot as root. What a package's Depends forget is then
// missing there, whatever the build machine has.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/tools/run_program.h"

namespace corvane::testing {

class MinimalRoot {
 public:
  // Where `./dev test` makes the root: build/minimal-root/bookworm in the source tree.
  static std::filesystem::path madeRoot();
  // Why a test cannot use the root here (not run as root, or the root was not made), or nothing.
  static std::optional<std::string> unavailable();

  // A fresh layer in `folder` (which must exist and stay while this object lives).
  explicit MinimalRoot(const std::filesystem::path& folder);

  // Whether an install brings the packages' Recommends too, as apt-get does by default.
  enum class Recommends { leftOut, installed };
  // apt-get install of the .deb files, their dependencies from the local repository only.
  ProgramRun install(const std::vector<std::filesystem::path>& debs,
                     Recommends recommends = Recommends::leftOut) const;
  // Runs the shell command line `command` in the root, as root, with a plain PATH, LANG=C.UTF-8
  // and HOME=/root, /proc and /dev mounted.
  ProgramRun run(const std::string& command) const;
  // Where a path of the root is written before a command sees it (the writable layer): a file
  // put there appears in the root.
  std::filesystem::path layerPath(const std::string& pathInRoot) const;

 private:
  std::filesystem::path folder_;
};

}  // namespace corvane::testing
