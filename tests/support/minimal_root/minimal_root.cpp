/*
 * Runs shell commands and package installs in a prebuilt Debian root that stays unchanged: run
 * overlays it with the object's upper folder and enters the result by chroot. What a command
 * writes lands in upper, so later commands of the same object find it though the mounts are gone.
 * install copies its packages into upper first and then goes through run.
 */
#include "tests/support/minimal_root/minimal_root.h"

#include <unistd.h>

#include <stdexcept>

#include "tests/support/process/spawned_program.h"

namespace corvane::testing {

namespace fs = std::filesystem;

fs::path MinimalRoot::madeRoot() {
  return fs::path(CORVANE_SOURCE_DIR) / "build/minimal-root/bookworm";
}

std::optional<std::string> MinimalRoot::unavailable() {
  if (::geteuid() != 0) {
    return "the minimal root needs root (./dev test as root makes and uses it)";
  }
  if (!fs::is_directory(madeRoot() / "repo")) {
    return madeRoot().string() +
           " was not made: ./dev test makes it before the tests (tools/setup/minimal-root)";
  }
  return std::nullopt;
}

MinimalRoot::MinimalRoot(const fs::path& folder) : folder_(folder) {
  for (const char* part : {"upper", "work", "merged"}) {
    fs::create_directories(folder_ / part);
  }
  // Overlay mount options are split at commas, and lowerdir at colons, so either character in a
  // path would change what is mounted. The joined string serves just the search and the message.
  const std::string options = madeRoot().string() + folder_.string();
  if (options.find_first_of(",:") != std::string::npos) {
    throw std::invalid_argument("an overlay cannot take these paths: " + options);
  }
}

// relative_path drops the leading slash: "/incoming" gives upper/incoming, whereas joining an
// absolute path would discard folder_.
fs::path MinimalRoot::layerPath(const std::string& pathInRoot) const {
  return folder_ / "upper" / fs::path(pathInRoot).relative_path();
}

ProgramRun MinimalRoot::run(const std::string& command) const {
  const std::string merged = (folder_ / "merged").string();
  // In a mount namespace of its own: the overlay, /proc and /dev go with the command.
  const std::string script =
      "set -e\n"
      "mount -t overlay overlay -o lowerdir=\"$1\",upperdir=\"$2\",workdir=\"$3\" \"$4\"\n"
      "mount -t proc proc \"$4/proc\"\n"
      "mount --rbind /dev \"$4/dev\"\n"
      "exec chroot \"$4\" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "
      "HOME=/root DEBIAN_FRONTEND=noninteractive /bin/sh -c \"$5\"\n";
  // The words after the script become $0 to $5, sh being $0 and the command $5, so paths with
  // spaces arrive whole.
  return runProgram(
      "/usr/bin/unshare",
      {"--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh", madeRoot().string(),
       (folder_ / "upper").string(), (folder_ / "work").string(), merged, command});
}

ProgramRun MinimalRoot::install(const std::vector<fs::path>& debs, Recommends recommends) const {
  fs::create_directories(layerPath("/incoming"));
  std::string arguments;
  for (const fs::path& deb : debs) {
    fs::copy_file(deb, layerPath("/incoming") / deb.filename(),
                  fs::copy_options::overwrite_existing);
    // With a slash in it, apt-get takes the argument as a file, not a package name.
    arguments += " /incoming/" + deb.filename().string();
  }
  const std::string which =
      recommends == Recommends::installed ? " --install-recommends" : " --no-install-recommends";
  return run("apt-get install --yes --quiet" + which + arguments + " 2>&1");
}

}  // namespace corvane::testing
