#include "platform/files/utf8_names.h"

#include <initializer_list>

namespace corvane::platform {

Utf8Names::Utf8Names() {
  // C.UTF-8 is built into the C library from glibc 2.35; older systems ship it as a locale.
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    utf8_ = ::newlocale(LC_CTYPE_MASK, name, locale_t{});
    if (utf8_ != locale_t{}) {
      break;
    }
  }
  if (utf8_ != locale_t{}) {
    previous_ = ::uselocale(utf8_);
  }
}

Utf8Names::~Utf8Names() {
  if (utf8_ != locale_t{}) {
    ::uselocale(previous_);
    ::freelocale(utf8_);
  }
}

}  // namespace corvane::platform
