// The two processor families the desktop application is published for, and the decision which
// one this machine needs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace corvane {

// What the platform's read of the translation flag reports: a value, or the error number of the
// failed read.
struct TranslationFlagRead {
  std::optional<std::int32_t> value;
  int errorNumber = 0;
};
using TranslationFlagReader = std::function<TranslationFlagRead()>;

class MacArchitecture {
 public:
  enum Value : std::uint8_t { arm64, x64 };

  constexpr MacArchitecture(Value value)
      : value_(value) {}                               // NOLINT: implicit, like the enumeration
  constexpr operator Value() const { return value_; }  // NOLINT: allows switch and ==

  // "arm64" or "x64": the name used on the wire and in release paths.
  std::string_view rawValue() const;
  // Exactly "arm64" or "x64", case-sensitive, whole text; anything else gives nothing.
  static std::optional<MacArchitecture> fromRawValue(std::string_view text);

  // The family of a machine whose translation flag `readTranslationFlag` reads, read afresh on
  // every call; fails with `unsupported`. The platform binds its own reader
  // (platform/system/current_architecture.h).
  static MacArchitecture current(const TranslationFlagReader& readTranslationFlag);

 private:
  Value value_;
};

}  // namespace corvane
