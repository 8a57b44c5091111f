// Names as UTF-8 on one thread, whatever the process's locale: libraries that convert names
// between their stored form and "the current locale" (the archive reader and writer) then take
// UTF-8 names byte for byte, in a process that never called setlocale as in one whose user chose
// a Latin-1 locale.
#pragma once

#include <locale.h>

namespace corvane::platform {

// While it lives, the calling thread's locale is C.UTF-8 (the C locale with UTF-8 characters);
// other threads keep theirs. Create and destroy it on the same thread.
class Utf8Names {
 public:
  Utf8Names();
  ~Utf8Names();
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

  // False when the system has no UTF-8 locale: the thread then keeps its own.
  bool active() const { return utf8_ != locale_t{}; }

 private:
  locale_t utf8_{};
  locale_t previous_{};
};

}  // namespace corvane::platform
