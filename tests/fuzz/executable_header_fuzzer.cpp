// libFuzzer target: the executable header reader on arbitrary bytes and file sizes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/executable/executable_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvane::platform::architecturesOfHeader;
  using corvane::platform::maximumFatSlices;
  const auto header = std::as_bytes(std::span(data, size));
  // The file size is the header's length, or (taken from the first bytes) something else, so that
  // slices lying past the end of a file are tried too.
  std::uint64_t sizes[2] = {size, 0};
  if (size >= 8) {
    std::memcpy(&sizes[1], data, sizeof sizes[1]);
  }
  for (const std::uint64_t fileSize : sizes) {
    const auto list = architecturesOfHeader(header, fileSize);
    if (list && (list->empty() || list->size() > maximumFatSlices)) {
      __builtin_trap();
    }
  }
  return 0;
}
