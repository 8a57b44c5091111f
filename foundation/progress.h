// The phase the engine reports while it works, and the callback it reports through.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace corvane {

struct InstallerProgress {
  enum class Phase : std::uint8_t { downloading, checking, verifying, installing };

  Phase phase = Phase::checking;
  // Only for `downloading`: a whole percent 0...100, absent while the download is indeterminate.
  std::optional<std::int64_t> percent;
  // Only for `downloading`: the smoothed rate, absent until the transfer's first speed sample.
  std::optional<double> bytesPerSecond;

  static InstallerProgress downloading(std::optional<std::int64_t> percent = std::nullopt,
                                       std::optional<double> bytesPerSecond = std::nullopt) {
    return {Phase::downloading, percent, bytesPerSecond};
  }
  static InstallerProgress checking() { return {Phase::checking, {}, {}}; }
  static InstallerProgress verifying() { return {Phase::verifying, {}, {}}; }
  static InstallerProgress installing() { return {Phase::installing, {}, {}}; }

  bool operator==(const InstallerProgress&) const = default;
};

// May be called from any thread, possibly concurrently with the thread that made it, so whatever it
// captures must be safe to use from there. It must not block.
using ProgressCallback = std::function<void(const InstallerProgress&)>;

}  // namespace corvane
