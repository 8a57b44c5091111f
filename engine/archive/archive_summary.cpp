#include "engine/archive/archive_summary.h"

#include <regex.h>

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <system_error>

#include "foundation/failure.h"

namespace corvane {
namespace {

// The platform's POSIX matcher, not std::regex: libstdc++'s std::regex recurses once per
// character and overflows the stack on a long run of digits.
class CompiledPattern {
 public:
  explicit CompiledPattern(const char* pattern) {
    compiled_ = ::regcomp(&pattern_, pattern, REG_EXTENDED) == 0;
  }
  ~CompiledPattern() {
    if (compiled_) {
      ::regfree(&pattern_);
    }
  }
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;
  bool compiled() const { return compiled_; }
  const regex_t* get() const { return &pattern_; }

 private:
  regex_t pattern_{};
  bool compiled_ = false;
};

// A decimal that fits a signed 64-bit integer; a longer number is refused, never wrapped.
std::optional<std::int64_t> decimal(std::string_view digits) {
  if (digits.empty()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// The two figures of the first totals line, as digits; nothing when there is none.
struct TotalsLine {
  std::string entries;
  std::string bytes;
};

std::optional<TotalsLine> findTotalsLine(std::string_view listing) {
  // For this pattern every start has at most one match, so POSIX leftmost-longest and the usual
  // leftmost-first matching find the same first match.
  const CompiledPattern pattern("([0-9]+) files?, ([0-9]+) bytes uncompressed");
  if (!pattern.compiled()) {
    return std::nullopt;
  }
  // The whole output is searched, including past any NUL byte in it. The matcher is handed a
  // terminated copy: with REG_STARTEND it stops at the end given, but a view need not be
  // terminated and not every reader of the text (sanitizers' interceptors) honours the end.
  const std::string text(listing);
  regmatch_t match[3]{};
  match[0].rm_so = 0;
  match[0].rm_eo = static_cast<regoff_t>(text.size());
  if (::regexec(pattern.get(), text.c_str(), 3, match, REG_STARTEND) != 0) {
    return std::nullopt;
  }
  const auto capture = [&](int index) {
    return std::string(
        listing.substr(static_cast<std::size_t>(match[index].rm_so),
                       static_cast<std::size_t>(match[index].rm_eo - match[index].rm_so)));
  };
  return TotalsLine{capture(1), capture(2)};
}

// 10001 as "10,001", as the reason shows a figure.
std::string grouped(std::int64_t value) {
  std::string digits = std::to_string(value);
  for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

// A figure too long for 64 bits, shown by its length rather than its digits.
std::string tooLong(const std::string& digits) {
  return "a number of " + std::to_string(digits.size()) + " digits";
}

}  // namespace

std::optional<ArchiveTotals> listedTotals(std::string_view listing) {
  const std::optional<TotalsLine> line = findTotalsLine(listing);
  if (!line) {
    return std::nullopt;
  }
  const auto entries = decimal(line->entries);
  const auto bytes = decimal(line->bytes);
  if (!entries || !bytes) {
    return std::nullopt;
  }
  return ArchiveTotals{*entries, *bytes};
}

ArchiveTotals archiveTotals(std::string_view listing) {
  const std::optional<TotalsLine> line = findTotalsLine(listing);
  if (!line) {
    throwFailure(InstallerFailure::failed,
                 "the archive's listing has no totals line (\"N files, N bytes uncompressed\")");
  }
  const std::optional<std::int64_t> entries = decimal(line->entries);
  if (!entries) {
    throwFailure(InstallerFailure::failed, "the archive's listing gives its entries as " +
                                               tooLong(line->entries) + ", at most " +
                                               grouped(maximumArchiveEntries) + " are allowed");
  }
  if (*entries < 1) {
    throwFailure(InstallerFailure::failed,
                 "the archive's listing has 0 entries, at least 1 is needed");
  }
  if (*entries > maximumArchiveEntries) {
    throwFailure(InstallerFailure::failed, "the archive's listing has " + grouped(*entries) +
                                               " entries, at most " +
                                               grouped(maximumArchiveEntries) + " are allowed");
  }
  const std::optional<std::int64_t> bytes = decimal(line->bytes);
  if (!bytes) {
    throwFailure(InstallerFailure::failed,
                 "the archive's listing gives its expanded size as " + tooLong(line->bytes) +
                     ", at most " + grouped(maximumArchiveBytes) + " bytes (2 GiB) are allowed");
  }
  if (*bytes < 1) {
    throwFailure(InstallerFailure::failed,
                 "the archive's listing declares 0 bytes expanded, at least 1 is needed");
  }
  if (*bytes > maximumArchiveBytes) {
    throwFailure(InstallerFailure::failed,
                 "the archive's listing declares " + grouped(*bytes) + " bytes expanded, at most " +
                     grouped(maximumArchiveBytes) + " bytes (2 GiB) are allowed");
  }
  return ArchiveTotals{*entries, *bytes};
}

}  // namespace corvane
