// The closed set of failure kinds that the engine reports to the user, and the one exception
// type that carries them.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>

namespace corvane {

class InstallerFailure {
 public:
  enum Kind : std::uint8_t {
    failed,
    closeApp,
    outdated,
    unsupported,
    insufficientSpace,
    permissionDenied,
  };

  constexpr InstallerFailure(Kind kind) : kind_(kind) {}  // NOLINT: implicit, like the enumeration
  constexpr operator Kind() const { return kind_; }       // NOLINT: allows switch and ==

  // The key of the user's message in the strings table: exactly the kind's name.
  std::string_view localizationKey() const;

 private:
  Kind kind_;
};

// Thrown by a stage that detects a problem; everything else the platform raises stays its own type.
class InstallerFailureError : public std::exception {
 public:
  explicit InstallerFailureError(InstallerFailure failure) : failure_(failure) {}
  InstallerFailure failure() const noexcept { return failure_; }
  const char* what() const noexcept override;

 private:
  InstallerFailure failure_;
};

[[noreturn]] void throwFailure(InstallerFailure failure);

}  // namespace corvane

template <>
struct std::hash<corvane::InstallerFailure> {
  std::size_t operator()(corvane::InstallerFailure failure) const noexcept {
    return std::hash<int>{}(static_cast<int>(static_cast<corvane::InstallerFailure::Kind>(failure)));
  }
};
