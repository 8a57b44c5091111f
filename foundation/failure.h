// The closed set of failure kinds that the engine reports to the user, the one table that lists
// them with their keys, and the one exception type that carries them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
  constexpr std::string_view localizationKey() const;
  // The kind whose key is `key`; nothing for any other text.
  static constexpr std::optional<InstallerFailure> fromKey(std::string_view key);

 private:
  Kind kind_;
};

// One row of the table of kinds.
struct FailureKindEntry {
  InstallerFailure::Kind kind;
  std::string_view key;
};

// Every failure kind with its key, in the enumeration's order. This is the one list of kinds: the
// strings tables must hold a text for each key, and the window, the headless driver and the tests
// walk it rather than keeping a list of their own.
inline constexpr std::array<FailureKindEntry, 6> failureKinds{{
    {InstallerFailure::failed, "failed"},
    {InstallerFailure::closeApp, "closeApp"},
    {InstallerFailure::outdated, "outdated"},
    {InstallerFailure::unsupported, "unsupported"},
    {InstallerFailure::insufficientSpace, "insufficientSpace"},
    {InstallerFailure::permissionDenied, "permissionDenied"},
}};

namespace failure_table {
template <std::size_t... index>
constexpr std::array<InstallerFailure, sizeof...(index)> kindsOf(std::index_sequence<index...>) {
  return {failureKinds[index].kind...};
}
}  // namespace failure_table

// The kinds alone, in the same order.
inline constexpr std::array<InstallerFailure, failureKinds.size()> allKinds =
    failure_table::kindsOf(std::make_index_sequence<failureKinds.size()>());

namespace failure_table {

// Names every enumerator, so that a kind added to the enumeration fails to compile here (-Wswitch)
// until it is named; the check below then wants its row in the table.
constexpr bool isEnumerator(InstallerFailure::Kind kind) {
  switch (kind) {
    case InstallerFailure::failed:
    case InstallerFailure::closeApp:
    case InstallerFailure::outdated:
    case InstallerFailure::unsupported:
    case InstallerFailure::insufficientSpace:
    case InstallerFailure::permissionDenied:
      return true;
  }
  return false;
}

constexpr bool tableHoldsEveryKindInOrder() {
  for (std::size_t index = 0; index < failureKinds.size(); ++index) {
    if (failureKinds[index].kind != index || failureKinds[index].key.empty()) {
      return false;
    }
  }
  return !isEnumerator(static_cast<InstallerFailure::Kind>(failureKinds.size()));
}

static_assert(tableHoldsEveryKindInOrder(),
              "every failure kind needs its row in failureKinds, in the enumeration's order");

}  // namespace failure_table

constexpr std::string_view InstallerFailure::localizationKey() const {
  return failureKinds[kind_].key;
}

constexpr std::optional<InstallerFailure> InstallerFailure::fromKey(std::string_view key) {
  for (const FailureKindEntry& entry : failureKinds) {
    if (entry.key == key) {
      return InstallerFailure(entry.kind);
    }
  }
  return std::nullopt;
}

// Thrown by a stage that detects a problem; everything else the platform raises stays its own type.
// The kind is what the user is told; the reason says, for the log, which check refused and why,
// and is never empty: a literal reason is checked when the program is compiled, any other when
// the failure is made (a debug build stops on an empty one).
class InstallerFailureError : public std::exception {
 public:
  template <std::size_t size>
  InstallerFailureError(InstallerFailure failure, const char (&reason)[size])
      : InstallerFailureError(failure, std::string(reason)) {
    static_assert(size > 1, "a failure names its reason");
  }
  InstallerFailureError(InstallerFailure failure, std::string reason);

  InstallerFailure failure() const noexcept { return failure_; }
  const std::string& reason() const noexcept { return reason_; }
  // The kind's key, which the window shows the text of and callers compare.
  std::string_view key() const noexcept { return failure_.localizationKey(); }
  // "KEY: REASON", so that whoever prints any exception's what() keeps the reason.
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  InstallerFailure failure_;
  std::string reason_;
  std::string description_;
};

template <std::size_t size>
[[noreturn]] void throwFailure(InstallerFailure failure, const char (&reason)[size]) {
  static_assert(size > 1, "a failure names its reason");
  throw InstallerFailureError(failure, std::string(reason));
}
[[noreturn]] void throwFailure(InstallerFailure failure, std::string reason);

}  // namespace corvane
