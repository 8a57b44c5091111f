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

  constexpr MacArchitecture(Value value) : value_(value) {}  // NOLINT: implicit, like the enumeration
  constexpr operator Value() const { return value_; }        // NOLINT: allows switch and ==

  // "arm64" or "x64": the name used on the wire and in release paths.
  std::string_view rawValue() const;
  // Exactly "arm64" or "x64", case-sensitive, whole text; anything else gives nothing.
  static std::optional<MacArchitecture> fromRawValue(std::string_view text);

  // The family of this machine, read afresh on every call; fails with `unsupported`.
  static MacArchitecture current();
  static MacArchitecture current(const TranslationFlagReader& readTranslationFlag);

 private:
  Value value_;
};

}  // namespace corvane

template <>
struct std::hash<corvane::MacArchitecture> {
  std::size_t operator()(corvane::MacArchitecture architecture) const noexcept {
    return std::hash<int>{}(static_cast<int>(static_cast<corvane::MacArchitecture::Value>(architecture)));
  }
};
