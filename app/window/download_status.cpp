// How the window writes a download's percent and speed.
#include <array>
#include <charconv>
#include <cmath>

#include "app/window/installer_window.h"

namespace corvane {

std::optional<std::string> InstallerWindow::formatDownloadSpeed(
    std::optional<double> bytesPerSecond) {
  if (!bytesPerSecond || !std::isfinite(*bytesPerSecond) || *bytesPerSecond <= 0) {
    return std::nullopt;
  }
  constexpr double kilobyte = 1024;
  constexpr double megabyte = 1024 * 1024;
  if (*bytesPerSecond < megabyte) {
    // std::round takes halves away from zero.
    const auto kilobytes = std::max<long long>(std::llround(*bytesPerSecond / kilobyte), 1);
    return std::to_string(kilobytes) + " KB/s";
  }
  // to_chars is independent of the locale: always a full stop, exactly one decimal.
  // Room for the largest double in fixed notation.
  std::array<char, 400> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(),
                                    *bytesPerSecond / megabyte, std::chars_format::fixed, 1);
  return std::string(digits.data(), result.ptr) + " MB/s";
}

std::string InstallerWindow::formatDownloadStatus(std::string_view base, std::int64_t percent,
                                                  std::optional<double> bytesPerSecond) {
  std::string status = std::string(base) + " " + std::to_string(percent);
  if (const auto speed = formatDownloadSpeed(bytesPerSecond)) {
    return status + "% \u00B7 " + *speed;
  }
  return status + "%";
}

}  // namespace corvane
