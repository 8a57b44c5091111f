// libFuzzer target: the bundle reader on an arbitrary Contents/Info.plist (XML, binary or
// neither), read from a real bundle folder as the engine reads it.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/bundle/bundle.h"

namespace {

// One bundle folder for the whole run, below TMPDIR; its Info.plist is rewritten for each input.
const std::filesystem::path& bundleFolder() {
  static const std::filesystem::path folder = [] {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary && *temporary ? temporary : "/tmp") + "/corvane-bundle-fuzzer-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      __builtin_trap();
    }
    const std::filesystem::path bundle = std::filesystem::path(pattern) / "Corvane.app";
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    return bundle;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path plist = bundleFolder() / "Contents/Info.plist";
  const int fd = ::open(plist.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || ::close(fd) != 0) {
    __builtin_trap();
  }
  const auto bundle = corvane::platform::Bundle::open(bundleFolder());
  if (!bundle) {
    return 0;
  }
  (void)bundle->bundleIdentifier();
  (void)bundle->stringValue("CFBundleShortVersionString");
  if (const auto executable = bundle->executableURL()) {
    // Always Contents/MacOS/<one plain name>.
    if (executable->parent_path() != bundleFolder() / "Contents/MacOS" ||
        executable->filename() == ".." || executable->filename() == ".") {
      __builtin_trap();
    }
  }
  return 0;
}
