// The closed set of failure kinds that the engine reports to the user, and the one exception
// type that carries them.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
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
// The kind is what the user is told; the reason says, for the log, which check refused and why.
class InstallerFailureError : public std::exception {
 public:
  InstallerFailureError(InstallerFailure failure, std::string reason)
      : failure_(failure), reason_(std::move(reason)) {}
  InstallerFailure failure() const noexcept { return failure_; }
  const std::string& reason() const noexcept { return reason_; }
  // The kind's localization key, never the reason: callers compare it.
  const char* what() const noexcept override;

 private:
  InstallerFailure failure_;
  std::string reason_;
};

[[noreturn]] void throwFailure(InstallerFailure failure, std::string reason);

}  // namespace corvane
