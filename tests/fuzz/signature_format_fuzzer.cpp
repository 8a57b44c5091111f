// libFuzzer target: the texts of the signature files (resource list, code directory, escaped
// fields). Each accepts only its canonical form, so what parses must serialize to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/codesign/signature_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto list = ResourceList::parse(text); list && list->serialize() != text) {
    __builtin_trap();
  }
  if (const auto directory = CodeDirectory::parse(text);
      directory && directory->serialize() != text) {
    __builtin_trap();
  }
  if (const auto field = unescapeField(text); field && escapeField(*field) != text) {
    __builtin_trap();
  }
  if (unescapeField(escapeField(text)) != text) {
    __builtin_trap();
  }
  return 0;
}
