#include "platform/system/translation_flag.h"

#include <sys/utsname.h>

#include <cerrno>
#include <string_view>

namespace corvane::platform {

TranslationFlagRead readTranslationFlag() {
#if defined(__aarch64__)
  // Built for Arm and running: the machine is Arm, nothing needs asking.
  return {1, 0};
#elif defined(__x86_64__)
  // An x86-64 program translated on an Arm kernel still sees the kernel's own machine name.
  struct utsname names {};
  if (::uname(&names) != 0) {
    return {std::nullopt, errno};
  }
  return {std::string_view(names.machine) == "aarch64" ? 1 : 0, 0};
#else
#error "the installer is built for x86-64 or aarch64"
#endif
}

}  // namespace corvane::platform
