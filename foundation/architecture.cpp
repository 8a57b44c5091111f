#include "foundation/architecture.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/failure.h"

namespace corvane {

std::string_view MacArchitecture::rawValue() const {
  switch (value_) {
    case arm64:
      return "arm64";
    case x64:
      return "x64";
  }
  return "x64";
}

std::optional<MacArchitecture> MacArchitecture::fromRawValue(std::string_view text) {
  if (text == "arm64") {
    return MacArchitecture(arm64);
  }
  if (text == "x64") {
    return MacArchitecture(x64);
  }
  return std::nullopt;
}

MacArchitecture MacArchitecture::current(const TranslationFlagReader& readTranslationFlag) {
  if (!readTranslationFlag) {
    throwFailure(InstallerFailure::unsupported, "no way to read the translation flag");
  }
  const TranslationFlagRead read = readTranslationFlag();
  if (read.value) {
    // A translated x86-64 process means an Arm machine, which needs the Arm build.
    return *read.value == 1 ? arm64 : x64;
  }
  if (read.errorNumber == ENOENT) {
    // No such value: a system without translation, so the machine is what we were built for.
    return x64;
  }
  throwFailure(InstallerFailure::unsupported, "the translation flag cannot be read: " +
                                                  std::string(std::strerror(read.errorNumber)));
}

}  // namespace corvane
