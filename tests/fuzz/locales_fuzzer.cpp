// libFuzzer target: decoding Locales.json and choosing a language's table on arbitrary files.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/configuration/language_choice.h"
#include "app/configuration/locale_tables.h"
#include "foundation/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  corvane::LocaleTables tables;
  try {
    tables = corvane::decodeLocaleTables(file);
  } catch (const corvane::JsonDecodingError& refused) {
    if (std::string_view(refused.what()).empty()) {
      __builtin_trap();  // every refusal says what is wrong
    }
    return 0;
  }
  for (const char* language : {"en-US", "zh-Hant-TW", "zh_TW", "pt-BR", "", "-", "de"}) {
    (void)corvane::stringsForLanguage(language, tables);
  }
  return 0;
}
