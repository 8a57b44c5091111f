// Writes a whole buffer to a descriptor, however many calls that takes.
#pragma once

#include <string_view>

namespace corvane::platform {

// 0 when every byte was written; otherwise the errno of the failed write (interrupted writes are
// repeated).
int writeAll(int fd, std::string_view data);

}  // namespace corvane::platform
